"""Threads: N threads each doing one job against one thread doing the N jobs in turn.

Each job is one call of the library on inputs built before timing:

- write_from_json: a JSON text of R rows x 10 typed cells to .xlsx bytes;
- write: the same workbook as Python values (read with the interpreter lock held,
  rendered rows and package without it);
- write_rows_json: a streaming writer fed the same rows as 10,000-row JSON chunks, then finish;
- write_table: a streaming writer fed the rows as scalar tuples, then finish;
- parse: the package of the first job back to JSON text;
- encrypt: write_from_json of a one-cell workbook with a password (key derivation);
- sha256 (calibration): hashlib hashing 1 MiB blocks, which releases the lock: the
  speed-up the machine allows two threads at the time of the run.

For every job it prints the best wall time of one thread doing N jobs and of N threads
doing one job each, and the ratio (2.0 is perfect on 2 cores), with the process CPU time
over the wall time of that threaded run (how many cores the threads kept busy at once,
a figure that holds better than the ratio on a machine shared with other work). Every output is checked
against the output of a lone call (encrypted packages: their compound-file signature and
size). A heartbeat thread that sleeps 1 ms in a loop reports its longest gap during the
lone call: how long the interpreter stood still.

    python3 bench/bench_threads.py                  # --threads 2 --rows 100000 --repeat 3
    python3 bench/bench_threads.py --threads 4 --jobs parse,write_from_json
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import platform
import threading
import time

import sorvo_xlsx

OLE_MAGIC = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
EUR = {"code": "EUR"}
COLUMN_TYPES = [
    {"type": "string"},
    {"type": "string"},
    {"type": "number", "format": {"decimals": 2}},
    {"type": "number"},
    {"type": "number"},
    {"type": "boolean"},
    {"type": "date"},
    {"type": "currency", "currency": EUR},
    {"type": "currency", "currency": EUR},
    {"type": "percent", "decimals": 1},
]


def table_rows(n: int) -> list[tuple]:
    return [
        (f"customer {i % 5000:05d}", f"order-{i:07d}", i * 1.5, i % 97, -i, i % 3 == 0,
         f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}", 1999 + i, -i * 7, (i % 100) / 100)
        for i in range(n)
    ]


def row_dict(values: tuple) -> dict:
    kinds = ("string", "string", "number", "number", "number", "boolean", "date", "currency", "currency", "percent")
    cells = []
    for kind, column_type, value in zip(kinds, COLUMN_TYPES, values):
        c = {"type": kind, "value": value}
        if kind == "currency":
            c["currency"] = EUR
        elif "format" in column_type:
            c["format"] = column_type["format"]
        elif kind == "percent":
            c["decimals"] = column_type["decimals"]
        cells.append(c)
    return {"cells": cells}


class Inputs:
    def __init__(self, rows: int, chunk: int) -> None:
        self.table = table_rows(rows)
        self.row_dicts = [row_dict(r) for r in self.table]
        self.workbook = {"sheets": [{"name": "Data", "rows": self.row_dicts}]}
        self.text = json.dumps(self.workbook)
        self.chunks = [json.dumps(self.row_dicts[i:i + chunk]) for i in range(0, rows, chunk)]
        self.package = sorvo_xlsx.write_from_json(self.text)
        self.block = b"x" * (1 << 20)
        self.small = json.dumps({"sheets": [{"name": "S", "rows": [{"cells": [{"type": "number", "value": 1}]}]}]})


def jobs(inputs: Inputs) -> dict:
    def write_rows_json():
        w = sorvo_xlsx.WorkbookWriter()
        w.start_sheet({"name": "Data"})
        for chunk in inputs.chunks:
            w.write_rows_json(chunk)
        return w.finish()[0]

    def write_table():
        w = sorvo_xlsx.WorkbookWriter()
        w.start_sheet({"name": "Data"})
        w.write_table(COLUMN_TYPES, inputs.table)
        return w.finish()[0]

    return {
        "write_from_json": lambda: sorvo_xlsx.write_from_json(inputs.text),
        "write": lambda: sorvo_xlsx.write(inputs.workbook),
        "write_rows_json": write_rows_json,
        "write_table": write_table,
        "parse": lambda: sorvo_xlsx.parse(inputs.package),
        "encrypt": lambda: sorvo_xlsx.write_from_json(inputs.small, {"password": "benchmark"}),
        "sha256": lambda: [hashlib.sha256(inputs.block).digest() for _ in range(200)],
    }


def same(a, b) -> bool:
    if isinstance(a, bytes) and a.startswith(OLE_MAGIC):
        return b.startswith(OLE_MAGIC) and len(a) == len(b)
    return a == b


def sequential(job, n: int) -> tuple[float, list]:
    t0 = time.perf_counter()
    out = [job() for _ in range(n)]
    return time.perf_counter() - t0, out


def threaded(job, n: int) -> tuple[float, float, list]:
    out: list = [None] * n
    errors: list[BaseException] = []
    start = threading.Barrier(n + 1)

    def run(k: int) -> None:
        start.wait()
        try:
            out[k] = job()
        except BaseException as e:  # reported after the join
            errors.append(e)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(n)]
    for t in threads:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    c0 = time.process_time()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - t0
    cpu = time.process_time() - c0
    if errors:
        raise errors[0]
    return elapsed, cpu, out


def heartbeat_gap(job) -> tuple[float, float]:
    """(longest gap between heartbeats during one call, the call's time), in seconds."""
    beats: list[float] = []
    stop = threading.Event()

    def beat() -> None:
        while not stop.is_set():
            beats.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=beat)
    t.start()
    time.sleep(0.02)
    t0 = time.perf_counter()
    job()
    t1 = time.perf_counter()
    time.sleep(0.02)
    stop.set()
    t.join()
    inside = [b for b in beats if b <= t1 + 0.02]
    gaps = [b - a for a, b in zip(inside, inside[1:]) if b > t0]
    return (max(gaps) if gaps else t1 - t0), t1 - t0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--chunk", type=int, default=10_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--jobs", default="", help="comma-separated job names (default: all)")
    args = ap.parse_args()

    inputs = Inputs(args.rows, args.chunk)
    table = jobs(inputs)
    names = [n for n in args.jobs.split(",") if n] or list(table)
    n = args.threads
    print(f"{platform.python_implementation()} {platform.python_version()}, {os.cpu_count()} CPUs, "
          f"load {os.getloadavg()[0]:.2f}; {args.rows:,} rows x 10 cells; {n} threads; best of {args.repeat}")
    print()
    print(f"| job | 1 thread x {n} jobs (s) | {n} threads x 1 job (s) | speed-up | CPU/wall of the threads "
          "| heartbeat gap (ms) | call (ms) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    failed = False
    for name in names:
        job = table[name]
        reference = job()
        seq = par = float("inf")
        busy = 0.0
        for _ in range(args.repeat):
            t, outs = sequential(job, n)
            failed |= not all(same(reference, o) for o in outs)
            seq = min(seq, t)
            t, cpu, outs = threaded(job, n)
            failed |= not all(same(reference, o) for o in outs)
            if t < par:
                par, busy = t, cpu / t
        gap, call = min((heartbeat_gap(job) for _ in range(args.repeat)), key=lambda g: g[0])
        print(f"| {name} | {seq:.3f} | {par:.3f} | {seq / par:.2f}x | {busy:.2f} | {gap * 1e3:.1f} | {call * 1e3:.0f} |",
              flush=True)
    if failed:
        print("\nFAILED: an output of a threaded run differs from a lone call's")
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
