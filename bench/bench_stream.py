#!/usr/bin/env python3
"""Streaming write benchmark: a large sheet of typed columns, written in one run.

Every contender writes the same rows (default 1,000,000 rows x 10 cells: 2
strings, 3 numbers, 1 boolean, 1 date, 2 currency amounts, 1 percent, the rows
of bench_write.py) with matching number formats, and ends with the .xlsx on
disk:

- sorvo_table: `WorkbookWriter.write_table(columns, rows)`, one call over a list
  of tuples of bare scalars built before timing (dates as ISO text, currency
  amounts as integer minor units);
- sorvo_json: `WorkbookWriter.write_rows_json(chunk)`, one call per chunk of
  --chunk rows; the chunk texts are made with json.dumps before timing;
- XlsxWriter (constant_memory), openpyxl (write_only), pyexcelerate and
  rustpy-xlsxwriter (records, the form it takes; it also writes a header row).

Each contender runs in a fresh subprocess. Reported: best wall and CPU time of
--runs runs, cells per second, speed-up over XlsxWriter, extra peak RSS of the
write over the RSS once its input was built (VmHWM reset through
/proc/self/clear_refs) and file size. Written files are read back with openpyxl
afterwards, outside timing; with more than --verify-all rows only a sample of
rows is compared (every row is still counted).

Usage: python3 bench/bench_stream.py [--rows N] [--runs N] [--writers a,b] [--json PATH]
"""

from __future__ import annotations

import argparse
import datetime as dt
import gc
import json
import os
import platform
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_write import (  # noqa: E402  (same folder, shared machinery)
    COLUMNS, FMT_DATE, FMT_EUR, FMT_PERCENT, FMT_PRICE, FMT_USD, SHEET, Contender, PeakMeter,
    _status_kib, cpu_model, make_rows, merge, prepare as prepare_peer, workbook_dict,
)

# name -> (label, input)
WRITERS = {
    "sorvo_table": ("WorkbookWriter.write_table", "scalar rows (list)"),
    "sorvo_json": ("WorkbookWriter.write_rows_json", "JSON chunks"),
    "xlsxwriter": ("XlsxWriter", "constant_memory=True"),
    "openpyxl": ("openpyxl", "write_only=True"),
    "pyexcelerate": ("pyexcelerate", "column styles"),
    "rustpy": ("rustpy-xlsxwriter", "records + header row"),
}
BASELINE = "xlsxwriter"
OURS = ("sorvo_table", "sorvo_json")
TARGET_SPEEDUP = {"sorvo_table": 40.0, "sorvo_json": 25.0}
# Streamed peak memory bound: 1.5x the finished package plus 64 MiB.
MEMORY_FACTOR = 1.5
MEMORY_SLACK = 64 << 20

# The typed-table columns, in the order of make_rows().
TABLE_COLUMNS = [
    {"type": "string"},
    {"type": "string"},
    {"type": "number"},
    {"type": "number", "format": {"decimals": 2, "grouped": True}},
    {"type": "number"},
    {"type": "boolean"},
    {"type": "date"},
    {"type": "currency", "currency": {"code": "EUR"}},
    {"type": "currency", "currency": {"code": "USD"}},
    {"type": "percent"},
]


def table_rows(rows: list[tuple]) -> list[tuple]:
    """The rows as write_table takes them: dates as ISO text, the rest as they are."""
    return [(ref, cust, qty, price, weight, paid, day.isoformat(), eur, usd, disc)
            for ref, cust, qty, price, weight, paid, day, eur, usd, disc in rows]


def json_chunks(rows: list[tuple], chunk: int, ascii_json: bool) -> list[bytes]:
    """The rows as JSON arrays of row objects, chunk rows each, UTF-8 encoded."""
    out = []
    for i in range(0, len(rows), chunk):
        part = workbook_dict(rows[i:i + chunk])["sheets"][0]["rows"]
        out.append(json.dumps(part, ensure_ascii=ascii_json, separators=(",", ":")).encode())
    return out


