#!/usr/bin/env python3
"""Hostile inputs to parse(): small files that ask for a great deal of memory
or time. Each case is generated here, written to a scratch file and read by
a fresh child process (`parse`, plain and typed JSON) under an address-space
cap; the table shows what the call did (its result, error or the signal that
ended the process), the child's peak RSS and its wall time.

The cases: an entry nobody reads that inflates to 2 GiB (2 MB file); 4,000
entries of 2 MiB of zeros (8.6 MB); 20,000 rows of one cell at column XFD
(1.9 KB deflated, 0.48 MB stored); one 1 MiB shared string in 20,000 cells;
5,000 sheets naming one worksheet part; a 1 MiB number-format code used by
10,000 cell formats; 30,000 entries and 300,000 sheets.

Run it against another build by putting that build first on PYTHONPATH; pass
limits as JSON to see a case past a limit (--limits '{"inflate_ratio": null}').

Usage: python3 bench/bench_hostile.py [--cap-gib G] [--cases a,b] [--limits JSON] [--timeout S]
"""

import argparse
import io
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def parts(sheet_rows, sheets=1, strings=None):
    tags = "".join(f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rId1"/>' for i in range(sheets))
    out = {
        "xl/workbook.xml": f"<workbook {NS}><sheets>{tags}</sheets></workbook>",
        "xl/_rels/workbook.xml.rels": '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": f"<worksheet {NS}><sheetData>{sheet_rows}</sheetData></worksheet>",
    }
    if strings is not None:
        out["xl/sharedStrings.xml"] = f"<sst {NS}>" + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>"
    return {k: v.encode() for k, v in out.items()}


def package(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return buf.getvalue()


def with_raw_entries(data, entries):
    """`data` with deflated entries appended as given: (name, payload, crc, size)."""
    count, cd_size, cd_offset = struct.unpack_from("<HII", data, len(data) - 12)
    body = bytearray(data[:cd_offset])
    central = bytearray(data[cd_offset:cd_offset + cd_size])
    for name, payload, crc, size in entries:
        n = name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(payload), size, len(n), 0) + n
        body += payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(payload), size,
                               len(n), 0, 0, 0, 0, 0, offset) + n
    total = count + len(entries)
    return bytes(body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, total, total, len(central), len(body), 0))


