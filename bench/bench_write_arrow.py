#!/usr/bin/env python3
"""DataFrame export benchmark: one frame of ten mixed columns to an .xlsx file.

The rows are those of bench_write.py (2 strings, 3 numbers, 1 boolean, 1 date, 2
currency amounts, 1 percent), held in a DataFrame as a caller has them: numbers
as int64 and float64 columns, the flag as a boolean column, the date as a date
(polars) or datetime64 (pandas) column, the amounts as int64 minor units (for the
peers, which take no minor units, as float64 amounts). Every contender ends with
the file on disk:

- sorvo_polars / sorvo_pandas: `sorvo_xlsx.write_arrow(frame, columns=...)`, the
  frame read through the Arrow C stream interface, with the number formats of
  the other benchmarks given as column types (currency, percent, two decimals,
  date); sorvo_polars_fast the same with `opts={"compression": "fast",
  "output": path}`, the package compressed straight into the file;
- sorvo_itertuples: `WorkbookWriter.write_table(column_types, frame.itertuples())` on
  the pandas frame (the date column as ISO text, which write_table takes);
- to_excel: `pandas.DataFrame.to_excel(path, engine="xlsxwriter", index=False)`;
- write_excel: `polars.DataFrame.write_excel(path)` (XlsxWriter underneath).

The two peers take minutes at 1,000,000 rows, so they run at --peer-rows
(default 100,000), and so do ours a second time: every ratio compares runs of
the same number of rows. Each contender runs in a fresh subprocess; the frame
is built before timing. Reported: best wall and CPU time, rows per second, the
ratios, extra peak RSS over the RSS once the frame was built (VmHWM reset
through /proc/self/clear_refs), file size. Written files are read back outside
timing: openpyxl compares the first --verify-all rows (values; number formats
for ours), python-calamine counts every row and compares the last thousand and
every --sample-every-th.

Usage: python3 bench/bench_write_arrow.py [--rows N] [--peer-rows N] [--runs N] [--peer-runs N] [--writers a,b]
"""

from __future__ import annotations

import argparse
import datetime as dt
import gc
import json
import os
import platform
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_stream import TABLE_COLUMNS, verify_rest  # noqa: E402  (same folder, shared machinery)
from bench_write import (  # noqa: E402
    COLUMNS, FMT_EUR, FMT_PERCENT, FMT_PRICE, FMT_USD, SHEET, Contender, PeakMeter, _status_kib, compare,
    cpu_model, make_rows, merge, versions,
)

# name -> (label, input)
WRITERS = {
    "sorvo_polars": ("sorvo_xlsx.write_arrow", "polars DataFrame"),
    "sorvo_pandas": ("sorvo_xlsx.write_arrow", "pandas DataFrame"),
    "sorvo_polars_fast": ("sorvo_xlsx.write_arrow, \"fast\" compression to the file", "polars DataFrame"),
    "sorvo_itertuples": ("WorkbookWriter.write_table", "pandas itertuples()"),
    "to_excel": ("pandas.DataFrame.to_excel", "engine=\"xlsxwriter\""),
    "write_excel": ("polars.DataFrame.write_excel", "XlsxWriter"),
}
OURS = ("sorvo_polars", "sorvo_pandas", "sorvo_polars_fast", "sorvo_itertuples")
PEERS = ("to_excel", "write_excel")
DISTRIBUTIONS = ("sorvo-xlsx", "pandas", "polars", "pyarrow", "XlsxWriter", "openpyxl", "python-calamine")
# Targets: our Arrow path against each peer, and against write_table fed by itertuples.
TARGETS = {("sorvo_pandas", "to_excel"): 100.0, ("sorvo_polars", "write_excel"): 50.0,
           ("sorvo_pandas", "sorvo_itertuples"): 3.0, ("sorvo_polars", "sorvo_itertuples"): 3.0}

# write_arrow's column types: the formats the other benchmarks write.
ARROW_COLUMNS = {
    "unit price": {"type": "number", "format": {"decimals": 2, "grouped": True}},
    "order date": {"type": "date"},
    "amount EUR": {"type": "currency", "currency": {"code": "EUR"}},
    "fee USD": {"type": "currency", "currency": {"code": "USD"}},
    "discount": {"type": "percent"},
}