def finish_to(writer, path: str) -> int:
    writer.end_sheet()
    data, lints = writer.finish()
    if lints:
        raise RuntimeError(f"unexpected lints: {lints}")
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def prepare(name: str, rows: list[tuple], chunk: int, ascii_json: bool) -> Contender:
    """Builds the contender's input; the run itself is timed."""
    if name == "sorvo_table":
        import sorvo_xlsx
        data = table_rows(rows)

        def run(path):
            w = sorvo_xlsx.WorkbookWriter()
            w.start_sheet({"name": SHEET})
            w.write_table(TABLE_COLUMNS, data)
            return finish_to(w, path)
        return Contender(run, info={"module": sorvo_xlsx.__file__})

    if name == "sorvo_json":
        import sorvo_xlsx
        raw = json_chunks(rows, chunk, ascii_json)
        state = {}

        def setup():
            # Fresh str objects for every run: CPython keeps the UTF-8 form of
            # a non-ASCII str once asked for it, so reused objects would hide
            # the encoding from all runs but the first.
            state.pop("texts", None)
            state["texts"] = [b.decode() for b in raw]

        def run(path):
            texts = state.pop("texts")
            w = sorvo_xlsx.WorkbookWriter()
            w.start_sheet({"name": SHEET})
            for i in range(len(texts)):
                w.write_rows_json(texts[i])
                texts[i] = None  # a caller drops each chunk once it is written
            return finish_to(w, path)
        return Contender(run, setup, {"module": sorvo_xlsx.__file__, "chunk_rows": chunk,
                                      "chunks": len(raw), "input_bytes": sum(map(len, raw)),
                                      "ascii_json": ascii_json})

    if name == "rustpy":
        from rustpy_xlsxwriter import FastExcel, Format
        records = [dict(zip(COLUMNS, (ref, cust, qty, price, weight, paid, day, eur / 100, usd / 100, disc)))
                   for ref, cust, qty, price, weight, paid, day, eur, usd, disc in rows]
        formats = [None, None, None, Format().set_num_format(FMT_PRICE), None, None,
                   Format().set_num_format_index(14), Format().set_num_format(FMT_EUR),
                   Format().set_num_format(FMT_USD), Format().set_num_format_index(10)]

        def run(path):
            FastExcel(path).sheet(SHEET, records, column_formats=formats).save()
        return Contender(run)

    return prepare_peer(name, rows)


def worker(name: str, n_rows: int, runs: int, path: str, chunk: int, ascii_json: bool) -> dict:
    """Runs one contender in this process and returns its figures."""
    meter = PeakMeter()
    t0 = time.perf_counter()
    rows = make_rows(n_rows)
    contender = prepare(name, rows, chunk, ascii_json)
    del rows
    gc.collect()
    build_s = time.perf_counter() - t0
    times, cpu, peaks, hwm = [], [], [], []
    for _ in range(runs):
        contender.setup()
        gc.collect()
        meter.start()
        c = time.process_time()
        t = time.perf_counter()
        contender.run(path)
        times.append(time.perf_counter() - t)
        cpu.append(time.process_time() - c)
        peaks.append(meter.stop())
        hwm.append(_status_kib("VmHWM") * 1024)
    return {
        "writer": name, "times_s": times, "best_s": min(times), "cpu_s": cpu, "best_cpu_s": min(cpu),
        "extra_peak_bytes": peaks, "extra_peak_max_bytes": max(peaks), "peak_rss_bytes": max(hwm),
        "file_bytes": os.path.getsize(path), "input_build_s": build_s,
        "memory_method": meter.method, **contender.info,
    }


# ---------------------------------------------------------------- checking

def sample_rows(n: int, every: int) -> set[int]:
    """1-based data rows to compare: the first and last thousand and every `every`-th."""
    if n <= 2000 or every <= 1:
        return set(range(1, n + 1))
    return set(range(1, 1001)) | set(range(n - 999, n + 1)) | set(range(every, n + 1, every))


def verify(path: str, rows: list[tuple], header: bool, every: int) -> str | None:
    """Reads the file back with openpyxl; None when every sampled row matches and
    the row count is right."""
    import openpyxl
    wanted = sample_rows(len(rows), every)
    wb = openpyxl.load_workbook(path, read_only=True)
    try:
        ws = wb[SHEET]
        count = 0
        skip = 1 if header else 0
        for r, cells in enumerate(ws.iter_rows(), start=1 - skip):
            if r < 1:
                got = [c.value for c in cells]
                if got != COLUMNS:
                    return f"header row {got!r}"
                continue
            count += 1
            if r not in wanted:
                continue
            if r > len(rows):
                return f"more than {len(rows)} rows"
            ref, cust, qty, price, weight, paid, day, eur, usd, disc = rows[r - 1]
            want = [ref, cust, qty, price, weight, paid, dt.datetime(day.year, day.month, day.day),
                    eur / 100, usd / 100, disc]
            got = [c.value for c in cells]
            if len(got) != 10:
                return f"row {r}: {len(got)} cells"
            for col, (g, w) in enumerate(zip(got, want)):
                if isinstance(w, bool):
                    ok = g is w
                elif isinstance(w, (int, float)):
                    ok = (isinstance(g, (int, float)) and not isinstance(g, bool)
                          and abs(g - w) <= 1e-12 * max(1.0, abs(w)))
                else:
                    ok = g == w and type(g) is type(w)
                if not ok:
                    return f"row {r} column {col + 1}: got {g!r}, want {w!r}"
            if r in (1, len(rows)):
                formats = [c.number_format for c in cells]
                for col, code in ((3, FMT_PRICE), (7, FMT_EUR), (8, FMT_USD), (9, FMT_PERCENT)):
                    if formats[col] != code:
                        return f"row {r} column {col + 1}: format {formats[col]!r}, want {code!r}"
                if not cells[6].is_date:
                    return f"row {r} column 7: format {formats[6]!r} is not a date format"
        if count != len(rows):
            return f"{count} rows, want {len(rows)}"
        return None
    finally:
        wb.close()


