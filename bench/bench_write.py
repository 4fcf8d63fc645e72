#!/usr/bin/env python3
"""Write benchmark: one sheet of mixed typed cells, written by sorvo_xlsx and its peers.

Every contender writes the same rows (default 100,000 rows x 10 cells: 2 strings,
3 numbers, 1 boolean, 1 date, 2 currency amounts, 1 percent) with matching number
formats, and ends with the .xlsx on disk. Each contender runs in a fresh
subprocess, so its peak memory is its own. The input each one takes (our JSON
text, our workbook dict, the peers' Python rows) is built before timing.

Ours also run with opts["compression"] "fast" and "small", writing straight to
the file through opts["output"].

Reported per contender: best wall time of --runs runs, speed-up over XlsxWriter,
file size, and the extra peak RSS of a write over the RSS once the input was built
(the high-water mark is reset through /proc/self/clear_refs before each run; where
that is refused, ru_maxrss deltas are used and reported as such). Written files are
read back with openpyxl afterwards, outside timing, and compared cell by cell.

Usage: python3 bench/bench_write.py [--rows N] [--runs N] [--writers a,b] [--json PATH]
"""

from __future__ import annotations

import argparse
import datetime as dt
import gc
import json
import os
import platform
import random
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SEED = 20240601
SHEET = "Orders"

# name -> (label, note)
WRITERS = {
    "sorvo_json": ("sorvo_xlsx.write_from_json", "JSON text"),
    "sorvo_dict": ("sorvo_xlsx.write", "workbook dict"),
    "sorvo_json_fast": ("sorvo_xlsx.write_from_json", "JSON text, fast, to the file"),
    "sorvo_json_small": ("sorvo_xlsx.write_from_json", "JSON text, small, to the file"),
    "sorvo_dict_fast": ("sorvo_xlsx.write", "workbook dict, fast, to the file"),
    "sorvo_dict_small": ("sorvo_xlsx.write", "workbook dict, small, to the file"),
    "xlsxwriter": ("XlsxWriter", "constant_memory=True"),
    "openpyxl": ("openpyxl", "write_only=True"),
    "pyexcelerate": ("pyexcelerate", "column styles"),
}
BASELINE = "xlsxwriter"
OURS = tuple(name for name in WRITERS if name.startswith("sorvo_"))
TARGET_SPEEDUP = {"sorvo_json": 20.0, "sorvo_dict": 10.0, "sorvo_json_small": 10.0, "sorvo_dict_small": 10.0}
TARGET_MEMORY_RATIO = 3.0
# "fast": within this factor of the stored write's time and of the baseline's file size;
# "small": no larger than the baseline's file.
TARGET_FAST_TIME = 1.3
TARGET_FAST_SIZE = 1.3


def compression_of(name: str) -> str:
    """The opts["compression"] of one of our contenders."""
    return name.rsplit("_", 1)[1] if name.endswith(("_fast", "_small")) else "none"


def stored_twin(name: str) -> str:
    """Our contender that takes the same input without compression."""
    return name[: name.rindex("_")] if compression_of(name) != "none" else name

# Number formats shared by every contender (the codes our engine writes for
# {"decimals": 2, "grouped": true}, USD and EUR currency, the default date and a
# two-decimal percent).
FMT_PRICE = "#,##0.00"
FMT_USD = '"$"#,##0.00'
FMT_EUR = '"€"#,##0.00'
FMT_DATE = "mm-dd-yy"  # built-in format 14
FMT_PERCENT = "0.00%"  # built-in format 10

COLUMNS = ["reference", "customer", "quantity", "unit price", "weight",
           "paid", "order date", "amount EUR", "fee USD", "discount"]


# ---------------------------------------------------------------- data

def make_rows(n: int) -> list[tuple]:
    """Deterministic pseudo-random rows of plain Python values.

    (reference, customer, quantity, unit_price, weight, paid, order_date,
     amount_eur_cents, fee_usd_cents, discount)
    """
    return list(iter_rows(n))