def zeros(size, chunk=64 << 20):
    chunk = min(chunk, size)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = c.compress(bytes(chunk)) + c.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(size // chunk):
        crc = zlib.crc32(bytes(chunk), crc)
    return piece * (size // chunk) + b"\x03\x00", crc


ONE_ROW = '<row><c t="inlineStr"><is><t>ok</t></is></c></row>'


def unreferenced_2gib():
    payload, crc = zeros(2 << 30)
    return with_raw_entries(package(parts(ONE_ROW)), [("docProps/unused.bin", payload, crc, 0)])


def zero_entries_4000():
    payload, crc = zeros(2 << 20)
    return with_raw_entries(package(parts(ONE_ROW)), [(f"x/{i}.bin", payload, crc, 2 << 20) for i in range(4000)])


def xfd_rows(method):
    return package(parts('<row><c r="XFD1"/></row>' * 20_000), method)


def shared_string():
    r = random.Random(5)
    text = "".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(1 << 20))
    return package(parts("<row>" + '<c t="s"><v>0</v></c>' * 20_000 + "</row>", strings=[text]))


def sheets_on_one_part():
    row = "<row>" + "".join(f"<c><v>{c}</v></c>" for c in range(20)) + "</row>"
    return package(parts(row * 1000, sheets=5000))


def long_format_code():
    entries = parts('<row><c s="1"><v>1</v></c></row>')
    entries["xl/styles.xml"] = (f'<styleSheet {NS}><numFmts><numFmt numFmtId="164" formatCode="{"0" * (1 << 20)}"/>'
                                "</numFmts><cellXfs>" + '<xf numFmtId="164"/>' * 10_000 + "</cellXfs></styleSheet>").encode()
    return package(entries, zipfile.ZIP_STORED)


def entries_and_sheets():
    tags = "".join(f'<sheet name="S{i}" r:id="r{i % 100}"/>' for i in range(300_000))
    rels = "".join(f'<Relationship Id="r{i}" Target="worksheets/missing{i}.xml"/>' for i in range(100))
    entries = {"xl/workbook.xml": f"<workbook {NS}><sheets>{tags}</sheets></workbook>".encode(),
               "xl/_rels/workbook.xml.rels": f"<Relationships>{rels}</Relationships>".encode()}
    entries.update({f"e/{i}": b"" for i in range(30_000)})
    return package(entries)


CASES = {
    "unreferenced 2 GiB entry": unreferenced_2gib,
    "4000 entries of 2 MiB zeros": zero_entries_4000,
    "XFD rows (deflated)": lambda: xfd_rows(zipfile.ZIP_DEFLATED),
    "XFD rows (stored)": lambda: xfd_rows(zipfile.ZIP_STORED),
    "1 MiB shared string x 20000": shared_string,
    "5000 sheets on one part": sheets_on_one_part,
    "1 MiB format code x 10000 xf": long_format_code,
    "30000 entries and 300000 sheets": entries_and_sheets,
}

CHILD = r"""
import json, resource, sys, time
data = open(sys.argv[1], "rb").read()
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]), resource.RLIM_INFINITY))
import sorvo_xlsx
kwargs = {"typed": sys.argv[3] == "typed"}
limits = json.loads(sys.argv[4])
if limits is not None:
    kwargs["limits"] = limits
start = time.perf_counter()
try:
    out = sorvo_xlsx.parse(data, **kwargs)
    result = f"{len(out):,} chars"
except sorvo_xlsx.SorvoXlsxError as e:
    result = f"{e.code}: {e.message}"
except MemoryError:
    result = "MemoryError"
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(json.dumps({"result": result, "seconds": time.perf_counter() - start, "peak_mib": peak / 1024}))
"""


def run_case(path, cap, typed, limits, timeout):
    start = time.perf_counter()
    try:
        child = subprocess.run([sys.executable, "-c", CHILD, path, str(cap), typed, limits],
                               capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"result": f"still running after {timeout} s", "seconds": timeout, "peak_mib": float("nan")}
    if child.returncode != 0:
        signal = -child.returncode if child.returncode < 0 else None
        return {"result": f"process ended by signal {signal}" if signal else f"exit {child.returncode}",
                "seconds": time.perf_counter() - start, "peak_mib": float("nan")}
    return json.loads(child.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cap-gib", type=float, default=4.0, help="address-space cap of each child (default 4 GiB)")
    ap.add_argument("--cases", default=",".join(CASES), help="comma-separated case names (default: all)")
    ap.add_argument("--limits", default="null", help="the limits argument as JSON (default: none given)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds before a child is given up (default 600)")
    args = ap.parse_args()
    import sorvo_xlsx

    cap = int(args.cap_gib * (1 << 30))
    print(f"sorvo_xlsx from {os.path.dirname(sorvo_xlsx.__file__)}; address space capped at {args.cap_gib:g} GiB; "
          f"limits={args.limits}\n")
    print("| case | file | JSON | result | peak RSS (MiB) | time (s) |")
    print("|---|---:|---|---|---:|---:|")
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "case.xlsx")
        for name in args.cases.split(","):
            data = CASES[name]()
            with open(path, "wb") as f:
                f.write(data)
            for typed in ("plain", "typed"):
                r = run_case(path, cap, typed, args.limits, args.timeout)
                result = r["result"] if len(r["result"]) < 90 else r["result"][:87] + "..."
                print(f"| {name} | {len(data) / 1e6:.2f} MB | {typed} | {result} | {r['peak_mib']:.0f} | "
                      f"{r['seconds']:.2f} |", flush=True)


if __name__ == "__main__":
    main()