# ---------------------------------------------------------------- report

def versions() -> dict:
    from importlib import metadata
    out = {}
    for dist in ("sorvo-xlsx", "XlsxWriter", "openpyxl", "pyexcelerate", "rustpy-xlsxwriter"):
        try:
            out[dist] = metadata.version(dist)
        except metadata.PackageNotFoundError:
            out[dist] = None
    return out


def memory_bound(file_bytes: int) -> float:
    return MEMORY_FACTOR * file_bytes + MEMORY_SLACK


def table(results: list[dict], rows: int, runs: int, rounds: int, load: tuple, verified: str) -> str:
    base = next((r for r in results if r["writer"] == BASELINE and "best_s" in r), None)
    cells = rows * 10
    lines = [
        f"Streaming write of {rows:,} rows x 10 typed cells, best of {runs * rounds} run(s), "
        f"{os.cpu_count()} cores, {cpu_model()}, load average {load[0]:.1f} before / {load[1]:.1f} after",
        "",
        "| writer | input | wall (s) | CPU (s) | cells/s (wall) | vs XlsxWriter (wall / CPU) "
        "| extra peak RSS (MiB) | file (MiB) | read back |",
        "|---|---|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in results:
        label, note = WRITERS[r["writer"]]
        if r["writer"] == "sorvo_json" and "chunk_rows" in r:
            note = f"{r['chunk_rows']:,}-row JSON chunks, {'ASCII' if r['ascii_json'] else 'UTF-8'}"
        if "error" in r:
            lines.append(f"| {label} | {note} | failed | | | | | | {r['error'][:60]} |")
            continue
        speed = (f"{base['best_s'] / r['best_s']:.1f}× / {base['best_cpu_s'] / r['best_cpu_s']:.1f}×"
                 if base else "n/a")
        lines.append(
            f"| {label} | {note} | {r['best_s']:.2f} | {r['best_cpu_s']:.2f} | {cells / r['best_s'] / 1e6:.2f} M | "
            f"{speed} | {r['extra_peak_max_bytes'] / 2**20:.0f} | {r['file_bytes'] / 2**20:.1f} | "
            f"{r.get('verified', 'not checked')} |")
    lines.append("")
    peers = [r for r in results if r["writer"] not in OURS and "best_s" in r]
    for r in results:
        if r["writer"] not in OURS or "error" in r:
            continue
        label = WRITERS[r["writer"]][0]
        if base:
            speed = base["best_s"] / r["best_s"]
            cpu_speed = base["best_cpu_s"] / r["best_cpu_s"]
            want = TARGET_SPEEDUP[r["writer"]]
            lines.append(f"- {label}: {speed:.1f}× XlsxWriter wall, {cpu_speed:.1f}× CPU "
                         f"(target ≥ {want:.0f}×): {'met' if min(speed, cpu_speed) >= want else 'NOT MET'}")
        if r["writer"] == "sorvo_table" and peers:
            fastest = min(peers, key=lambda p: p["best_s"])
            fastest_cpu = min(peers, key=lambda p: p["best_cpu_s"])
            ok = r["best_s"] < fastest["best_s"] and r["best_cpu_s"] < fastest_cpu["best_cpu_s"]
            lines.append(f"- {label}: fastest peer {WRITERS[fastest['writer']][0]} {fastest['best_s']:.2f} s wall, "
                         f"{WRITERS[fastest_cpu['writer']][0]} {fastest_cpu['best_cpu_s']:.2f} s CPU "
                         f"(target: faster than every peer): {'met' if ok else 'NOT MET'}")
        bound = memory_bound(r["file_bytes"])
        peak = r["extra_peak_max_bytes"]
        lines.append(f"- {label}: extra peak {peak / 2**20:.0f} MiB = {peak / r['file_bytes']:.2f}× the package "
                     f"(bound 1.5× + 64 MiB = {bound / 2**20:.0f} MiB): {'met' if peak <= bound else 'NOT MET'}")
    method = {r.get("memory_method") for r in results if "memory_method" in r}
    lines.append(f"- peak memory measured with {', '.join(sorted(method))}; "
                 f"cells/s = rows × 10 ÷ best wall time; read back with openpyxl: {verified}")
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rows", type=int, default=1_000_000, help="data rows (default 1000000)")
    ap.add_argument("--runs", type=int, default=2, help="timed runs per writer; the best counts (default 2)")
    ap.add_argument("--rounds", type=int, default=1,
                    help="repeat the whole set of subprocesses, interleaved (default 1)")
    ap.add_argument("--writers", default=",".join(WRITERS),
                    help=f"comma-separated subset of {','.join(WRITERS)}")
    ap.add_argument("--chunk", type=int, default=10_000, help="rows per write_rows_json chunk (default 10000)")
    ap.add_argument("--ascii-json", action="store_true",
                    help="JSON chunks with \\u escapes (ASCII text) instead of UTF-8 text")
    ap.add_argument("--json", help="where to write the raw figures (default bench/out/stream-<time>.json)")
    ap.add_argument("--keep-dir", help="keep the written files in this folder")
    ap.add_argument("--no-verify", action="store_true", help="skip reading the files back")
    ap.add_argument("--verify-all", type=int, default=20_000,
                    help="compare every row up to this many rows, a sample beyond (default 20000)")
    ap.add_argument("--sample-every", type=int, default=997,
                    help="beyond --verify-all rows, compare every N-th row besides the first and last "
                         "thousand (default 997)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--path", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if min(args.rows, args.runs, args.rounds, args.chunk) < 1:
        ap.error("--rows, --runs, --rounds and --chunk must be at least 1")

    if args.worker:
        print(json.dumps(worker(args.worker, args.rows, args.runs, args.path, args.chunk, args.ascii_json)))
        return 0

    names = [w.strip() for w in args.writers.split(",") if w.strip()]
    unknown = [w for w in names if w not in WRITERS]
    if unknown:
        ap.error(f"unknown writer(s): {', '.join(unknown)}")
    every = 1 if args.rows <= args.verify_all else args.sample_every
    verified = ("not run" if args.no_verify else
                "every row" if every == 1 else
                f"rows 1-1000, the last 1000 and every {every}th compared, all rows counted")
    load_before = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="bench-stream-") as tmp:
        folder = Path(args.keep_dir) if args.keep_dir else Path(tmp)
        folder.mkdir(parents=True, exist_ok=True)
        results = {}
        for round_no in range(args.rounds):
            for name in names:
                if "error" in results.get(name, {}):
                    continue
                path = str(folder / f"{name}.xlsx")
                print(f"round {round_no + 1}/{args.rounds}: {name} ...", file=sys.stderr, flush=True)
                cmd = [sys.executable, __file__, "--worker", name, "--rows", str(args.rows),
                       "--runs", str(args.runs), "--chunk", str(args.chunk), "--path", path]
                proc = subprocess.run(cmd + (["--ascii-json"] if args.ascii_json else []),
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
        load_after = os.getloadavg()[0]
        if not args.no_verify:
            rows = make_rows(args.rows)
            for r in results:
                if "error" in r:
                    continue
                print(f"reading back {r['writer']} ...", file=sys.stderr, flush=True)
                try:
                    fault = verify(r["path"], rows, r["writer"] == "rustpy", every)
                except Exception as exc:  # a file openpyxl cannot load at all
                    fault = f"{type(exc).__name__}: {exc}"
                r["verified"] = "ok" if fault is None else f"FAILED: {fault}"

    load = (load_before, load_after)
    report = table(results, args.rows, args.runs, args.rounds, load, verified)
    print(report)
    out = Path(args.json) if args.json else HERE / "out" / f"stream-{time.strftime('%Y%m%d-%H%M%S')}.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps({
        "benchmark": "stream", "rows": args.rows, "cells_per_row": 10, "runs": args.runs,
        "rounds": args.rounds, "chunk_rows": args.chunk, "verification": verified,
        "load_average": {"before": load[0], "after": load[1]},
        "python": sys.version, "platform": platform.platform(), "cpu": cpu_model(),
        "cores": os.cpu_count(), "versions": versions(), "baseline": BASELINE,
        "targets": {"speedup_vs_baseline": TARGET_SPEEDUP, "table_faster_than_every_peer": True,
                    "extra_peak_bytes_at_most": "1.5 * file_bytes + 64 MiB"},
        "results": results,
    }, indent=2))
    print(f"\nraw figures: {out}")
    failed = any("error" in r or not str(r.get("verified", "ok")).startswith("ok") for r in results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
