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
  --chunk rows; the chunk texts are made with plain json.dumps(rows) before
  timing (ASCII text, non-ASCII as \\u escapes; --utf8-json for
  ensure_ascii=False, which makes CPython encode each chunk to UTF-8);
- sorvo_table_file, sorvo_table_fast, sorvo_table_small, sorvo_json_fast: the
  same with opts["output"] (the package streamed to the file at bounded memory)
  and opts["compression"] "none", "fast" or "small";
- XlsxWriter (constant_memory), openpyxl (write_only), pyexcelerate and
  rustpy-xlsxwriter (records, the form it takes; it also writes a header row).

With --lazy our table contenders take their rows from a generator that makes
them during the run (timing then includes making the rows): the input no longer
costs memory, so 10 million rows fit, for the peak-memory figure of a streamed
export. Beyond a million rows, those contenders start a new sheet every million.

Each contender runs in a fresh subprocess. Reported: best wall and CPU time of
--runs (ours) or --peer-runs runs, cells per second, speed-up over XlsxWriter, extra peak RSS of the
write over the RSS once its input was built (VmHWM reset through
/proc/self/clear_refs) and file size. Written files are read back with openpyxl
afterwards, outside timing: openpyxl compares the first --verify-all rows
(values and number formats) and, beyond them, python-calamine counts every row
and compares the last thousand and every --sample-every-th (a full openpyxl
pass over 10 million cells takes minutes).