def frame_columns(rows: list[tuple], amounts_as_units: bool) -> dict[str, list]:
    """The rows as columns: amounts in minor units (ints) or in units (floats)."""
    columns = {name: [] for name in COLUMNS}
    lists = list(columns.values())
    for row in rows:
        for values, v in zip(lists, row):
            values.append(v)
    if amounts_as_units:
        columns["amount EUR"] = [v / 100 for v in columns["amount EUR"]]
        columns["fee USD"] = [v / 100 for v in columns["fee USD"]]
    return columns


def polars_frame(rows: list[tuple], amounts_as_units: bool = False):
    import polars as pl
    return pl.DataFrame(frame_columns(rows, amounts_as_units))


def pandas_frame(rows: list[tuple], amounts_as_units: bool = False, dates_as_text: bool = False):
    import pandas as pd
    columns = frame_columns(rows, amounts_as_units)
    if dates_as_text:
        columns["order date"] = [d.isoformat() for d in columns["order date"]]
    else:
        columns["order date"] = pd.to_datetime(columns["order date"])
    return pd.DataFrame(columns)


def compressed(path: str) -> bool:
    with zipfile.ZipFile(path) as z:
        return any(i.compress_type != zipfile.ZIP_STORED for i in z.infolist())


def prepare(name: str, rows: list[tuple]) -> Contender:
    """Builds the contender's frame; the run itself is timed."""
    if name in ("sorvo_polars", "sorvo_pandas", "sorvo_polars_fast"):
        import sorvo_xlsx
        frame = pandas_frame(rows) if name == "sorvo_pandas" else polars_frame(rows)
        fast = name == "sorvo_polars_fast"

        def run(path):
            if fast:
                sorvo_xlsx.write_arrow(frame, {"compression": "fast", "output": path}, sheet_name=SHEET,
                                       columns=ARROW_COLUMNS)
                return
            data = sorvo_xlsx.write_arrow(frame, None, sheet_name=SHEET, columns=ARROW_COLUMNS)
            with open(path, "wb") as f:
                f.write(data)
        return Contender(run, info={"module": sorvo_xlsx.__file__})

    if name == "sorvo_itertuples":
        import sorvo_xlsx
        frame = pandas_frame(rows, dates_as_text=True)

        def run(path):
            w = sorvo_xlsx.WorkbookWriter()
            w.start_sheet({"name": SHEET, "freeze": {"rows": 1}})
            w.write_row({"cells": [{"type": "string", "value": c, "style": {"font": {"bold": True}}}
                                   for c in COLUMNS]})
            w.write_table(TABLE_COLUMNS, frame.itertuples(index=False, name=None))
            data, _ = w.finish()
            with open(path, "wb") as f:
                f.write(data)
        return Contender(run)

    if name == "to_excel":
        frame = pandas_frame(rows, amounts_as_units=True)

        def run(path):
            frame.to_excel(path, sheet_name=SHEET, engine="xlsxwriter", index=False)
        return Contender(run)

    if name == "write_excel":
        frame = polars_frame(rows, amounts_as_units=True)

        def run(path):
            frame.write_excel(path, worksheet=SHEET)
        return Contender(run)

    raise SystemExit(f"unknown writer {name!r}")


def worker(name: str, n_rows: int, runs: int, path: str) -> dict:
    """Runs one contender in this process and returns its figures."""
    meter = PeakMeter()
    t0 = time.perf_counter()
    rows = make_rows(n_rows)
    contender = prepare(name, rows)
    del rows
    gc.collect()
    build_s = time.perf_counter() - t0
    times, cpu, peaks = [], [], []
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
    return {
        "writer": name, "rows": n_rows, "times_s": times, "best_s": min(times), "cpu_s": cpu,
        "best_cpu_s": min(cpu), "extra_peak_bytes": peaks, "extra_peak_max_bytes": max(peaks),
        "file_bytes": os.path.getsize(path), "compressed": compressed(path), "input_build_s": build_s,
        "memory_method": meter.method, **contender.info,
    }


# ---------------------------------------------------------------- checking

