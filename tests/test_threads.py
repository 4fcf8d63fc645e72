"""The interpreter stays responsive: engine work lets other threads run, Ctrl-C stops long calls,
and a streaming writer admits one call at a time."""

import itertools
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import sorvo_xlsx as sx
from sorvo_xlsx import SorvoXlsxError, WorkbookWriter

ROWS = 30_000
EUR = {"code": "EUR"}
COLUMNS = [{"type": "string"}, {"type": "number"}, {"type": "date"}, {"type": "currency", "currency": EUR},
           {"type": "percent"}]


def table(n=ROWS):
    return [(f"customer {i % 977}", i * 1.5, "2024-03-15", 1999 + i, (i % 100) / 100) for i in range(n)]


def row_dicts(n=ROWS):
    return [{"cells": [{"type": "string", "value": s}, {"type": "number", "value": x},
                       {"type": "date", "value": d}, {"type": "currency", "value": c, "currency": EUR},
                       {"type": "percent", "value": p}]} for s, x, d, c, p in table(n)]


@pytest.fixture(scope="module")
def inputs():
    rows = row_dicts()
    workbook = {"sheets": [{"name": "Data", "rows": rows}]}
    text = json.dumps(workbook)
    return {"rows": rows, "workbook": workbook, "text": text, "chunk": json.dumps(rows),
            "table": table(), "package": sx.write_from_json(text)}


def streamed(columns=None, chunk=None, rows=None, opts=None):
    w = WorkbookWriter(opts=opts)
    w.start_sheet({"name": "Data"})
    if chunk is not None:
        w.write_rows_json(chunk)
    if rows is not None:
        w.write_table(columns, rows)
    return w


def stalled_share(call):
    """The longest stretch of `call()` in which a thread sleeping 1 ms in a loop could not run,
    as a share of the call's time (about 1 when the call holds the lock throughout)."""
    beats = []
    stop = threading.Event()

    def beat():
        while not stop.is_set():
            beats.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=beat)
    t.start()
    try:
        while not beats:
            time.sleep(0.001)
        t0 = time.perf_counter()
        call()
        t1 = time.perf_counter()
    finally:
        stop.set()
        t.join()
    marks = [t0, *(b for b in beats if t0 < b < t1), t1]
    return max(b - a for a, b in zip(marks, marks[1:])) / (t1 - t0)


LONG_TEXT_ROWS = {"rows": [{"cells": [{"type": "string", "value": "<&>" * 30_000}]}] * 300}

# Calls (made anew for each try) whose engine work touches no Python object: reading
# bytes or JSON text, rendering, packaging, encrypting (the key derivation alone takes
# a while). write_rows reads its Python input with the lock held: long texts make the
# rendering the larger part. Reading Python values hands the lock over now and then.
ENGINE_CALLS = {
    "write of Python values": lambda i: lambda: sx.write(i["workbook"]),
    "parse": lambda i: lambda: sx.parse(i["package"]),
    "parse to csv": lambda i: lambda: sx.parse(i["package"], "csv"),
    "write_from_json text": lambda i: lambda: sx.write_from_json(i["text"]),
    "write_rows": lambda i: lambda: sx.write_rows(LONG_TEXT_ROWS),
    "write with a password": lambda i: lambda: sx.write({"sheets": [{"name": "S"}]}, {"password": "pw"}),
    "write_rows_json": lambda i: lambda: streamed(chunk=i["chunk"]),
    "write_table": lambda i: lambda: streamed(COLUMNS, rows=i["table"]),
    "finish with a password": lambda i: streamed(chunk=i["chunk"], opts={"password": "pw"}).finish,
}


@pytest.mark.parametrize("name", ENGINE_CALLS)
def test_other_threads_run_during_engine_work(inputs, name):
    # Held for the whole call, the lock would stall the other thread throughout;
    # the best of three tries leaves room for a busy machine.
    assert min(stalled_share(ENGINE_CALLS[name](inputs)) for _ in range(3)) < 0.5