def iter_rows(n: int):
    """The rows of make_rows, made one at a time."""
    rng = random.Random(SEED)
    first = ["Anna", "Bernd", "Chloé", "Dmitri", "Eva", "Farid", "Grace", "Hiro",
             "Ines", "Jonas", "Kofi", "Lena", "Marta", "Nils", "Olga", "Pablo"]
    last = ["Müller", "Smith & Sons", "O'Neil", "García", "Kowalski", "Ng",
            "Dubois", "Rossi", "Larsen", "<Acme>", "Tanaka", "Novák"]
    customers = [f"{f} {l}" for f in first for l in last]
    start = dt.date(2019, 1, 1).toordinal()
    for i in range(n):
        yield ((
            f"ORD-{i + 1:07d}",
            rng.choice(customers),
            rng.randint(1, 500),
            round(rng.uniform(0.5, 2500.0), 2),
            rng.random() * 1000.0,  # full 17-digit doubles
            rng.random() < 0.7,
            dt.date.fromordinal(start + rng.randint(0, 6 * 365)),
            rng.randint(100, 50_000_000),
            rng.randint(-50_000, 500_000),
            round(rng.random() * 0.35, 4),
        ))


def workbook_dict(rows: list[tuple]) -> dict:
    """The workbook value for sorvo_xlsx.write (as a caller would build it)."""
    out = []
    for ref, cust, qty, price, weight, paid, day, eur, usd, disc in rows:
        out.append({"cells": [
            {"type": "string", "value": ref},
            {"type": "string", "value": cust},
            {"type": "number", "value": qty},
            {"type": "number", "value": price, "format": {"decimals": 2, "grouped": True}},
            {"type": "number", "value": weight},
            {"type": "boolean", "value": paid},
            {"type": "date", "value": day.isoformat()},
            {"type": "currency", "value": eur, "currency": {"code": "EUR"}},
            {"type": "currency", "value": usd, "currency": {"code": "USD"}},
            {"type": "percent", "value": disc},
        ]})
    return {"schemaVersion": "1.0", "sheets": [{"name": SHEET, "rows": out}]}


def peer_rows(rows: list[tuple]) -> list[list]:
    """The rows as the peers take them: currency as a float, dates as date objects."""
    return [[ref, cust, qty, price, weight, paid, day, eur / 100, usd / 100, disc]
            for ref, cust, qty, price, weight, paid, day, eur, usd, disc in rows]


# ---------------------------------------------------------------- memory

def _status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def _reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def peak_reset_works() -> bool:
    """True when writing 5 to clear_refs really lowers VmHWM here."""
    try:
        blob = b"\x01" * (64 << 20)  # touched pages
        high = _status_kib("VmHWM")
        del blob
        if not _reset_peak():
            return False
        return _status_kib("VmHWM") < high - (32 << 10)
    except (OSError, RuntimeError):
        return False


class PeakMeter:
    """Extra peak RSS (bytes) of a region over the RSS at its start."""

    def __init__(self) -> None:
        self.method = "VmHWM+clear_refs" if peak_reset_works() else "ru_maxrss"

    def start(self) -> None:
        if self.method == "ru_maxrss":
            self.base = _status_kib("VmRSS")
            self.max_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        else:
            _reset_peak()
            self.base = _status_kib("VmRSS")

    def stop(self) -> int:
        if self.method == "ru_maxrss":
            # Only a lower bound: a peak below an earlier one does not show.
            peak = max(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, self.max_before)
        else:
            peak = _status_kib("VmHWM")
        return max(0, peak - self.base) * 1024


# ---------------------------------------------------------------- writers

class Contender:
    """One writer with its input built: `setup()` runs before each timed run
    (outside timing and outside the memory window), `run(path)` is timed and
    returns the number of bytes the writer returned, or None."""

    def __init__(self, run, setup=None, info=None):
        self.run = run
        self.setup = setup or (lambda: None)
        self.info = info or {}