def verify_head(path: str, rows: list[tuple], limit: int, formats: bool) -> str | None:
    """openpyxl: the header, the first `limit` data rows and, for ours, the
    number formats of the first and last of them."""
    import openpyxl
    last = min(limit, len(rows))
    wb = openpyxl.load_workbook(path, read_only=True)
    try:
        ws = wb[SHEET]
        for index, cells in enumerate(ws.iter_rows()):
            got = [c.value for c in cells]
            if index == 0:
                if got != COLUMNS:
                    return f"header row {got!r}"
                continue
            fault = compare(index, got, rows[index - 1])
            if fault:
                return fault
            if formats and index in (1, last):
                codes = [c.number_format for c in cells]
                for col, code in ((3, FMT_PRICE), (7, FMT_EUR), (8, FMT_USD), (9, FMT_PERCENT)):
                    if codes[col] != code:
                        return f"row {index} column {col + 1}: format {codes[col]!r}, want {code!r}"
            if not cells[6].is_date:
                return f"row {index} column 7: format {cells[6].number_format!r} is not a date format"
            if index == last:
                return None
        return f"fewer than {last} rows"
    finally:
        wb.close()


def verify(path: str, rows: list[tuple], ours: bool, head: int, every: int) -> str | None:
    fault = verify_head(path, rows, head, ours)
    if fault or len(rows) <= head:
        return fault
    return verify_rest(path, rows, True, every)


# ---------------------------------------------------------------- report

def ratio(results: list[dict], fast: str, slow: str) -> tuple[float, int] | None:
    """slow ÷ fast best wall time at the largest row count both ran, and that count."""
    times = {}
    for r in results:
        if "best_s" in r:
            times[(r["writer"], r["rows"])] = r["best_s"]
    shared = [n for (w, n) in times if w == fast and (slow, n) in times]
    if not shared:
        return None
    n = max(shared)
    return times[(slow, n)] / times[(fast, n)], n


