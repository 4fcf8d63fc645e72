"""Reading benchmark: one 1,000,000-cell workbook (strings, numbers, dates;
deflated, written by XlsxWriter), read in the same run by
sorvo_xlsx.parse (JSON and CSV), python-calamine and openpyxl (read_only),
then our DEFLATE decoder against zlib on the same entries.

Usage: python3 bench/bench_read.py [--rows N] [--repeat K]
"""

import argparse
import datetime
import io
import json
import os
import platform
import sys
import struct
import time
import zipfile
import zlib

import sorvo_xlsx

COLUMNS = 10
TARGETS = {"parse to JSON vs calamine": 2.0, "parse to JSON vs openpyxl": 20.0, "our inflate vs zlib": 0.5}


def make_workbook(rows):
    import xlsxwriter

    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("Data")
    date_format = wb.add_format({"num_format": "yyyy-mm-dd"})
    stamp_format = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    start = datetime.datetime(2020, 1, 1, 8, 30)
    names = [f"customer {i:05d}" for i in range(5000)]
    for r in range(rows):
        ws.write_string(r, 0, names[r % 5000])
        ws.write_string(r, 1, f"order-{r:07d}")
        ws.write_number(r, 2, r * 1.5)
        ws.write_number(r, 3, r % 97)
        ws.write_number(r, 4, (r * 7919 % 100000) / 100)
        ws.write_datetime(r, 5, start + datetime.timedelta(days=r % 3650), date_format)
        ws.write_datetime(r, 6, start + datetime.timedelta(minutes=r * 17), stamp_format)
        ws.write_string(r, 7, ("north", "south", "east", "west")[r % 4])
        ws.write_number(r, 8, -r)
        ws.write_boolean(r, 9, r % 3 == 0)
    wb.close()
    return buf.getvalue()


def workbook_bytes(rows):
    path = os.path.join(os.path.dirname(__file__), "out", f"read_{rows * COLUMNS}_cells.xlsx")
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read()
    data = make_workbook(rows)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return data


def best_time(fn, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def read_calamine(data):
    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_filelike(io.BytesIO(data))
    return wb.get_sheet_by_index(0).to_python()


def read_openpyxl(data):
    import openpyxl

    wb = openpyxl.load_workbook(io.BytesIO(data), read_only=True)
    rows = [row for row in wb.worksheets[0].iter_rows(values_only=True)]
    wb.close()
    return rows


def deflated_entries(data):
    out = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            if info.compress_type == zipfile.ZIP_DEFLATED:
                n, e = struct.unpack_from("<HH", data, info.header_offset + 26)
                start = info.header_offset + 30 + n + e
                out.append(data[start : start + info.compress_size])
    return out


def save_figures(args, data, readers, inflate):
    """Raw figures to bench/out/read-*.json, in the shape bench/plot.py reads."""
    from importlib import metadata

    from bench_write import cpu_model

    def version(dist):
        try:
            return metadata.version(dist)
        except metadata.PackageNotFoundError:
            return None

    stamp = time.strftime("%Y%m%d-%H%M%S")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out", f"read-{stamp}.json")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        json.dump({
            "benchmark": "read", "date": time.strftime("%Y-%m-%d %H:%M"), "rows": args.rows,
            "cells": args.rows * COLUMNS, "workbook_bytes": len(data), "repeat": args.repeat,
            "python": sys.version, "platform": platform.platform(), "cpu": cpu_model(), "cores": os.cpu_count(),
            "versions": {d: version(d) for d in ("sorvo-xlsx", "python-calamine", "openpyxl")},
            "baseline": "openpyxl",
            "results": [{"reader": key, "label": label, "best_s": t} for key, label, t in readers],
            "inflate": inflate,
        }, f, indent=2)
    print(f"raw figures: {out}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000, help="rows of 10 cells (default 100000)")
    parser.add_argument("--repeat", type=int, default=5, help="runs of the fast readers; the best counts")
    args = parser.parse_args()

    data = workbook_bytes(args.rows)
    cells = args.rows * COLUMNS
    print(f"workbook: {cells:,} cells, {len(data) / 1e6:.1f} MB deflated (XlsxWriter)")

    t_json, out = best_time(lambda: sorvo_xlsx.parse(data), args.repeat)
    assert len(out) > cells
    t_csv, out = best_time(lambda: sorvo_xlsx.parse(data, "csv"), args.repeat)
    assert out.count("\n") == args.rows
    t_cal, rows = best_time(lambda: read_calamine(data), max(1, args.repeat // 2))
    assert len(rows) == args.rows
    t_opx, rows = best_time(lambda: read_openpyxl(data), 1)
    assert len(rows) == args.rows

    entries = deflated_entries(data)
    inflate = sorvo_xlsx._sorvo_xlsx._inflate_raw
    for e in entries:
        assert inflate(e) == zlib.decompress(e, -15)
    raw = sum(len(zlib.decompress(e, -15)) for e in entries)
    t_ours, _ = best_time(lambda: [inflate(e) for e in entries], args.repeat)
    t_zlib, _ = best_time(lambda: [zlib.decompress(e, -15) for e in entries], args.repeat)

    print()
    print(f"{'reader':<34}{'seconds':>9}{'cells/s':>14}{'vs parse json':>15}")
    for name, t in [("sorvo_xlsx.parse -> JSON", t_json), ("sorvo_xlsx.parse -> CSV", t_csv),
                    ("python-calamine to_python", t_cal), ("openpyxl read_only", t_opx)]:
        print(f"{name:<34}{t:>9.3f}{cells / t:>14,.0f}{t / t_json:>14.1f}x")
    print()
    print(f"{'DEFLATE on the same entries':<34}{'seconds':>9}{'MB/s out':>14}{'vs zlib':>15}")
    for name, t in [("sorvo inflate", t_ours), ("zlib.decompress", t_zlib)]:
        print(f"{name:<34}{t:>9.3f}{raw / t / 1e6:>14.0f}{t_zlib / t:>14.2f}x")
    print(f"({len(entries)} entries, {raw / 1e6:.1f} MB inflated)")

    save_figures(args, data, [("sorvo_json", "sorvo_xlsx.parse -> JSON", t_json),
                              ("sorvo_csv", "sorvo_xlsx.parse -> CSV", t_csv),
                              ("calamine", "python-calamine to_python", t_cal),
                              ("openpyxl", "openpyxl read_only", t_opx)],
                 {"sorvo_s": t_ours, "zlib_s": t_zlib, "entries": len(entries), "inflated_bytes": raw})

    ratios = {
        "parse to JSON vs calamine": t_cal / t_json,
        "parse to JSON vs openpyxl": t_opx / t_json,
        "our inflate vs zlib": t_zlib / t_ours,
    }
    print()
    for name, ratio in ratios.items():
        need = TARGETS[name]
        print(f"{name:<34}{ratio:>8.2f}x  (needs >= {need}x)  {'ok' if ratio >= need else 'BELOW TARGET'}")


if __name__ == "__main__":
    main()