Usage: python3 bench/bench_stream.py [--rows N] [--runs N] [--peer-runs N] [--writers a,b] [--json PATH]
"""

from __future__ import annotations

import argparse
import datetime as dt
import gc
import itertools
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
    _status_kib, compare, cpu_model, iter_rows, make_rows, merge, prepare as prepare_peer, versions, workbook_dict,
)

# name -> (label, input)
WRITERS = {
    "sorvo_table": ("WorkbookWriter.write_table", "scalar rows (list)"),
    "sorvo_json": ("WorkbookWriter.write_rows_json", "JSON chunks"),
    "sorvo_table_file": ("WorkbookWriter.write_table", "scalar rows, to the file"),
    "sorvo_table_fast": ("WorkbookWriter.write_table", "scalar rows, fast, to the file"),
    "sorvo_table_small": ("WorkbookWriter.write_table", "scalar rows, small, to the file"),
    "sorvo_json_fast": ("WorkbookWriter.write_rows_json", "JSON chunks, fast, to the file"),
    "xlsxwriter": ("XlsxWriter", "constant_memory=True"),
    "openpyxl": ("openpyxl", "write_only=True"),
    "pyexcelerate": ("pyexcelerate", "column styles"),
    "rustpy": ("rustpy-xlsxwriter", "records + header row"),
}
BASELINE = "xlsxwriter"
OURS = tuple(name for name in WRITERS if name.startswith("sorvo_"))
DISTRIBUTIONS = ("sorvo-xlsx", "XlsxWriter", "openpyxl", "pyexcelerate", "rustpy-xlsxwriter")
TARGET_SPEEDUP = {"sorvo_table": 40.0, "sorvo_json": 25.0, "sorvo_table_small": 10.0}
# Streamed peak memory bound: 1.5x the finished package plus 64 MiB in memory;
# 64 MiB whatever the size with an output.
MEMORY_FACTOR = 1.5
MEMORY_SLACK = 64 << 20
# "fast": within this factor of the stored write's time and of the baseline's file size;
# "small": no larger than the baseline's file.
TARGET_FAST_TIME = 1.3
TARGET_FAST_SIZE = 1.3
# name -> (opts of the writer, whether the package goes to the file through opts["output"])
OPTIONS = {
    "sorvo_table": ({}, False),
    "sorvo_json": ({}, False),
    "sorvo_table_file": ({"compression": "none"}, True),
    "sorvo_table_fast": ({"compression": "fast"}, True),
    "sorvo_table_small": ({"compression": "small"}, True),
    "sorvo_json_fast": ({"compression": "fast"}, True),
}


def compression_of(name: str) -> str:
    return OPTIONS[name][0].get("compression", "none") if name in OPTIONS else "none"

# Rows per sheet when a run has more than a sheet holds (write_table contenders only).
SHEET_ROWS = 1_000_000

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


def table_rows_lazily(n: int):
    """The same rows, made one at a time."""
    for ref, cust, qty, price, weight, paid, day, eur, usd, disc in iter_rows(n):
        yield (ref, cust, qty, price, weight, paid, day.isoformat(), eur, usd, disc)


def json_chunks(rows: list[tuple], chunk: int, utf8_json: bool) -> list[bytes]:
    """The rows as JSON arrays of row objects, chunk rows each, as json.dumps
    makes them by default (or with ensure_ascii=False), UTF-8 encoded."""
    out = []
    for i in range(0, len(rows), chunk):
        part = workbook_dict(rows[i:i + chunk])["sheets"][0]["rows"]
        out.append(json.dumps(part, ensure_ascii=not utf8_json).encode())
    return out


def open_writer(name: str, path: str):
    import sorvo_xlsx
    opts, to_file = OPTIONS[name]
    w = sorvo_xlsx.WorkbookWriter(opts=dict(opts, output=path) if to_file else opts)
    w.start_sheet({"name": SHEET})
    return w


def finish_to(writer, path: str) -> int | None:
    writer.end_sheet()
    data, lints = writer.finish()
    if lints:
        raise RuntimeError(f"unexpected lints: {lints}")
    if data is None:
        return None  # written by the writer itself
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def prepare(name: str, rows: list[tuple] | int, chunk: int, utf8_json: bool) -> Contender:
    """Builds the contender's input; the run itself is timed. `rows` is a row
    count instead of the rows when they are to be made during the run."""
    if name.startswith("sorvo_table"):
        import sorvo_xlsx
        lazy = isinstance(rows, int)
        data = None if lazy else table_rows(rows)

        count = rows if lazy else len(rows)

        def run(path):
            w = open_writer(name, path)
            source = iter(table_rows_lazily(rows) if lazy else data)
            # A sheet holds at most 1,048,576 rows: larger runs fill sheets of a million.
            for k in range(max(1, -(-count // SHEET_ROWS))):
                if k:
                    w.start_sheet({"name": f"{SHEET} {k + 1}"})
                w.write_table(TABLE_COLUMNS, itertools.islice(source, SHEET_ROWS))
            return finish_to(w, path)
        return Contender(run, info={"module": sorvo_xlsx.__file__, "lazy": lazy})

    if isinstance(rows, int):
        raise SystemExit(f"--lazy takes only write_table contenders, not {name}")

    if name.startswith("sorvo_json"):
        import sorvo_xlsx
        raw = json_chunks(rows, chunk, utf8_json)
        state = {}

        def setup():
            # Fresh str objects for every run: CPython keeps the UTF-8 form of
            # a non-ASCII str once asked for it, so reused objects would hide
            # the encoding from all runs but the first.
            state.pop("texts", None)
            state["texts"] = [b.decode() for b in raw]

        def run(path):
            w = open_writer(name, path)
            for text in state["texts"]:
                w.write_rows_json(text)
            return finish_to(w, path)

        def input_growth():
            # The texts stay alive through the run, so that freeing them cannot
            # lower the peak; the UTF-8 copies CPython caches inside them grow
            # the input, not the writer, and are taken off the extra peak.
            return sum(map(sys.getsizeof, state["texts"])) - state["sizes"]

        def measured_setup():
            setup()
            state["sizes"] = sum(map(sys.getsizeof, state["texts"]))
        contender = Contender(run, measured_setup, {"module": sorvo_xlsx.__file__, "chunk_rows": chunk,
                                      "chunks": len(raw), "input_bytes": sum(map(len, raw)),
                                      "utf8_json": utf8_json})
        contender.input_growth = input_growth
        return contender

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


def worker(name: str, n_rows: int, runs: int, path: str, chunk: int, utf8_json: bool, lazy: bool) -> dict:
    """Runs one contender in this process and returns its figures."""
    meter = PeakMeter()
    t0 = time.perf_counter()
    rows = n_rows if lazy else make_rows(n_rows)
    contender = prepare(name, rows, chunk, utf8_json)
    del rows
    gc.collect()
    build_s = time.perf_counter() - t0
    times, cpu, peaks, hwm, growth = [], [], [], [], []
    input_growth = getattr(contender, "input_growth", lambda: 0)
    for _ in range(runs):
        contender.setup()
        gc.collect()
        meter.start()
        c = time.process_time()
        t = time.perf_counter()
        contender.run(path)
        times.append(time.perf_counter() - t)
        cpu.append(time.process_time() - c)
        grown = input_growth()
        peaks.append(max(0, meter.stop() - grown))
        growth.append(grown)
        hwm.append(_status_kib("VmHWM") * 1024)
    return {
        "writer": name, "times_s": times, "best_s": min(times), "cpu_s": cpu, "best_cpu_s": min(cpu),
        "extra_peak_bytes": peaks, "extra_peak_max_bytes": max(peaks), "peak_rss_bytes": max(hwm),
        "input_growth_bytes": growth,
        "file_bytes": os.path.getsize(path), "input_build_s": build_s,
        "memory_method": meter.method, **contender.info,
    }


# ---------------------------------------------------------------- checking

def verify_head(path: str, rows: list[tuple], header: bool, limit: int) -> str | None:
    """openpyxl: the first `limit` data rows, every value, and the number formats
    of the first and last of them. Reading stops there unless `limit` covers
    every row, in which case the count is checked too."""
    import openpyxl
    last = min(limit, len(rows))
    wb = openpyxl.load_workbook(path, read_only=True)
    try:
        ws = wb[SHEET]
        seen = 0
        for index, cells in enumerate(ws.iter_rows()):
            got = [c.value for c in cells]
            if header and index == 0:
                if got != COLUMNS:
                    return f"header row {got!r}"
                continue
            seen += 1
            if seen > len(rows):
                return f"more than {len(rows)} rows"
            fault = compare(seen, got, rows[seen - 1])
            if fault:
                return fault
            if seen in (1, last):
                formats = [c.number_format for c in cells]
                for col, code in ((3, FMT_PRICE), (7, FMT_EUR), (8, FMT_USD), (9, FMT_PERCENT)):
                    if formats[col] != code:
                        return f"row {seen} column {col + 1}: format {formats[col]!r}, want {code!r}"
                if not cells[6].is_date:
                    return f"row {seen} column 7: format {formats[6]!r} is not a date format"
            if seen == last < len(rows):
                return None  # the rest is verify_rest's
        return None if seen == len(rows) else f"{seen} rows, want {len(rows)}"
    finally:
        wb.close()


def verify_rest(path: str, rows: list[tuple], header: bool, every: int) -> str | None:
    """python-calamine: counts every row and compares the last thousand and every
    `every`-th; a full openpyxl pass takes minutes at this size."""
    from python_calamine import CalamineWorkbook
    wb = CalamineWorkbook.from_path(path)
    data = wb.get_sheet_by_name(SHEET).to_python()
    skip = 1 if header else 0
    if len(data) - skip != len(rows):
        return f"{len(data) - skip} rows, want {len(rows)}"
    n = len(rows)
    for r in sorted(set(range(every, n + 1, every)) | set(range(max(1, n - 999), n + 1))):
        fault = compare(r, data[r - 1 + skip], rows[r - 1])
        if fault:
            return fault
    return None


def verify(path: str, rows: list[tuple], header: bool, head: int, every: int) -> str | None:
    """None when the file reads back as written (see verify_head, verify_rest)."""
    fault = verify_head(path, rows, header, head)
    if fault or len(rows) <= head:
        return fault
    return verify_rest(path, rows, header, every)


# ---------------------------------------------------------------- report

def memory_bound(name: str, file_bytes: int) -> float:
    if OPTIONS.get(name, ({}, False))[1]:
        return MEMORY_SLACK
    return MEMORY_FACTOR * file_bytes + MEMORY_SLACK


def table(results: list[dict], rows: int, runs: int, peer_runs: int, rounds: int, load: tuple,
          verified: str) -> str:
    base = next((r for r in results if r["writer"] == BASELINE and "best_s" in r), None)
    cells = rows * 10
    lines = [
        f"Streaming write of {rows:,} rows x 10 typed cells, best of {runs * rounds} run(s) for ours, "
        f"{peer_runs * rounds} for each peer, "
        f"{os.cpu_count()} cores, {cpu_model()}, load average {load[0]:.1f} before / {load[1]:.1f} after",
        "",
        "| writer | input | wall (s) | CPU (s) | cells/s (wall) | vs XlsxWriter (wall / CPU) "
        "| extra peak RSS (MiB) | file (MiB) | read back |",
        "|---|---|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in results:
        label, note = WRITERS[r["writer"]]
        if r["writer"].startswith("sorvo_json") and "chunk_rows" in r:
            note = note.replace("JSON chunks", f"{r['chunk_rows']:,}-row JSON chunks, "
                                               f"{'UTF-8' if r['utf8_json'] else 'ASCII'}")
        if r.get("lazy"):
            note = note.replace("scalar rows", "scalar rows (made during the run)")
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
    done = {r["writer"]: r for r in results if "error" not in r}
    for r in results:
        if r["writer"] not in OURS or "error" in r:
            continue
        name = r["writer"]
        label = f"{WRITERS[name][0]} ({WRITERS[name][1]})"
        if base and name in TARGET_SPEEDUP:
            speed = base["best_s"] / r["best_s"]
            cpu_speed = base["best_cpu_s"] / r["best_cpu_s"]
            want = TARGET_SPEEDUP[name]
            lines.append(f"- {label}: {speed:.1f}× XlsxWriter wall, {cpu_speed:.1f}× CPU "
                         f"(target ≥ {want:.0f}×): {'met' if min(speed, cpu_speed) >= want else 'NOT MET'}")
        if name == "sorvo_table" and peers:
            fastest = min(peers, key=lambda p: p["best_s"])
            fastest_cpu = min(peers, key=lambda p: p["best_cpu_s"])
            ok = r["best_s"] < fastest["best_s"] and r["best_cpu_s"] < fastest_cpu["best_cpu_s"]
            lines.append(f"- {label}: fastest peer {WRITERS[fastest['writer']][0]} {fastest['best_s']:.2f} s wall, "
                         f"{WRITERS[fastest_cpu['writer']][0]} {fastest_cpu['best_cpu_s']:.2f} s CPU "
                         f"(target: faster than every peer): {'met' if ok else 'NOT MET'}")
        if compression_of(name) == "fast":
            twins = ("sorvo_table", "sorvo_table_file") if name.startswith("sorvo_table") else ("sorvo_json",)
            stored = [done[n] for n in twins if n in done]
            for twin in stored:
                slower = r["best_s"] / twin["best_s"]
                lines.append(f"- {label}: {slower:.2f}× the wall time of {WRITERS[twin['writer']][1]} "
                             f"(target ≤ {TARGET_FAST_TIME}×): {'met' if slower <= TARGET_FAST_TIME else 'NOT MET'}")
        if base and compression_of(name) != "none":
            size = r["file_bytes"] / base["file_bytes"]
            want = TARGET_FAST_SIZE if compression_of(name) == "fast" else 1.0
            lines.append(f"- {label}: file {size:.2f}× XlsxWriter's (target ≤ {want}×): "
                         f"{'met' if size <= want else 'NOT MET'}")
        bound = memory_bound(name, r["file_bytes"])
        peak = r["extra_peak_max_bytes"]
        rule = "64 MiB with an output" if OPTIONS.get(name, ({}, False))[1] else "1.5× + 64 MiB"
        lines.append(f"- {label}: extra peak {peak / 2**20:.0f} MiB = {peak / r['file_bytes']:.2f}× the package "
                     f"(bound {rule} = {bound / 2**20:.0f} MiB): {'met' if peak <= bound else 'NOT MET'}")
    method = {r.get("memory_method") for r in results if "memory_method" in r}
    lines.append(f"- peak memory measured with {', '.join(sorted(method))}; "
                 f"cells/s = rows × 10 ÷ best wall time; read back: {verified}")
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rows", type=int, default=1_000_000, help="data rows (default 1000000)")
    ap.add_argument("--runs", type=int, default=3, help="timed runs of ours; the best counts (default 3)")
    ap.add_argument("--peer-runs", type=int, default=2,
                    help="timed runs of each peer; the best counts (default 2: XlsxWriter and openpyxl "
                         "take minutes per run at 1M rows)")
    ap.add_argument("--rounds", type=int, default=1,
                    help="repeat the whole set of subprocesses, interleaved (default 1)")
    ap.add_argument("--writers", default=",".join(WRITERS),
                    help=f"comma-separated subset of {','.join(WRITERS)}")
    ap.add_argument("--chunk", type=int, default=10_000, help="rows per write_rows_json chunk (default 10000)")
    ap.add_argument("--utf8-json", action="store_true",
                    help="JSON chunks made with ensure_ascii=False (UTF-8 text) instead of json.dumps' "
                         "default ASCII text")
    ap.add_argument("--lazy", action="store_true",
                    help="our write_table contenders take rows made during the run (for 10 million rows)")
    ap.add_argument("--json", help="where to write the raw figures (default bench/out/stream-<time>.json)")
    ap.add_argument("--keep-dir", help="keep the written files in this folder")
    ap.add_argument("--no-verify", action="store_true", help="skip reading the files back")
    ap.add_argument("--verify-all", type=int, default=20_000,
                    help="rows compared with openpyxl, from the first (default 20000)")
    ap.add_argument("--sample-every", type=int, default=97,
                    help="beyond --verify-all rows, python-calamine compares every N-th row and the "
                         "last thousand (default 97)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--path", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if min(args.rows, args.runs, args.peer_runs, args.rounds, args.chunk) < 1:
        ap.error("--rows, --runs, --peer-runs, --rounds and --chunk must be at least 1")

    if args.worker:
        print(json.dumps(worker(args.worker, args.rows, args.runs, args.path, args.chunk, args.utf8_json,
                                args.lazy)))
        return 0

    names = [w.strip() for w in args.writers.split(",") if w.strip()]
    unknown = [w for w in names if w not in WRITERS]
    if unknown:
        ap.error(f"unknown writer(s): {', '.join(unknown)}")
    if args.verify_all < 1 or args.sample_every < 1:
        ap.error("--verify-all and --sample-every must be at least 1")
    verified = ("not run" if args.no_verify else
                "every row by openpyxl" if args.rows <= args.verify_all else
                f"rows 1-{args.verify_all:,} by openpyxl (values and formats); every row counted, the last "
                f"1,000 and every {args.sample_every}th compared by python-calamine")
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
                runs = args.runs if name in OURS else args.peer_runs
                cmd = [sys.executable, __file__, "--worker", name, "--rows", str(args.rows),
                       "--runs", str(runs), "--chunk", str(args.chunk), "--path", path]
                proc = subprocess.run(cmd + (["--utf8-json"] if args.utf8_json else [])
                                      + (["--lazy"] if args.lazy else []), capture_output=True, text=True)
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
                    fault = verify(r["path"], rows, r["writer"] == "rustpy", args.verify_all, args.sample_every)
                except Exception as exc:  # a file the readers cannot load at all
                    fault = f"{type(exc).__name__}: {exc}"
                r["verified"] = "ok" if fault is None else f"FAILED: {fault}"

    load = (load_before, load_after)
    report = table(results, args.rows, args.runs, args.peer_runs, args.rounds, load, verified)
    print(report)
    out = Path(args.json) if args.json else HERE / "out" / f"stream-{time.strftime('%Y%m%d-%H%M%S')}.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps({
        "benchmark": "stream", "date": time.strftime("%Y-%m-%d %H:%M"), "rows": args.rows,
        "cells_per_row": 10, "runs": args.runs,
        "peer_runs": args.peer_runs, "rounds": args.rounds, "chunk_rows": args.chunk,
        "utf8_json": args.utf8_json, "lazy": args.lazy, "verification": verified,
        "load_average": {"before": load[0], "after": load[1]},
        "python": sys.version, "platform": platform.platform(), "cpu": cpu_model(),
        "cores": os.cpu_count(), "versions": versions(DISTRIBUTIONS), "baseline": BASELINE,
        "targets": {"speedup_vs_baseline": TARGET_SPEEDUP, "table_faster_than_every_peer": True,
                    "extra_peak_bytes_at_most": "1.5 * file_bytes + 64 MiB; 64 MiB with an output",
                    "fast_time_vs_stored_at_most": TARGET_FAST_TIME, "fast_size_vs_baseline_at_most": TARGET_FAST_SIZE,
                    "small_size_vs_baseline_at_most": 1.0},
        "results": results,
    }, indent=2))
    print(f"\nraw figures: {out}")
    failed = any("error" in r or not str(r.get("verified", "ok")).startswith("ok") for r in results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