def prepare(name: str, rows: list[tuple], ascii_json: bool = False) -> Contender:
    """Builds the contender's input."""
    if name.startswith("sorvo_") and compression_of(name) != "none":
        # Compressed, the package goes straight to the file.
        stored = prepare(stored_twin(name), rows, ascii_json)
        opts = {"compression": compression_of(name)}
        stored.run = stored.make_run(opts)
        return stored

    if name == "sorvo_json":
        import sorvo_xlsx
        # The text as a caller holds it after reading a UTF-8 file or response:
        # a fresh str for every run, so no run benefits from the UTF-8 form that
        # CPython caches inside a str once it has been asked for it.
        raw = json.dumps(workbook_dict(rows), ensure_ascii=ascii_json, separators=(",", ":")).encode()
        state = {}

        def setup():
            state.pop("text", None)
            state["text"] = raw.decode()

        def make_run(opts):
            def run(path):
                if opts:
                    sorvo_xlsx.write_from_json(state["text"], dict(opts, output=path))
                    return None
                data = sorvo_xlsx.write_from_json(state["text"])
                with open(path, "wb") as f:
                    f.write(data)
                return len(data)
            return run
        contender = Contender(make_run(None), setup, {"input_bytes": len(raw), "ascii_json": ascii_json})
        contender.make_run = make_run
        return contender

    if name == "sorvo_dict":
        import sorvo_xlsx
        book = workbook_dict(rows)

        def make_run(opts):
            def run(path):
                if opts:
                    sorvo_xlsx.write(book, dict(opts, output=path))
                    return None
                data = sorvo_xlsx.write(book)
                with open(path, "wb") as f:
                    f.write(data)
                return len(data)
            return run
        contender = Contender(make_run(None))
        contender.make_run = make_run
        return contender

    data = peer_rows(rows)

    if name == "xlsxwriter":
        import xlsxwriter

        def run(path):
            wb = xlsxwriter.Workbook(path, {"constant_memory": True})
            ws = wb.add_worksheet(SHEET)
            f_price = wb.add_format({"num_format": FMT_PRICE})
            f_date = wb.add_format({"num_format": 14})
            f_eur = wb.add_format({"num_format": FMT_EUR})
            f_usd = wb.add_format({"num_format": FMT_USD})
            f_pct = wb.add_format({"num_format": 10})
            ws_str, ws_num, ws_bool, ws_dt = ws.write_string, ws.write_number, ws.write_boolean, ws.write_datetime
            for r, (ref, cust, qty, price, weight, paid, day, eur, usd, disc) in enumerate(data):
                ws_str(r, 0, ref)
                ws_str(r, 1, cust)
                ws_num(r, 2, qty)
                ws_num(r, 3, price, f_price)
                ws_num(r, 4, weight)
                ws_bool(r, 5, paid)
                ws_dt(r, 6, day, f_date)
                ws_num(r, 7, eur, f_eur)
                ws_num(r, 8, usd, f_usd)
                ws_num(r, 9, disc, f_pct)
            wb.close()
        return Contender(run)

    if name == "openpyxl":
        import openpyxl
        from openpyxl.cell import WriteOnlyCell

        def run(path):
            wb = openpyxl.Workbook(write_only=True)
            ws = wb.create_sheet(SHEET)

            def cell(value, fmt):
                c = WriteOnlyCell(ws, value=value)
                c.number_format = fmt
                return c
            for ref, cust, qty, price, weight, paid, day, eur, usd, disc in data:
                ws.append([ref, cust, qty, cell(price, FMT_PRICE), weight, paid,
                           cell(day, FMT_DATE), cell(eur, FMT_EUR), cell(usd, FMT_USD),
                           cell(disc, FMT_PERCENT)])
            wb.save(path)
        return Contender(run)

    if name == "pyexcelerate":
        from pyexcelerate import Format, Style, Workbook
        from xml.sax.saxutils import escape as xml_escape

        def run(path):
            wb = Workbook()
            ws = wb.new_sheet(SHEET, data=data)
            for col, fmt in ((4, FMT_PRICE), (7, FMT_DATE), (8, FMT_EUR), (9, FMT_USD), (10, FMT_PERCENT)):
                # pyexcelerate puts the code into the attribute unescaped.
                ws.set_col_style(col, Style(format=Format(xml_escape(fmt, {'"': "&quot;"}))))
            wb.save(path)
        return Contender(run)

    raise SystemExit(f"unknown writer {name!r}")


