#!/usr/bin/env python3
"""Folds `perf script` call stacks of a write benchmark worker into engine phases.

Only samples inside the write call (the binding's entry function) and inside the
timed file write are counted. Each sample goes to the outermost phase on its
stack (below the entry), then to the innermost detail that matches, so the
figures answer "how long does each phase take, and what inside it".

    perf record -e cpu-clock -F 999 --call-graph dwarf,32768 -o perf.data -- \\
        python3 bench/bench_write.py --worker sorvo_json --runs 8 --path /tmp/x.xlsx
    perf script -i perf.data | python3 bench/perf_phases.py --entry py_write_from_json --runs 8

--entry may be given more than once (the streaming writer's calls: write_table
or write_rows_json, and finish); a sample counts when any entry is on its stack.
"""

from __future__ import annotations

import argparse
import collections
import re
import sys

# Outermost match wins: (phase, substrings of a frame's symbol).
PHASES = [
    ("typed table: Python scalars to cells", ["convert_table_row", "read_column_kinds"]),
    ("JSON chunk: copy + parse + schema read", ["JsonRowsReader::read"]),
    ("str to UTF-8 (PyUnicode_AsUTF8AndSize)", ["PyUnicode_AsUTF8AndSize"]),
    ("JSON text: parse + schema read", ["read_workbook_json"]),
    ("Python value: convert + schema read", ["SchemaReader<sorvo::py::PyValueSource>"]),
    ("validation", ["validate_workbook"]),
    ("sheet head + tail", ["render_sheet_head", "render_sheet_tail"]),
    ("row rendering", ["render_sheet", "render_row"]),
    ("styles part", ["StyleRegistry::render"]),
    ("package parts", ["PackageWriter::build"]),
    ("zip + crc + copy into bytes", ["emit_package", "write_archive", "ZipStoreWriter"]),
    ("file write (timed, outside the engine)", ["ksys_write", "_io_FileIO_write"]),
]

# Kernel work, matched anywhere on the stack before the details below.
KERNEL = [
    ("page faults (first touch of new memory)", ["asm_exc_page_fault", "exc_page_fault"]),
    ("munmap of large blocks", ["__x64_sys_munmap", "__vm_munmap", "unmap_page_range"]),
    ("mremap (realloc of large blocks)", ["__x64_sys_mremap", "mremap"]),
]

# Innermost match wins: what the time inside a phase was spent on.
DETAILS = [
    ("simdjson stage 1 (structural index)", ["stage1"]),
    ("simdjson string unescape", ["unescape", "parse_string"]),
    ("simdjson padded copy of the text", ["padded_string"]),
    ("simdjson tokens / values", ["simdjson::"]),
    ("Cell vector growth (realloc + relocate)", ["_M_realloc_insert", "_S_relocate"]),
    ("text pool append", ["CellStore::set_text", "store_text"]),
    ("format interning (key encode + hash)", ["CellStore::add_", "intern<", "KeyEncoder"]),
    ("Python C API (dict/list/long/float)", ["PyDict_", "PyList_", "PyLong_", "PyFloat_", "PyUnicode_", "PyTuple_",
                                             "PyNumber_", "PyObject_GetItem", "PyBool_"]),
    ("Python reference counting", ["Py_DecRef", "Py_IncRef", "_Py_Dealloc"]),
    ("number text (to_chars / integer path)", ["write_number", "to_chars", "__to_chars", "write_uint"]),
    ("date text to serial", ["date_text_serial", "parse_i64", "from_chars"]),
    ("XML escape of strings", ["escape_xml", "escape_xstring", "::escape<"]),
    ("currency value (pow + divide)", ["currency_value", "__pow", "pow"]),
    ("format memo / style index", ["memo_matches", "memo_store", "plain_format", "format_of"]),
    ("crc32", ["crc32"]),
    ("memcpy / memmove", ["memcpy", "memmove"]),
    ("malloc / free", ["malloc", "_int_free", "__libc_free", "cfree", "realloc", "operator new", "operator delete"]),
]

FRAME = re.compile(r"^\s*[0-9a-f]+ (.+?)(?:\+0x[0-9a-f]+)? \((?:inlined|.*)\)$")


def samples(lines):
    """Yields (period_ns, [symbol, ...] leaf first) per sample."""
    period, frames = None, []
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if period is not None:
                yield period, frames
            period, frames = None, []
            continue
        if period is None and not line.startswith((" ", "\t")):
            m = re.search(r"\s(\d+)\s+cpu-clock", line)
            period = int(m.group(1)) if m else 1_000_000
            continue
        m = FRAME.match(line)
        if m:
            frames.append(m.group(1))
    if period is not None:
        yield period, frames


def first(names, table, outermost):
    seq = list(reversed(names)) if outermost else names
    for sym in seq:
        for label, keys in table:
            if any(k in sym for k in keys):
                return label
    return None


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?", help="perf script output (default: stdin)")
    ap.add_argument("--entry", required=True, action="append",
                    help="binding entry symbol, e.g. py_write_from_json or py_write; may be repeated")
    ap.add_argument("--runs", type=int, default=1, help="timed runs recorded, to give ms per run")
    args = ap.parse_args()
    src = open(args.file) if args.file else sys.stdin
    entry = re.compile(r"(^|::)(?:" + "|".join(map(re.escape, args.entry)) + r")($|\(|::)")

    phases = collections.Counter()
    details = collections.defaultdict(collections.Counter)
    total = 0
    for period, frames in samples(src):
        idx = next((i for i, f in enumerate(frames) if entry.search(f)), None)
        if idx is not None:
            below = frames[:idx]
        else:
            below = frames
            if first(below, PHASES[-1:], True) is None:
                continue  # neither in the write call nor in the timed file write
        phase = first(below, PHASES, True) or "other in the write call (moves, frees, glue)"
        detail = first(below, KERNEL, False) or first(below, DETAILS, False) or "own code"
        ms = period / 1e6
        phases[phase] += ms
        details[phase][detail] += ms
        total += ms

    if not total:
        print("no samples matched; is the entry symbol right and the binary built with symbols?")
        return 1
    print(f"{total / args.runs:.1f} ms per run sampled in the write call and file write ({args.runs} runs)\n")
    print("| phase / detail | ms per run | share |")
    print("|---|---:|---:|")
    for phase, ms in phases.most_common():
        print(f"| **{phase}** | **{ms / args.runs:.1f}** | **{100 * ms / total:.1f}%** |")
        for detail, dms in details[phase].most_common():
            if 100 * dms / total >= 0.5:
                print(f"| &nbsp;&nbsp;{detail} | {dms / args.runs:.1f} | {100 * dms / total:.1f}% |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
