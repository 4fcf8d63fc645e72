"""DataFrame benchmark: one 1,000,000-cell workbook (bench_read.py's: strings, numbers,
dates, booleans; deflated, written by XlsxWriter) read into Arrow in the same run by
sorvo_xlsx.parse_arrow (taken by pyarrow and by polars), fastexcel
(load_sheet(...).to_arrow()) and python-calamine (to_python), every reader taking all
rows as data. Values are compared before timing. Rounds interleave the readers; each
reader's best wall time and best CPU time (all threads of the process) count, and the
targets are checked on both: on a shared machine the CPU time is the steadier figure.

Usage: python3 bench/bench_parse_arrow.py [--rows N] [--repeat K]
"""

import argparse
import json
import os
import platform
import sys
import time

import pyarrow as pa

import sorvo_xlsx
from bench_read import COLUMNS, read_calamine, workbook_bytes

TARGETS = {"parse_arrow vs fastexcel to_arrow": 2.0, "parse_arrow vs calamine to_python": 3.0}


def read_sorvo(data):
    return pa.table(sorvo_xlsx.parse_arrow(data, header=False))


def read_sorvo_polars(data):
    import polars as pl

    return pl.DataFrame(sorvo_xlsx.parse_arrow(data, header=False))


def read_fastexcel(data):
    import fastexcel

    return fastexcel.read_excel(data).load_sheet(0, header_row=None).to_arrow()


def same_values(ours, theirs, rows):
    """Our table holds what fastexcel reads: numbers as floats, dates as timestamps."""
    assert ours.num_rows == theirs.num_rows == rows and ours.num_columns == theirs.num_columns == COLUMNS
    for i in range(COLUMNS):
        a = ours.column(i).combine_chunks()
        b = theirs.column(i)
        if isinstance(b, pa.ChunkedArray):
            b = b.combine_chunks()
        if pa.types.is_date32(a.type):
            a = a.cast(pa.timestamp("ms"))
        if pa.types.is_integer(a.type):
            a = a.cast(pa.float64())
        assert a.cast(b.type).equals(b), (i, a.type, b.type)


def save_figures(args, data, readers):
    """Raw figures to bench/out/arrow-*.json, in the shape bench/plot.py reads."""
    from bench_write import cpu_model
    from importlib import metadata

    def version(dist):
        try:
            return metadata.version(dist)
        except metadata.PackageNotFoundError:
            return None

    stamp = time.strftime("%Y%m%d-%H%M%S")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out", f"arrow-{stamp}.json")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        json.dump({
            "benchmark": "arrow", "date": time.strftime("%Y-%m-%d %H:%M"), "rows": args.rows,
            "cells": args.rows * COLUMNS, "workbook_bytes": len(data), "repeat": args.repeat,
            "python": sys.version, "platform": platform.platform(), "cpu": cpu_model(), "cores": os.cpu_count(),
            "versions": {d: version(d) for d in ("sorvo-xlsx", "fastexcel", "python-calamine", "pyarrow", "polars")},
            "baseline": "calamine",
            "results": [{"reader": key, "label": label, "best_s": t, "best_cpu_s": c} for key, label, t, c in readers],
        }, f, indent=2)
    print(f"raw figures: {out}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000, help="rows of 10 cells (default 100000)")
    parser.add_argument("--repeat", type=int, default=5, help="runs of each reader; the best counts")
    args = parser.parse_args()

    data = workbook_bytes(args.rows)
    cells = args.rows * COLUMNS
    print(f"workbook: {cells:,} cells, {len(data) / 1e6:.1f} MB deflated (XlsxWriter)")

    ours = read_sorvo(data)
    print("types:", ", ".join(str(t) for t in ours.schema.types))
    same_values(ours, read_fastexcel(data), args.rows)
    assert read_sorvo_polars(data).height == args.rows
    assert len(read_calamine(data)) == args.rows
    del ours

    readers = [
        ("sorvo_arrow", "sorvo_xlsx.parse_arrow -> pyarrow", read_sorvo),
        ("sorvo_polars", "sorvo_xlsx.parse_arrow -> polars", read_sorvo_polars),
        ("fastexcel", "fastexcel to_arrow", read_fastexcel),
        ("calamine", "python-calamine to_python", read_calamine),
    ]
    # Rounds interleave the readers, so that a busy machine weighs on all alike.
    wall = {key: float("inf") for key, _, _ in readers}
    cpu = dict(wall)
    for _ in range(args.repeat):
        for key, _, fn in readers:
            t0, c0 = time.perf_counter(), time.process_time()
            result = fn(data)
            t1, c1 = time.perf_counter(), time.process_time()
            wall[key] = min(wall[key], t1 - t0)
            cpu[key] = min(cpu[key], c1 - c0)
            del result

    print()
    print(f"{'reader':<38}{'wall (s)':>9}{'cpu (s)':>9}{'cells/s':>14}{'vs calamine':>13}")
    for key, label, _ in readers:
        print(f"{label:<38}{wall[key]:>9.3f}{cpu[key]:>9.3f}{cells / wall[key]:>14,.0f}"
              f"{wall['calamine'] / wall[key]:>12.1f}x")
    save_figures(args, data, [(key, label, wall[key], cpu[key]) for key, label, _ in readers])

    print()
    for name, peer in (("parse_arrow vs fastexcel to_arrow", "fastexcel"),
                       ("parse_arrow vs calamine to_python", "calamine")):
        need = TARGETS[name]
        for clock, best in (("wall", wall), ("cpu", cpu)):
            ratio = best[peer] / best["sorvo_arrow"]
            print(f"{name + ', ' + clock:<44}{ratio:>7.2f}x  (needs >= {need}x)  "
                  f"{'ok' if ratio >= need else 'BELOW TARGET'}")


if __name__ == "__main__":
    main()