def worker(name: str, n_rows: int, runs: int, path: str, ascii_json: bool) -> dict:
    """Runs one contender in this process and returns its figures."""
    meter = PeakMeter()
    t0 = time.perf_counter()
    rows = make_rows(n_rows)
    contender = prepare(name, rows, ascii_json)
    del rows
    gc.collect()
    build_s = time.perf_counter() - t0
    base_rss = _status_kib("VmRSS") * 1024
    times, cpu, peaks = [], [], []
    returned = None
    for _ in range(runs):
        contender.setup()
        gc.collect()
        meter.start()
        c = time.process_time()
        t = time.perf_counter()
        got = contender.run(path)
        times.append(time.perf_counter() - t)
        cpu.append(time.process_time() - c)
        peaks.append(meter.stop())
        returned = got if got is not None else returned
    size = os.path.getsize(path)
    return {
        "writer": name, "times_s": times, "best_s": min(times), "cpu_s": cpu, "best_cpu_s": min(cpu),
        "extra_peak_bytes": peaks,
        "extra_peak_max_bytes": max(peaks), "file_bytes": size, "returned_bytes": returned,
        "input_build_s": build_s, "rss_after_input_bytes": base_rss,
        "memory_method": meter.method, **contender.info,
    }


def merge(old: dict | None, new: dict) -> dict:
    """Joins the figures of one contender's rounds: best time, highest peak."""
    if old is None:
        return new
    out = dict(new)
    out["times_s"] = old["times_s"] + new["times_s"]
    out["cpu_s"] = old["cpu_s"] + new["cpu_s"]
    out["extra_peak_bytes"] = old["extra_peak_bytes"] + new["extra_peak_bytes"]
    out["best_s"] = min(out["times_s"])
    out["best_cpu_s"] = min(out["cpu_s"])
    out["extra_peak_max_bytes"] = max(out["extra_peak_bytes"])
    return out


# ---------------------------------------------------------------- checking

def expected(row: tuple) -> list:
    """A row as a reader returns it: dates as midnight datetimes, currency in units."""
    ref, cust, qty, price, weight, paid, day, eur, usd, disc = row
    return [ref, cust, qty, price, weight, paid, dt.datetime(day.year, day.month, day.day),
            eur / 100, usd / 100, disc]


def compare(r: int, got: list, row: tuple) -> str | None:
    """None when the values read back for data row r (1-based) match."""
    want = expected(row)
    if len(got) != 10:
        return f"row {r}: {len(got)} cells"
    for col, (g, w) in enumerate(zip(got, want)):
        if isinstance(w, bool):
            ok = g is w
        elif isinstance(w, (int, float)):
            ok = (isinstance(g, (int, float)) and not isinstance(g, bool)
                  and abs(g - w) <= 1e-12 * max(1.0, abs(w)))
        elif isinstance(w, dt.datetime):
            if type(g) is dt.date:  # python-calamine gives a date for a midnight serial
                g = dt.datetime(g.year, g.month, g.day)
            ok = type(g) is dt.datetime and g == w
        else:
            ok = g == w and type(g) is type(w)
        if not ok:
            return f"row {r} column {col + 1}: got {g!r}, want {w!r}"
    return None


def verify(path: str, rows: list[tuple]) -> str | None:
    """Reads the file back with openpyxl; returns None when every cell matches."""
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    try:
        ws = wb[SHEET]
        count = 0
        for r, cells in enumerate(ws.iter_rows(), start=1):
            if r > len(rows):
                return f"more than {len(rows)} rows"
            fault = compare(r, [c.value for c in cells], rows[r - 1])
            if fault:
                return fault
            if r in (1, len(rows)):
                formats = [c.number_format for c in cells]
                for col, code in ((3, FMT_PRICE), (7, FMT_EUR), (8, FMT_USD), (9, FMT_PERCENT)):
                    if formats[col] != code:
                        return f"row {r} column {col + 1}: format {formats[col]!r}, want {code!r}"
                if not cells[6].is_date:
                    return f"row {r} column 7: format {formats[6]!r} is not a date format"
            count += 1
        if count != len(rows):
            return f"{count} rows, want {len(rows)}"
        return None
    finally:
        wb.close()


