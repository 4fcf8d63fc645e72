#!/usr/bin/env python3
"""Summarises a callgrind profile of a streaming write: instructions per cell,
inclusive counts of the engine's phases and the costliest functions by self
count. Instruction counts do not depend on what else the machine runs, so they
compare builds where times on a busy machine cannot.

    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='...write_table(*' ...
    python3 bench/callgrind_phases.py callgrind.out --cells 500000
"""

from __future__ import annotations

import argparse
import re
import subprocess
import sys

# (label, pattern matched against the demangled function name); inclusive.
PHASES = [
    ("write call, whole (write_table / write_rows_json)", r"::(write_table|write_rows_json)\(_object"),
    ("  typed table: scalars to cells", r"convert_table_row"),
    ("  JSON chunk: copy + parse + schema read", r"JsonRowsReader::read\("),
    ("    simdjson structural pass (stage 1)", r"stage1|json_structural_indexer::index"),
    ("  str to UTF-8 (PyUnicode_AsUTF8AndSize)", r"^PyUnicode_AsUTF8AndSize$"),
    ("  row rendering (render_row)", r"render_row\("),
    ("    number text (write_number)", r"write_number\("),
    ("    XML escape (escape_xml, escape_xstring)", r"escape_(xml|xstring)\(|sorvo::\(anonymous namespace\)::escape<"),
    ("  date text to serial (wherever called)", r"date_text_serial\("),
    ("    currency value (pow)", r"^(__)?pow|currency_value"),
    ("finish, whole", r"::finish\(_object"),
    ("  zip: copy + crc into bytes", r"write_archive|ZipStoreWriter::write\("),
    ("    crc32", r"sorvo::crc32\("),
    ("  styles part", r"StyleRegistry::render\("),
]

LINE = re.compile(r"^\s*([\d,]+)\s+(?:\([\s\d.]+%\)\s+)?(?:\*\s+)?(.+?)\s*$")


def annotate(path: str, inclusive: bool) -> list[tuple[int, str]]:
    cmd = ["callgrind_annotate", f"--inclusive={'yes' if inclusive else 'no'}", "--threshold=100", path]
    text = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    out = []
    started = False
    for line in text.splitlines():
        if "file:function" in line:
            started = True
            continue
        if not started:
            continue
        m = LINE.match(line)
        if not m:
            continue
        count = int(m.group(1).replace(",", ""))
        name = m.group(2)
        name = re.sub(r"\s+\[[^\]]*\]$", "", name)  # object file
        name = name.split(":", 1)[1] if re.match(r"^[^:(]*(\?\?\?|\.\w+):", name) else name
        out.append((count, name))
    return out


def total_ir(path: str) -> int:
    text = subprocess.run(["callgrind_annotate", "--threshold=100", path], capture_output=True, text=True,
                          check=True).stdout
    m = re.search(r"^\s*([\d,]+)\s+(?:\([\s\d.]+%\)\s+)?PROGRAM TOTALS", text, re.M)
    return int(m.group(1).replace(",", "")) if m else 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", help="callgrind output file")
    ap.add_argument("--cells", type=int, required=True, help="cells written in the profiled run")
    ap.add_argument("--top", type=int, default=20, help="functions to list by self count (default 20)")
    args = ap.parse_args()

    total = total_ir(args.file)
    if not total:
        print("no instructions collected; were the toggle-collect names right?")
        return 1
    inclusive = annotate(args.file, True)
    own = annotate(args.file, False)
    print(f"{total:,} instructions collected, {total / args.cells:.0f} per cell\n")
    print("| phase (inclusive) | instructions per cell | share |")
    print("|---|---:|---:|")
    for label, pattern in PHASES:
        rx = re.compile(pattern)
        # A function can appear once per object file; callers of several
        # matching functions would double count, so take the largest match.
        hits = [c for c, name in inclusive if rx.search(name)]
        if hits:
            count = max(hits)
            print(f"| {label} | {count / args.cells:.1f} | {100 * count / total:.1f}% |")
    print(f"\n| function (self) | instructions per cell | share |")
    print("|---|---:|---:|")
    for count, name in own[:args.top]:
        short = name if len(name) <= 110 else name[:107] + "..."
        short = short.replace("|", "\\|")
        print(f"| `{short}` | {count / args.cells:.1f} | {100 * count / total:.1f}% |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
