"""parse() does bounded work for any input: limits on inflation and output,
CRC-32 checks, and memory exhaustion reported instead of ending the process.

Inputs built to exhaust memory run in a child process under an address-space
cap (RLIMIT_AS), which reports what parse() raised and its peak RSS; the
child must exit normally."""

import io
import json
import os
import struct
import subprocess
import sys
import textwrap
import zipfile
import zlib

import pytest

import sorvo_xlsx
from sorvo_xlsx import SorvoXlsxError, parse

NS = (
    'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
)
GiB = 1 << 30
MiB = 1 << 20
ZIP_FAULT = "malformed OPC zip container"
OUTPUT_LIMIT = 'the output would exceed {} bytes; raise limits["output_size"] to produce it'
ENTRY_RATIO = 'entry "{}" inflates to more than {} times its compressed size; raise limits["inflate_ratio"] to read it'
PACKAGE_RATIO = 'the entries inflate to more than {} times the size of the file; raise limits["inflate_ratio"] to read it'
INFLATED_SIZE = 'the entries inflate to more than {} bytes in all; raise limits["inflated_size"] to read them'


# --- building packages -----------------------------------------------------


def workbook_parts(sheet_rows="", sheets=1, strings=None, styles=None):
    """The parts of a workbook whose `sheets` sheets all name one worksheet part."""
    tags = "".join(f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rId1"/>' for i in range(sheets))
    parts = {
        "xl/workbook.xml": f"<workbook {NS}><sheets>{tags}</sheets></workbook>",
        "xl/_rels/workbook.xml.rels": '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": f"<worksheet {NS}><sheetData>{sheet_rows}</sheetData></worksheet>",
    }
    if strings is not None:
        parts["xl/sharedStrings.xml"] = f"<sst {NS}>" + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>"
    if styles is not None:
        parts["xl/styles.xml"] = styles
    return {name: text.encode() for name, text in parts.items()}


def package(parts, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return buf.getvalue()


def with_raw_entries(data, entries):
    """`data` (a package) with entries appended whose DEFLATE payload is given
    as it is: (name, payload, crc, size)."""
    end = len(data) - 22
    count, cd_size, cd_offset = struct.unpack_from("<HII", data, end + 10)
    body = bytearray(data[:cd_offset])
    central = bytearray(data[cd_offset:cd_offset + cd_size])
    for name, payload, crc, size in entries:
        n = name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(payload), size, len(n), 0)
        body += n + payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(payload), size,
                               len(n), 0, 0, 0, 0, 0, offset) + n
    end_record = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count + len(entries), count + len(entries),
                             len(central), len(body), 0)
    return bytes(body + central + end_record)