# ---------------------------------------------------------------- report

def versions(dists=("sorvo-xlsx", "XlsxWriter", "openpyxl", "pyexcelerate")) -> dict:
    from importlib import metadata
    out = {}
    for dist in dists:
        try:
            out[dist] = metadata.version(dist)
        except metadata.PackageNotFoundError:
            out[dist] = None
    return out


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()


def table(results: list[dict], rows: int, runs: int, rounds: int, load: tuple) -> str:
    base = next((r for r in results if r["writer"] == BASELINE and "best_s" in r), None)
    lines = [
        f"Write of {rows:,} rows x 10 mixed cells, best of {runs * rounds} run(s) "
        f"({rounds} round(s) of {runs}), {os.cpu_count()} cores, {cpu_model()}, "
        f"load average {load[0]:.1f} before / {load[1]:.1f} after",
        "",
        "| writer | input | best time (s) | best CPU (s) | speed-up vs XlsxWriter (wall / CPU) | file (MB) "
        "| extra peak RSS (MB) | extra peak ÷ output | read back |",
        "|---|---|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in results:
        label, note = WRITERS[r["writer"]]
        if r["writer"].startswith("sorvo_json") and "ascii_json" in r:
            note = note.replace("JSON text", "JSON text, ASCII" if r["ascii_json"] else "JSON text, UTF-8")
        if "error" in r:
            lines.append(f"| {label} | {note} | failed | | | | | | {r['error'][:60]} |")
            continue
        speed = f"{base['best_s'] / r['best_s']:.1f}× / {base['best_cpu_s'] / r['best_cpu_s']:.1f}×" if base else "n/a"
        ratio = f"{r['extra_peak_max_bytes'] / r['file_bytes']:.2f}" if r["writer"] in ("sorvo_json", "sorvo_dict") else ""
        lines.append(
            f"| {label} | {note} | {r['best_s']:.3f} | {r['best_cpu_s']:.3f} | {speed} | {r['file_bytes'] / 1e6:.1f} | "
            f"{r['extra_peak_max_bytes'] / 1e6:.1f} | {ratio} | {r.get('verified', 'not checked')} |")
    lines.append("")
    done = {r["writer"]: r for r in results if "error" not in r}
    for r in results:
        if r["writer"] not in OURS or "error" in r:
            continue
        name = r["writer"]
        label = f"{WRITERS[name][0]} ({compression_of(name)})"
        if base and name in TARGET_SPEEDUP:
            speed = base["best_s"] / r["best_s"]
            want = TARGET_SPEEDUP[name]
            lines.append(f"- {label}: {speed:.1f}× XlsxWriter (target ≥ {want:.0f}×): "
                         f"{'met' if speed >= want else 'NOT MET'}")
        twin = done.get(stored_twin(name))
        if compression_of(name) == "fast" and twin:
            slower = r["best_s"] / twin["best_s"]
            lines.append(f"- {label}: {slower:.2f}× the time of the stored write (target ≤ {TARGET_FAST_TIME}×): "
                         f"{'met' if slower <= TARGET_FAST_TIME else 'NOT MET'}")
        if base and compression_of(name) != "none":
            size = r["file_bytes"] / base["file_bytes"]
            want = TARGET_FAST_SIZE if compression_of(name) == "fast" else 1.0
            lines.append(f"- {label}: file {size:.2f}× XlsxWriter's (target ≤ {want}×): "
                         f"{'met' if size <= want else 'NOT MET'}")
        if compression_of(name) == "none":
            mem = r["extra_peak_max_bytes"] / r["file_bytes"]
            lines.append(f"- {label}: extra peak memory {mem:.2f}× the output (target ≤ {TARGET_MEMORY_RATIO:.0f}×): "
                         f"{'met' if mem <= TARGET_MEMORY_RATIO else 'NOT MET'}")
    method = {r.get("memory_method") for r in results if "memory_method" in r}
    lines.append(f"- peak memory measured with {', '.join(sorted(method))}; MB = 10^6 bytes")
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rows", type=int, default=100_000, help="data rows (default 100000)")
    ap.add_argument("--runs", type=int, default=3, help="timed runs per writer; the best counts (default 3)")
    ap.add_argument("--rounds", type=int, default=1,
                    help="repeat the whole set of subprocesses, interleaved (default 1)")
    ap.add_argument("--writers", default=",".join(WRITERS),
                    help=f"comma-separated subset of {','.join(WRITERS)}")
    ap.add_argument("--json", help="where to write the raw figures (default bench/out/write-<time>.json)")
    ap.add_argument("--keep-dir", help="keep the written files in this folder")
    ap.add_argument("--no-verify", action="store_true", help="skip reading the files back")
    ap.add_argument("--ascii-json", action="store_true",
                    help="give write_from_json ASCII text (non-ASCII as \\u escapes) instead of UTF-8 text")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--path", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.rows < 1 or args.runs < 1 or args.rounds < 1:
        ap.error("--rows, --runs and --rounds must be at least 1")

    if args.worker:
        print(json.dumps(worker(args.worker, args.rows, args.runs, args.path, args.ascii_json)))
        return 0

    names = [w.strip() for w in args.writers.split(",") if w.strip()]
    unknown = [w for w in names if w not in WRITERS]
    if unknown:
        ap.error(f"unknown writer(s): {', '.join(unknown)}")
    load_before = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="bench-write-") as tmp:
        folder = Path(args.keep_dir) if args.keep_dir else Path(tmp)
        folder.mkdir(parents=True, exist_ok=True)
        results = {}
        # Rounds interleave the contenders, so that a busy spell on a shared
        # machine does not fall on one contender only.
        for round_no in range(args.rounds):
            for name in names:
                if "error" in results.get(name, {}):
                    continue
                path = str(folder / f"{name}.xlsx")
                print(f"round {round_no + 1}/{args.rounds}: {name} ...", file=sys.stderr, flush=True)
                proc = subprocess.run(
                    [sys.executable, __file__, "--worker", name, "--rows", str(args.rows),
                     "--runs", str(args.runs), "--path", path] + (["--ascii-json"] if args.ascii_json else []),
                    capture_output=True, text=True)
                if proc.returncode != 0:
                    err = (proc.stderr.strip().splitlines() or ["no output"])[-1]
                    print(proc.stderr, file=sys.stderr)
                    results[name] = {"writer": name, "error": err}
                    continue
                got = json.loads(proc.stdout.strip().splitlines()[-1])
                got["path"] = path
                results[name] = merge(results.get(name), got)
        results = [results[n] for n in names]
        if not args.no_verify:
            rows = make_rows(args.rows)
            for r in results:
                if "error" not in r:
                    print(f"reading back {r['writer']} ...", file=sys.stderr, flush=True)
                    try:
                        fault = verify(r["path"], rows)
                    except Exception as exc:  # a file openpyxl cannot load at all
                        fault = f"{type(exc).__name__}: {exc}"
                    r["verified"] = "ok" if fault is None else f"FAILED: {fault}"

    load = (load_before, os.getloadavg()[0])
    report = table(results, args.rows, args.runs, args.rounds, load)
    print(report)
    out = Path(args.json) if args.json else HERE / "out" / f"write-{time.strftime('%Y%m%d-%H%M%S')}.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps({
        "benchmark": "write", "date": time.strftime("%Y-%m-%d %H:%M"), "rows": args.rows, "cells_per_row": 10, "runs": args.runs,
        "rounds": args.rounds, "load_average": {"before": load[0], "after": load[1]},
        "python": sys.version, "platform": platform.platform(), "cpu": cpu_model(),
        "cores": os.cpu_count(), "versions": versions(), "baseline": BASELINE,
        "results": results,
    }, indent=2))
    print(f"\nraw figures: {out}")
    failed = any("error" in r or not str(r.get("verified", "ok")).startswith("ok") for r in results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