def table(results: list[dict], runs: int, peer_runs: int, load: tuple, verified: str) -> str:
    lines = [
        f"DataFrame to .xlsx, 10 mixed columns, best of {runs} run(s) for ours, {peer_runs} for each peer, "
        f"{os.cpu_count()} cores, {cpu_model()}, load average {load[0]:.1f} before / {load[1]:.1f} after",
        "",
        "| writer | input | rows | wall (s) | CPU (s) | rows/s | extra peak RSS (MiB) | file (MiB) | read back |",
        "|---|---|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in results:
        label, note = WRITERS[r["writer"]]
        if "error" in r:
            lines.append(f"| {label} | {note} | {r.get('rows', '')} | failed | | | | | {r['error'][:60]} |")
            continue
        lines.append(
            f"| {label} | {note} | {r['rows']:,} | {r['best_s']:.3f} | {r['best_cpu_s']:.3f} | "
            f"{r['rows'] / r['best_s'] / 1e6:.2f} M | {r['extra_peak_max_bytes'] / 2**20:.0f} | "
            f"{r['file_bytes'] / 2**20:.1f} | {r.get('verified', 'not checked')} |")
    lines.append("")
    for (fast, slow), want in TARGETS.items():
        got = ratio(results, fast, slow)
        if got is None:
            continue
        value, n = got
        lines.append(f"- {WRITERS[fast][0]} ({WRITERS[fast][1]}) vs {WRITERS[slow][0]} ({WRITERS[slow][1]}) "
                     f"at {n:,} rows: {value:.1f}× (target ≥ {want:.0f}×): {'met' if value >= want else 'NOT MET'}")
    method = {r.get("memory_method") for r in results if "memory_method" in r}
    lines.append(f"- peak memory measured with {', '.join(sorted(method))}; read back: {verified}")
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rows", type=int, default=1_000_000, help="rows of our runs (default 1000000)")
    ap.add_argument("--peer-rows", type=int, default=100_000,
                    help="rows of the peers' runs, and of a second set of ours (default 100000)")
    ap.add_argument("--runs", type=int, default=3, help="timed runs of ours; the best counts (default 3)")
    ap.add_argument("--peer-runs", type=int, default=1, help="timed runs of each peer (default 1)")
    ap.add_argument("--writers", default=",".join(WRITERS), help=f"comma-separated subset of {','.join(WRITERS)}")
    ap.add_argument("--json", help="where to write the raw figures (default bench/out/frame-<time>.json)")
    ap.add_argument("--keep-dir", help="keep the written files in this folder")
    ap.add_argument("--no-verify", action="store_true", help="skip reading the files back")
    ap.add_argument("--verify-all", type=int, default=20_000, help="rows compared with openpyxl (default 20000)")
    ap.add_argument("--sample-every", type=int, default=97,
                    help="beyond --verify-all rows, python-calamine compares every N-th row and the last "
                         "thousand (default 97)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--path", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if min(args.rows, args.peer_rows, args.runs, args.peer_runs, args.verify_all, args.sample_every) < 1:
        ap.error("row counts, runs, --verify-all and --sample-every must be at least 1")

    if args.worker:
        print(json.dumps(worker(args.worker, args.rows, args.runs, args.path)))
        return 0

    names = [w.strip() for w in args.writers.split(",") if w.strip()]
    unknown = [w for w in names if w not in WRITERS]
    if unknown:
        ap.error(f"unknown writer(s): {', '.join(unknown)}")
    # (writer, rows): ours at both sizes, so that every ratio compares equal row counts.
    jobs = []
    for name in names:
        sizes = [args.peer_rows] if name in PEERS else sorted({args.rows, args.peer_rows}, reverse=True)
        jobs += [(name, n) for n in sizes]
    verified = ("not run" if args.no_verify else
                f"openpyxl compares the first {args.verify_all:,} rows; python-calamine counts every row and "
                f"compares the last 1,000 and every {args.sample_every}th")
    load_before = os.getloadavg()[0]
    results = []
    with tempfile.TemporaryDirectory(prefix="bench-arrow-") as tmp:
        folder = Path(args.keep_dir) if args.keep_dir else Path(tmp)
        folder.mkdir(parents=True, exist_ok=True)
        for name, n in jobs:
            path = str(folder / f"{name}-{n}.xlsx")
            print(f"{name}, {n:,} rows ...", file=sys.stderr, flush=True)
            runs = args.peer_runs if name in PEERS else args.runs
            proc = subprocess.run([sys.executable, __file__, "--worker", name, "--rows", str(n), "--runs", str(runs),
                                   "--path", path], capture_output=True, text=True)
            if proc.returncode != 0:
                print(proc.stderr, file=sys.stderr)
                err = (proc.stderr.strip().splitlines() or ["no output"])[-1]
                results.append({"writer": name, "rows": n, "error": err})
                continue
            got = json.loads(proc.stdout.strip().splitlines()[-1])
            got["path"] = path
            results.append(merge(None, got))
        load_after = os.getloadavg()[0]
        if not args.no_verify:
            data = {}
            for r in results:
                if "error" in r:
                    continue
                print(f"reading back {r['writer']}, {r['rows']:,} rows ...", file=sys.stderr, flush=True)
                rows = data.setdefault(r["rows"], make_rows(r["rows"]))
                try:
                    fault = verify(r["path"], rows, r["writer"] in OURS, args.verify_all, args.sample_every)
                except Exception as exc:  # a file the readers cannot load at all
                    fault = f"{type(exc).__name__}: {exc}"
                r["verified"] = "ok" if fault is None else f"FAILED: {fault}"

    load = (load_before, load_after)
    report = table(results, args.runs, args.peer_runs, load, verified)
    print(report)
    out = Path(args.json) if args.json else HERE / "out" / f"frame-{time.strftime('%Y%m%d-%H%M%S')}.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps({
        "benchmark": "frame", "date": time.strftime("%Y-%m-%d %H:%M"), "rows": args.rows,
        "peer_rows": args.peer_rows, "cells_per_row": 10, "runs": args.runs, "peer_runs": args.peer_runs,
        "verification": verified, "load_average": {"before": load[0], "after": load[1]},
        "python": sys.version, "platform": platform.platform(), "cpu": cpu_model(), "cores": os.cpu_count(),
        "versions": versions(DISTRIBUTIONS), "baseline": "to_excel",
        "targets": {f"{fast} vs {slow}": want for (fast, slow), want in TARGETS.items()},
        "results": results,
    }, indent=2))
    print(f"\nraw figures: {out}")
    failed = any("error" in r or not str(r.get("verified", "ok")).startswith("ok") for r in results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