def zeros(size, chunk=64 * MiB):
    """(payload, crc) of `size` zero bytes as raw DEFLATE, made by repeating
    the compressed form of one flushed chunk."""
    chunk = min(chunk, size)
    assert size % chunk == 0
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = c.compress(bytes(chunk)) + c.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    block = bytes(chunk)
    for _ in range(size // chunk):
        crc = zlib.crc32(block, crc)
    return piece * (size // chunk) + b"\x03\x00", crc


MINIMAL_ROWS = '<row><c t="inlineStr"><is><t>ok</t></is></c></row>'


def unreferenced_bomb():
    """A 2 MB file with an entry no part names that inflates to 2 GiB."""
    payload, crc = zeros(2 * GiB)
    return with_raw_entries(package(workbook_parts(MINIMAL_ROWS)), [("docProps/unused.bin", payload, crc, 0)])


def many_zero_entries():
    """4,000 entries of 2 MiB of zeros each, in an 8.6 MB file."""
    payload, crc = zeros(2 * MiB)
    return with_raw_entries(package(workbook_parts(MINIMAL_ROWS)),
                            [(f"x/{i}.bin", payload, crc, 2 * MiB) for i in range(4000)])


def many_allowed_entries():
    """2,000 entries of 100 KiB of zeros: each within an entry's allowance,
    200 MiB together from a file of 400 KB."""
    payload, crc = zeros(100 << 10)
    return with_raw_entries(package(workbook_parts(MINIMAL_ROWS)),
                            [(f"x/{i}.bin", payload, crc, 100 << 10) for i in range(2000)])


def far_column_rows(method=zipfile.ZIP_DEFLATED):
    """20,000 rows of one cell at column XFD: 1.9 KB deflated, 1.64 GB of JSON."""
    return package(workbook_parts('<row><c r="XFD1"/></row>' * 20_000), method)


def long_shared_string():
    """A 1 MiB shared string that 20,000 cells refer to."""
    text = "".join(chr(97 + (i * 7919) % 26) for i in range(MiB))
    return package(workbook_parts('<row>' + '<c t="s"><v>0</v></c>' * 20_000 + '</row>', strings=[text]))


def many_sheets_one_part(sheets=5000):
    rows = "".join(f'<row><c><v>{r}</v></c>' + '<c><v>1.5</v></c>' * 19 + '</row>' for r in range(200))
    return package(workbook_parts(rows, sheets=sheets), zipfile.ZIP_STORED)


# --- a child process under an address-space cap ----------------------------

CHILD = textwrap.dedent("""
    import json, resource, sys
    sys.path.insert(0, {tests!r})
    import test_read_limits as t
    data = getattr(t, {fixture!r})()
    resource.setrlimit(resource.RLIMIT_AS, ({cap}, resource.RLIM_INFINITY))
    import sorvo_xlsx
    try:
        out = sorvo_xlsx.parse(data, **{kwargs!r})
        result = {{"ok": len(out)}}
        del out
    except sorvo_xlsx.SorvoXlsxError as e:
        result = {{"error": e.code, "message": e.message}}
    except MemoryError:
        result = {{"error": "MemoryError"}}
    result["peak_mib"] = t.peak_rss_mib()
    print(json.dumps(result))
""")


# AddressSanitizer reserves terabytes of address space for its shadow memory,
# so no mapping succeeds under a cap of a few GiB: those runs skip these tests.
capped = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                            reason="an address-space cap leaves AddressSanitizer no room")


def peak_rss_mib():
    """This process's peak RSS. (getrusage's figure would include the parent's
    at the time of the fork, which execve keeps.)"""
    with open("/proc/self/status") as f:
        line = next(line for line in f if line.startswith("VmHWM:"))
    return int(line.split()[1]) / 1024


def parse_capped(fixture, cap=3 * GiB // 2, **kwargs):
    """Runs parse(fixture(), **kwargs) in a child whose address space is capped."""
    code = CHILD.format(tests=os.path.dirname(__file__), fixture=fixture, cap=cap, kwargs=kwargs)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout)


# --- amplification ----------------------------------------------------------


@capped
@pytest.mark.parametrize("fixture, kwargs, message, peak_mib", [
    ("unreferenced_bomb", {}, ENTRY_RATIO.format("docProps/unused.bin", 100), 600),
    ("many_zero_entries", {}, ENTRY_RATIO.format("x/0.bin", 100), 200),
    ("many_allowed_entries", {}, PACKAGE_RATIO.format(100), 200),
    ("far_column_rows", {}, ENTRY_RATIO.format("xl/worksheets/sheet1.xml", 100), 200),
    ("far_column_rows", {"limits": {"inflate_ratio": None}}, OUTPUT_LIMIT.format(256 * MiB), 700),
    ("far_column_rows", {"typed": True, "limits": {"inflate_ratio": None}}, OUTPUT_LIMIT.format(256 * MiB), 700),
    ("long_shared_string", {}, ENTRY_RATIO.format("xl/worksheets/sheet1.xml", 100), 200),
    ("long_shared_string", {"format": "csv", "limits": {"inflate_ratio": None}}, OUTPUT_LIMIT.format(256 * MiB), 700),
    ("many_sheets_one_part", {"limits": {"output_size": 10 * MiB}}, OUTPUT_LIMIT.format(10 * MiB), 200),
])
def test_amplification_stops_at_a_named_limit(fixture, kwargs, message, peak_mib):
    result = parse_capped(fixture, **kwargs)
    assert result.get("message") == message, result
    assert result["error"] == "SchemaViolation"
    assert result["peak_mib"] < peak_mib


@capped
@pytest.mark.parametrize("fixture, kwargs", [
    ("unreferenced_bomb", {"limits": {"inflate_ratio": None}}),
    ("far_column_rows", {"limits": {"inflate_ratio": None, "output_size": None}}),
    ("long_shared_string", {"typed": True, "limits": {"inflate_ratio": None, "output_size": None}}),
])
def test_limits_lifted_memory_runs_out_without_ending_the_process(fixture, kwargs):
    assert parse_capped(fixture, cap=GiB, **kwargs)["error"] == "MemoryError"


@capped
def test_sheets_naming_one_part_share_its_rows():
    result = parse_capped("many_sheets_one_part", cap=GiB)
    # 5,000 sheets of 200 rows, 82 MB of JSON: the part's cells are held once.
    assert result["ok"] > 75 * MiB
    assert result["peak_mib"] < 320


def test_sheets_naming_one_part_show_the_same_rows():
    data = many_sheets_one_part(sheets=300)
    sheets = json.loads(parse(data))["sheets"]
    assert [s["name"] for s in sheets] == [f"S{i}" for i in range(300)]
    assert all(s["rows"] == sheets[0]["rows"] for s in sheets)
    assert sheets[0]["rows"][199] == [199.0] + [1.5] * 19
    assert parse(data, "csv", "S299") == parse(data, "csv", "S0")
    assert parse(data, "md", "S150") == parse(data, "md")


# --- limits: the boundaries and raising them --------------------------------


ODD_TEXT = "é,\"|\n\x01"  # escapes in every format, and more bytes than characters


def small_workbook():
    rows = "".join(f'<row><c t="inlineStr"><is><t>{ODD_TEXT}{r}</t></is></c><c r="E{r}"><v>{r}</v></c></row>'
                   for r in range(50))
    return package(workbook_parts(rows, sheets=2))


@pytest.mark.parametrize("kwargs", [{}, {"typed": True}, {"format": "csv"}, {"format": "md"}])
def test_output_limit_counts_every_byte(kwargs):
    data = small_workbook()
    text = parse(data, **kwargs)
    size = len(text.encode())
    assert parse(data, **kwargs, limits={"output_size": size}) == text
    with pytest.raises(SorvoXlsxError) as e:
        parse(data, **kwargs, limits={"output_size": size - 1})
    assert (e.value.code, e.value.message) == ("SchemaViolation", OUTPUT_LIMIT.format(size - 1))
    assert parse(data, **kwargs, limits={"output_size": None}) == text


def test_default_output_limit_grows_with_the_file():
    # 100 times the file's size once that passes 256 MiB: this file of 2.9 MB
    # may produce the 280 MB of CSV that 256 MiB would refuse.
    parts = workbook_parts('<row><c t="s"><v>0</v></c></row>' * 20_000, strings=["q" * 14_000])
    parts["docProps/filler.bin"] = os.urandom(2_250_000)
    data = package(parts, zipfile.ZIP_STORED)
    out = parse(data, "csv")
    assert 256 * MiB < len(out) == 20_000 * 14_001 <= 100 * len(data)
    del out
    with pytest.raises(SorvoXlsxError) as e:
        parse(data, "csv", limits={"output_size": 256 * MiB})
    assert e.value.message == OUTPUT_LIMIT.format(256 * MiB)


def deflated_entry(size):
    """A package with an extra deflated entry of `size` repetitive bytes and its compressed size."""
    body = (b"<x>0123456789</x>" * (size // 17 + 1))[:size]
    data = package({**workbook_parts(MINIMAL_ROWS), "docProps/x.xml": body})
    info = zipfile.ZipFile(io.BytesIO(data)).getinfo("docProps/x.xml")
    return data, info.compress_size


def test_inflate_ratio_boundary():
    data, compressed = deflated_entry(4 * MiB)
    ratio = 4 * MiB / compressed
    assert ratio > 100  # refused by default
    with pytest.raises(SorvoXlsxError) as e:
        parse(data)
    assert e.value.message == ENTRY_RATIO.format("docProps/x.xml", 100)
    assert json.loads(parse(data, limits={"inflate_ratio": ratio}))["sheets"][0]["rows"] == [["ok"]]
    assert parse(data, limits={"inflate_ratio": None}) == parse(data, limits={"inflate_ratio": float("inf")})
    with pytest.raises(SorvoXlsxError) as e:
        parse(data, limits={"inflate_ratio": ratio * 0.999})
    assert e.value.message == ENTRY_RATIO.format("docProps/x.xml", ratio * 0.999)
    # An entry's first 100 KiB are allowed whatever the ratio.
    small, compressed = deflated_entry(100 << 10)
    assert (100 << 10) / compressed > 20
    assert json.loads(parse(small, limits={"inflate_ratio": 1}))["sheets"][0]["rows"] == [["ok"]]


def test_inflated_size_limit():
    data = package({**workbook_parts(MINIMAL_ROWS), "docProps/x.bin": os.urandom(5000)})
    total = sum(i.file_size for i in zipfile.ZipFile(io.BytesIO(data)).infolist())
    assert json.loads(parse(data, limits={"inflated_size": total}))["sheets"][0]["rows"] == [["ok"]]
    with pytest.raises(SorvoXlsxError) as e:
        parse(data, limits={"inflated_size": total - 1})
    assert e.value.message == INFLATED_SIZE.format(total - 1)
    stored = package({**workbook_parts(MINIMAL_ROWS), "docProps/x.bin": os.urandom(5000)}, zipfile.ZIP_STORED)
    with pytest.raises(SorvoXlsxError) as e:
        parse(stored, limits={"inflated_size": 4000})
    assert e.value.message == INFLATED_SIZE.format(4000)


def test_real_workbooks_read_within_the_default_limits():
    import xlsxwriter

    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet()
    # The kinds that compress best and expand most: sparse rows reaching XFD,
    # a long text repeated, rows of one repeated value.
    for r in range(500):
        ws.write_number(r, 0, r)
        ws.write_number(r, 16383, r)
        ws.write_string(r, 1, "x" * 2000)
        ws.write_string(r, 2, "same")
    ws.write_string(1_048_575, 0, "y" * 32_767)
    wb.close()
    sheet = json.loads(parse(buf.getvalue()))["sheets"][0]["rows"]
    assert sheet[0][:3] == [0.0, "x" * 2000, "same"] and sheet[0][16383] == 0.0 and len(sheet[0]) == 16384
    assert sheet[-1] == ["y" * 32_767]


# --- quadratic inputs, read in linear time -----------------------------------


def test_long_format_code_used_by_many_cell_formats():
    code = "0" * 100_000
    date_code = "0" * 100_000 + "yy"
    xfs = '<xf numFmtId="164"/><xf numFmtId="165"/>' * 5000
    styles = (f'<styleSheet {NS}><numFmts><numFmt numFmtId="164" formatCode="{code}"/>'
              f'<numFmt numFmtId="165" formatCode="{date_code}"/></numFmts><cellXfs>{xfs}</cellXfs></styleSheet>')
    rows = '<row><c s="0"><v>45292</v></c><c s="1"><v>45292</v></c><c s="9998"><v>1</v></c><c s="9999"><v>1</v></c></row>'
    data = package(workbook_parts(rows, styles=styles), zipfile.ZIP_STORED)
    assert json.loads(parse(data))["sheets"][0]["rows"] == [[45292.0, "2024-01-01", 1.0, "1899-12-31"]]


def test_many_entries_and_many_sheets():
    entries = 5000
    tags = "".join(f'<sheet name="S{i}" r:id="r{i % 7}"/>' for i in range(50_000))
    rels = "".join(f'<Relationship Id="r{k}" Target="worksheets/s{k * 1000}.xml"/>' for k in range(7))
    parts = {"xl/workbook.xml": f"<workbook {NS}><sheets>{tags}</sheets></workbook>".encode(),
             "xl/_rels/workbook.xml.rels": f"<Relationships>{rels}</Relationships>".encode()}
    for i in range(entries):
        parts[f"xl/worksheets/s{i}.xml"] = f"<worksheet><sheetData><row><c><v>{i}</v></c></row></sheetData></worksheet>".encode()
    sheets = json.loads(parse(package(parts, zipfile.ZIP_STORED)))["sheets"]
    assert len(sheets) == 50_000
    # r0..r4 name parts s0..s4000; r5 and r6 name parts that are not there.
    expected = [[[float(k * 1000)]] if k < 5 else [] for k in range(7)]
    assert all(s["rows"] == expected[i % 7] and s["name"] == f"S{i}" for i, s in enumerate(sheets))


# --- CRC-32 ------------------------------------------------------------------


def test_changed_byte_of_a_stored_entry_is_refused():
    data = sorvo_xlsx.write({"sheets": [{"name": "S", "rows": [{"cells": [{"type": "number", "value": 1234}]}]}]})
    assert data.count(b"<v>1234</v>") == 1
    changed = data.replace(b"<v>1234</v>", b"<v>1294</v>")
    with zipfile.ZipFile(io.BytesIO(changed)) as z:
        assert z.testzip() == "xl/worksheets/sheet1.xml"
    with pytest.raises(SorvoXlsxError) as e:
        parse(changed)
    assert (e.value.code, e.value.message) == ("SchemaViolation", ZIP_FAULT)
    assert json.loads(parse(data))["sheets"][0]["rows"] == [[1234.0]]


def test_crc_of_every_entry_is_checked_against_the_central_directory():
    data = package({**workbook_parts(MINIMAL_ROWS), "docProps/unused.xml": b"<x>" * 1000})
    record = struct.unpack_from("<I", data, len(data) - 6)[0]
    # Each entry's central CRC-32 changed in turn, the unused one included.
    while record < len(data) - 22:
        name_length, extra, comment = struct.unpack_from("<HHH", data, record + 28)
        broken = bytearray(data)
        broken[record + 16] ^= 1
        with pytest.raises(SorvoXlsxError) as e:
            parse(bytes(broken))
        assert e.value.message == ZIP_FAULT
        record += 46 + name_length + extra + comment


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.chunks = []

    def writable(self):
        return True

    def write(self, b):
        self.chunks.append(bytes(b))
        return len(b)


def test_entries_with_data_descriptors_read():
    # Written to a stream that cannot seek back: each local header has a zero
    # CRC-32 and the real one follows the data, as the central directory has it.
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in workbook_parts(MINIMAL_ROWS).items():
            z.writestr(name, data)
    data = b"".join(sink.chunks)
    flags, crc, size = struct.unpack_from("<H6xII", data, 6)
    assert (flags & 8, crc, size) == (8, 0, 0)
    assert json.loads(parse(data))["sheets"][0]["rows"] == [["ok"]]


# --- memory running out while writing -----------------------------------------

WRITER_CHILD = textwrap.dedent("""
    import json, resource
    import sorvo_xlsx
    text = "w" * (1 << 20)
    workbook = {"sheets": [{"name": "T", "rows": [{"cells": [{"type": "string", "value": text}] * 25}] * 8}]}
    workbook_json = json.dumps(workbook)
    columns = [{"type": "number"}, {"type": "string"}, {"type": "string"}]
    w = sorvo_xlsx.WorkbookWriter()
    w.start_sheet({"name": "S"})
    with open("/proc/self/status") as f:
        in_use = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (in_use + (256 << 20), resource.RLIM_INFINITY))
    written = 0
    try:
        while True:
            w.write_table(columns, [(written, text, text)])
            written += 1
    except MemoryError:
        pass
    one_shot = []
    for call in (lambda: sorvo_xlsx.write(workbook), lambda: sorvo_xlsx.write_from_json(workbook_json)):
        try:
            call()
            one_shot.append("written")
        except MemoryError:
            one_shot.append("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    w.write_table(columns, [(-1, "", "")])
    data, lints = w.finish()
    lines = sorvo_xlsx.parse(data, "csv").splitlines()
    print(json.dumps({"written": written, "one_shot": one_shot, "numbers": [int(l.split(",")[0]) for l in lines],
                      "intact": all(l == f"{n},{text},{text}" for n, l in enumerate(lines[:-1]))}))
""")


@capped
def test_writer_survives_memory_running_out_and_stays_usable():
    child = subprocess.run([sys.executable, "-c", WRITER_CHILD], capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    result = json.loads(child.stdout)
    assert result["one_shot"] == ["MemoryError", "MemoryError"]
    # Every row written before memory ran out is there, whole; the row that
    # failed left nothing behind, and the writer went on.
    assert 20 < result["written"] < 200
    assert result["numbers"] == list(range(result["written"])) + [-1]
    assert result["intact"]