def test_threads_writing_and_parsing_at_once_give_the_lone_results(inputs):
    jobs = {
        "text": lambda: sx.write_from_json(inputs["text"]),
        "value": lambda: sx.write(inputs["workbook"]),
        "chunk": lambda: streamed(chunk=inputs["chunk"]).finish()[0],
        "table": lambda: streamed(COLUMNS, rows=inputs["table"]).finish()[0],
        "parse": lambda: sx.parse(inputs["package"], "csv"),
    }
    expected = {name: job() for name, job in jobs.items()}
    results = {}

    def run(name, k):
        results[name, k] = jobs[name]()

    threads = [threading.Thread(target=run, args=(name, k)) for name in jobs for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {(name, k): expected[name] for name in jobs for k in range(2)}
    assert expected["chunk"] == expected["table"] == expected["text"] == expected["value"]


def test_a_writer_busy_without_the_lock_refuses_a_second_call(inputs):
    w = streamed()
    done = threading.Event()
    errors = []

    def feed():
        try:
            for _ in range(3):
                w.write_rows_json(inputs["chunk"])
        except BaseException as e:  # reported below
            errors.append(e)
        finally:
            done.set()

    t = threading.Thread(target=feed)
    t.start()
    seen = set()
    while not done.is_set():
        # Free: the row is refused by the schema. Busy: refused before it is looked at.
        try:
            w.write_row(5)
        except RuntimeError as e:
            seen.add(str(e))
        except SorvoXlsxError as e:
            seen.add(e.code)
        time.sleep(0.0005)
    t.join()
    assert not errors
    assert "Already borrowed" in seen
    # Nothing of the refused calls reached the writer.
    assert w.finish()[0] == sx.write({"sheets": [{"name": "Data", "rows": inputs["rows"] * 3}]})


# -- Ctrl-C -------------------------------------------------------------------

PRELUDE = textwrap.dedent("""
    import collections.abc, itertools, json, sys
    import sorvo_xlsx as sx

    # Rows that say, once the call is under way, that the signal may come: the
    # print is the last Python code they run, and the rows after them run none,
    # so that only the library can look for the signal.
    class ReadyRow:
        def __init__(self, values):
            self.values = values
        def __getitem__(self, i):
            if i == len(self.values) - 1:
                print("ready", flush=True)
            return self.values[i]

    class ReadyMapping(collections.abc.Mapping):
        def __init__(self, d):
            self.d = d
        def __getitem__(self, key):
            return self.d[key]
        def __iter__(self):
            return iter(self.d)
        def __len__(self):
            return len(self.d)
        def items(self):
            items = list(self.d.items())
            print("ready", flush=True)
            return items

    def report(**fields):
        print(json.dumps(fields), flush=True)
""")


def interrupted_child(body):
    """Runs PRELUDE + body in a child, sends it SIGINT once it prints "ready"; returns its JSON report."""
    proc = subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "ready\n", proc.stderr.read()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=300)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 0, err
    return json.loads(out.strip().splitlines()[-1])


N_TABLE = 1_000_000


def test_sigint_stops_write_table_and_the_writer_stays_usable():
    report = interrupted_child(f"""
        w = sx.WorkbookWriter()
        w.start_sheet({{"name": "S"}})
        columns = [{{"type": "number"}}, {{"type": "string"}}, {{"type": "number"}}, {{"type": "boolean"}}] * 2
        row = (1.5, "text", 7, True) * 2
        rows = itertools.chain([ReadyRow(row)], itertools.repeat(row, {N_TABLE}))
        try:
            w.write_table(columns, rows)
            interrupted = False
        except KeyboardInterrupt:
            interrupted = True
        w.write_table(columns, [(2.5, "after", 8, False) * 2])
        data, _ = w.finish()
        got = json.loads(sx.parse(data))["sheets"][0]["rows"]
        report(interrupted=interrupted, rows=len(got), last=got[-1])
    """)
    assert report["interrupted"]
    assert report["rows"] < N_TABLE  # stopped part-way, not after the whole table
    assert report["last"] == [2.5, "after", 8, False] * 2


def test_sigint_stops_reading_python_values():
    # The last row cannot be converted: a read that gets that far fails with
    # SorvoXlsxError, and a signal handled only afterwards carries it as context.
    report = interrupted_child("""
        row = {"cells": [{"type": "number", "value": 1.5}, {"type": "string", "value": "text"}] * 3}
        rows = [ReadyMapping(row), *itertools.repeat(row, 1_000_000), b"not a row"]
        try:
            sx.write({"sheets": [{"name": "S", "rows": rows}]})
            outcome = "returned"
        except KeyboardInterrupt as e:
            outcome = "after the last row" if isinstance(e.__context__, sx.SorvoXlsxError) else "interrupted"
        except sx.SorvoXlsxError:
            outcome = "read to the end"
        report(outcome=outcome)
    """)
    assert report == {"outcome": "interrupted"}


def test_sigint_during_a_json_chunk_keeps_the_writer_usable():
    # A second thread sees the writer busy only while the chunk is read without the
    # lock: it then tells the parent to send the signal.
    report = interrupted_child("""
        import threading, time
        row = json.dumps({"cells": [{"type": "number", "value": 1.5}, {"type": "string", "value": "text"}]})
        chunk = "[" + ",".join([row] * 300_000) + "]"
        w = sx.WorkbookWriter()
        w.start_sheet({"name": "S"})
        over = threading.Event()

        def watch():
            while not over.is_set():
                try:
                    w.write_row(5)
                except RuntimeError:
                    print("ready", flush=True)
                    return
                except sx.SorvoXlsxError:
                    time.sleep(0.0001)

        watcher = threading.Thread(target=watch)
        watcher.start()
        returned = False
        try:
            w.write_rows_json(chunk)
            returned = True
        except KeyboardInterrupt:
            pass
        over.set()
        watcher.join()
        w.write_rows_json(json.dumps([{"cells": [{"type": "string", "value": "after"}]}]))
        data, _ = w.finish()
        report(returned=returned, last=sx.parse(data, "csv").splitlines()[-1])
    """)
    assert report == {"returned": False, "last": "after"}
