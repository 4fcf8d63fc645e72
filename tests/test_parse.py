"""parse(): reading .xlsx bytes back as JSON, typed JSON, CSV and Markdown."""

import datetime
import io
import json
import os
import random
import shutil
import struct
import subprocess
import zipfile
import zlib
from pathlib import Path

import pytest

import sorvo_xlsx
from sorvo_xlsx import SorvoXlsxError, parse

NS = (
    'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
)
ZIP_FAULT = "malformed OPC zip container"
DEFLATE_FAULT = "malformed DEFLATE stream"
NO_WORKBOOK = "not an .xlsx (no xl/workbook.xml)"


# --- building packages -----------------------------------------------------


def raw_zip(entries, comment=b""):
    """A ZIP built field by field. Each entry is a dict with `name` (str or
    bytes) and `data`, and optionally `method` (0), `payload` (the bytes
    stored; default `data`, deflated for method 8), `local_extra`,
    `central_extra` and `crc` (default: the CRC-32 of `data`, in the central
    record). The local header's CRC-32 and both uncompressed sizes are
    garbage: the reader must not look at them."""
    body = bytearray()
    central = bytearray()
    for e in entries:
        name = e["name"].encode() if isinstance(e["name"], str) else e["name"]
        method = e.get("method", 0)
        payload = e.get("payload")
        if payload is None:
            payload = e["data"]
            if method == 8:
                c = zlib.compressobj(6, 8, -15)
                payload = c.compress(payload) + c.flush()
        local_extra = e.get("local_extra", b"")
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, 0xDEADBEEF, len(payload), 7,
                            len(name), len(local_extra))
        body += name + local_extra + payload
        central_extra = e.get("central_extra", b"")
        crc = e.get("crc", zlib.crc32(e["data"]))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, len(payload),
                               99, len(name), len(central_extra), 0, 0, 0, 0, offset)
        central += name + central_extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body),
                      len(comment))
    return bytes(body + central + end + comment)


def sheet_xml(rows):
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<worksheet {NS}><sheetData>{rows}</sheetData></worksheet>'


def styles_xml(formats):
    """One cell format per entry: an int is a built-in format id, a str a
    custom code (ids from 164). Cell format 0 is the first entry."""
    customs = [f for f in formats if isinstance(f, str)]
    num_fmts = "".join(
        f'<numFmt numFmtId="{164 + i}" formatCode="{code.replace(chr(34), "&quot;")}"/>' for i, code in enumerate(customs)
    )
    xfs = "".join(
        f'<xf numFmtId="{f if isinstance(f, int) else 164 + customs.index(f)}" fontId="0"/>' for f in formats
    )
    return (f'<styleSheet {NS}><numFmts count="{len(customs)}">{num_fmts}</numFmts>'
            f'<cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs><cellXfs count="{len(formats)}">{xfs}</cellXfs>'
            "</styleSheet>")


def book(sheets, strings=None, styles=None, method=0, extra=()):
    """A package with sheets [(name, rows xml)], an optional shared-strings
    part (list of <si> contents), optional styles (see styles_xml)."""
    sheet_tags = "".join(f'<sheet name="{n}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i, (n, _) in enumerate(sheets))
    rels = "".join(
        f'<Relationship Id="rId{i + 1}" Type="x" Target="worksheets/sheet{i + 1}.xml"/>' for i in range(len(sheets))
    )
    entries = [
        {"name": "xl/workbook.xml", "data": f"<workbook {NS}><sheets>{sheet_tags}</sheets></workbook>".encode()},
        {"name": "xl/_rels/workbook.xml.rels", "data": f"<Relationships>{rels}</Relationships>".encode()},
    ]
    if strings is not None:
        items = "".join(f"<si>{s}</si>" for s in strings)
        entries.append({"name": "xl/sharedStrings.xml", "data": f"<sst {NS}>{items}</sst>".encode()})
    if styles is not None:
        entries.append({"name": "xl/styles.xml", "data": styles_xml(styles).encode()})
    for i, (_, rows) in enumerate(sheets):
        entries.append({"name": f"xl/worksheets/sheet{i + 1}.xml", "data": sheet_xml(rows).encode()})
    entries.extend(extra)
    for e in entries:
        e.setdefault("method", method)
    return raw_zip(entries)


def rows_of(data, sheet=0):
    return json.loads(parse(data))["sheets"][sheet]["rows"]


def one_sheet(rows, **kw):
    return rows_of(book([("S", rows)], **kw))


def fault(data, **kw):
    with pytest.raises(SorvoXlsxError) as e:
        parse(data, **kw)
    assert e.value.code == "SchemaViolation"
    return e.value.message


MINIMAL = book([("S", '<row><c t="inlineStr"><is><t>ok</t></is></c></row>')])


# --- archive faults and leniency -------------------------------------------


def with_method(method):
    e = {"name": "docProps/unused.xml", "data": b"<x/>", "method": method, "payload": b"whatever"}
    return book([("S", "")], extra=[e])


def end_record(count, cd_size, cd_offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_offset, 0)


def truncated_central():
    cd = struct.unpack_from("<I", MINIMAL, len(MINIMAL) - 6)[0]
    return MINIMAL[: cd + 20] + MINIMAL[-22:]  # the first record's fixed part runs off the end


def bad_local_signature():
    data = bytearray(MINIMAL)
    data[0] = 0x51
    return bytes(data)


def oversized_entry():
    data = bytearray(MINIMAL)
    cd = struct.unpack_from("<I", data, len(data) - 6)[0]
    struct.pack_into("<I", data, cd + 20, 0x7FFFFFFF)  # compressed size of the first entry
    return bytes(data)


def central_offset_past_end():
    return MINIMAL[:-22] + end_record(1, 46, 0xFFFFFFF0)


def overlapping_entries():
    """A second central record whose entry starts inside the first entry's data."""
    data = bytearray(raw_zip([
        {"name": "xl/workbook.xml", "data": b"<workbook/>" + b" " * 40 + b"PK\x03\x04" + b"\0" * 40},
        {"name": "b", "data": b""},
    ]))
    cd = struct.unpack_from("<I", data, len(data) - 6)[0]
    second = cd + 46 + len("xl/workbook.xml")
    struct.pack_into("<I", data, second + 42, 30 + len("xl/workbook.xml") + 51)
    return bytes(data)


def listed_twice():
    """Two central records for the same local header and data."""
    data = raw_zip([{"name": "xl/workbook.xml", "data": b"<workbook/>"}])
    cd = struct.unpack_from("<I", data, len(data) - 6)[0]
    record = data[cd:-22]
    return data[:cd] + record + record + end_record(2, 2 * len(record), cd)


def zip64_end(count, cd_size, cd_offset, record_at):
    """A ZIP64 end record at `record_at`, its locator and the classic end record with markers."""
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, cd_size, cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, record_at, 1)
    return record + locator + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)


def zip64_locator_past_end():
    cd = struct.unpack_from("<I", MINIMAL, len(MINIMAL) - 6)[0]
    body = MINIMAL[:-22]
    return body + zip64_end(1, len(body) - cd, cd, len(MINIMAL) * 2)


def zip64_marker(extra):
    """MINIMAL with the first entry's central compressed size set to the
    ZIP64 marker and `extra` as that record's extra field."""
    cd = struct.unpack_from("<I", MINIMAL, len(MINIMAL) - 6)[0]
    count = struct.unpack_from("<H", MINIMAL, len(MINIMAL) - 12)[0]
    data = bytearray(MINIMAL[:-22])
    struct.pack_into("<I", data, cd + 20, 0xFFFFFFFF)
    name_length = struct.unpack_from("<H", data, cd + 28)[0]
    struct.pack_into("<H", data, cd + 30, len(extra))
    at = cd + 46 + name_length
    data[at:at] = extra
    return bytes(data) + end_record(count, len(data) - cd, cd)


def corrupt_deflate():
    e = {"name": "docProps/app.xml", "data": b"", "method": 8, "payload": b"\x07\x00"}  # block type 3
    return book([("S", "")], extra=[e])


def other_workbook_name():
    return raw_zip([{"name": "xl/workbook2.xml", "data": b"<workbook/>"}])


def invalid_utf8_name():
    return raw_zip([{"name": b"xl/workbook\xff.xml", "data": b"<workbook/>"}])


FAULTS = [
    ("21 bytes", b"\0" * 21, ZIP_FAULT),
    ("end record only", end_record(0, 0, 0), NO_WORKBOOK),
    ("not a zip", b"this is plainly not a zip archive", ZIP_FAULT),
    ("bzip2 entry not needed", with_method(12), ZIP_FAULT),
    ("lzma entry not needed", with_method(14), ZIP_FAULT),
    ("truncated central directory", truncated_central(), ZIP_FAULT),
    ("bad local header signature", bad_local_signature(), ZIP_FAULT),
    ("data range past the end", oversized_entry(), ZIP_FAULT),
    ("central directory past the end", central_offset_past_end(), ZIP_FAULT),
    ("entries sharing bytes", overlapping_entries(), ZIP_FAULT),
    ("one entry listed twice", listed_twice(), ZIP_FAULT),
    ("ZIP64 locator pointing past the end", zip64_locator_past_end(), ZIP_FAULT),
    ("ZIP64 marker without its extra field", zip64_marker(b""), ZIP_FAULT),
    ("ZIP64 extra field too short", zip64_marker(struct.pack("<HHI", 1, 4, 7)), ZIP_FAULT),
    ("ZIP64 extra field longer than the record's", zip64_marker(struct.pack("<HHQ", 1, 16, 7)), ZIP_FAULT),
    ("corrupt deflated entry not needed", corrupt_deflate(), DEFLATE_FAULT),
    ("empty deflated entry", book([("S", "")], extra=[{"name": "a", "data": b"", "method": 8, "payload": b""}]),
     DEFLATE_FAULT),
    ("workbook part under another name", other_workbook_name(), NO_WORKBOOK),
    ("name with invalid UTF-8", invalid_utf8_name(), NO_WORKBOOK),
]


@pytest.mark.parametrize("data, message", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_reader_faults(data, message):
    assert fault(data) == message
    # The package is read before the format is looked at.
    assert fault(data, format="nonsense") == message


def test_archive_leniency():
    expected = [["ok"]]
    # A comment longer than 64 KiB: the end record is still found.
    assert rows_of(MINIMAL + b"c" * 70_000) == expected
    # Local headers with their own name and extra lengths, garbage CRCs and sizes.
    data = raw_zip([
        {"name": "xl/workbook.xml", "local_extra": b"\x01\x02\x03\x04local",
         "data": f'<workbook {NS}><sheet name="S" r:id="a"/></workbook>'.encode()},
        {"name": "xl/_rels/workbook.xml.rels", "central_extra": b"\0\0\0\0",
         "data": b'<Relationship Id="a" Target="/xl/s.xml"/>'},
        {"name": "xl/s.xml", "method": 8, "data": sheet_xml('<row><c t="inlineStr"><is><t>ok</t></is></c></row>').encode()},
    ])
    assert rows_of(data) == expected
    # The end record nearest to the end wins, even inside a comment.
    assert fault(MINIMAL + b"comment " + end_record(0, 0, 0)) == NO_WORKBOOK


def test_duplicate_names_first_wins():
    workbook = {"name": "xl/workbook.xml", "data": f'<workbook {NS}><sheet name="S" r:id="a"/></workbook>'.encode()}
    rels = {"name": "xl/_rels/workbook.xml.rels", "data": b'<Relationship Id="a" Target="s.xml"/>'}
    first = {"name": "xl/s.xml", "data": sheet_xml("<row><c><v>1</v></c></row>").encode()}
    second = {"name": "xl/s.xml", "data": sheet_xml("<row><c><v>2</v></c></row>").encode()}
    assert rows_of(raw_zip([workbook, rels, first, second])) == [[1.0]]
    assert parse(raw_zip([dict(workbook, data=b"<sheets/>"), workbook, rels, second])) == '{"sheets":[]}'


@pytest.mark.parametrize("method", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
def test_zip64_archives_read_like_classic_ones(monkeypatch, method):
    # zipfile takes ZIP64 records past its limits: lowered, a small package
    # gets ZIP64 sizes, offsets and end records.
    plain = sorvo_xlsx.write({"sheets": [{"name": "S", "rows": [{"cells": [{"type": "number", "value": i}]}
                                                               for i in range(500)]}]})
    monkeypatch.setattr(zipfile, "ZIP64_LIMIT", 200)
    monkeypatch.setattr(zipfile, "ZIP_FILECOUNT_LIMIT", 3)
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(plain)) as source, zipfile.ZipFile(out, "w", method) as z:
        for info in source.infolist():
            z.writestr(info.filename, source.read(info))
    data = out.getvalue()
    assert b"PK\x06\x06" in data and b"PK\x06\x07" in data
    assert parse(data, typed=True) == parse(plain, typed=True)


def test_stored_and_deflated_packages_read_alike():
    rows = '<row><c t="inlineStr"><is><t>x</t></is></c><c><v>2</v></c></row>' * 50
    assert rows_of(book([("S", rows)], method=8)) == rows_of(book([("S", rows)])) == [["x", 2.0]] * 50


# --- arguments, formats and sheet choice ------------------------------------


class Bytes(bytes):
    pass


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: parse(bytearray(MINIMAL)), "argument 'data': 'bytearray' object cannot be converted to 'PyBytes'"),
        (lambda: parse(memoryview(MINIMAL)), "argument 'data': 'memoryview' object cannot be converted to 'PyBytes'"),
        (lambda: parse(MINIMAL, format=1), "argument 'format': 'int' object cannot be converted to 'PyString'"),
        (lambda: parse(MINIMAL, "csv", b"S"), "argument 'sheet': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: parse(MINIMAL, typed=1), "argument 'typed': 'int' object cannot be converted to 'PyBool'"),
        (lambda: parse(b"not a zip", typed=None), "argument 'typed': 'NoneType' object cannot be converted to 'PyBool'"),
        (lambda: parse(), None),
        (lambda: parse(MINIMAL, "json", None, False, 5), None),
        (lambda: parse(MINIMAL, fmt="json"), None),
        (lambda: parse(MINIMAL, limits=[("output_size", 1)]),
         "argument 'limits': 'list' object cannot be converted to 'PyDict'"),
        (lambda: parse(MINIMAL, limits={"output": 1}),
         "argument 'limits': unknown key 'output' (the keys are 'inflate_ratio', 'inflated_size' and 'output_size')"),
        (lambda: parse(MINIMAL, limits={1: 1}),
         "argument 'limits': unknown key 1 (the keys are 'inflate_ratio', 'inflated_size' and 'output_size')"),
        (lambda: parse(MINIMAL, limits={"output_size": "1"}),
         "argument 'limits': 'output_size' must be an int or None, not 'str'"),
        (lambda: parse(MINIMAL, limits={"inflated_size": 1.5}),
         "argument 'limits': 'inflated_size' must be an int or None, not 'float'"),
        (lambda: parse(MINIMAL, limits={"inflate_ratio": True}),
         "argument 'limits': 'inflate_ratio' must be a number or None, not 'bool'"),
    ],
)
def test_argument_type_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    if message is not None:
        assert str(e.value) == message


@pytest.mark.parametrize("limits, message", [
    ({"output_size": -1}, "argument 'limits': 'output_size' must not be negative"),
    ({"inflated_size": -(2**70)}, "argument 'limits': 'inflated_size' must not be negative"),
    ({"inflate_ratio": 0}, "argument 'limits': 'inflate_ratio' must be greater than 0"),
    ({"inflate_ratio": float("nan")}, "argument 'limits': 'inflate_ratio' must be greater than 0"),
])
def test_limit_values_out_of_range(limits, message):
    with pytest.raises(ValueError) as e:
        parse(MINIMAL, limits=limits)
    assert str(e.value) == message


@pytest.mark.parametrize("kwargs, message", [
    ({"sheet": "S\ud800"}, "sheet is not valid UTF-8 (lone surrogate)"),
    ({"format": "\udcff"}, "format is not valid UTF-8 (lone surrogate)"),
])
def test_argument_text_that_is_not_utf8_names_the_argument(kwargs, message):
    with pytest.raises(SorvoXlsxError) as e:
        parse(MINIMAL, **kwargs)
    assert (e.value.code, e.value.message) == ("SchemaViolation", message)


def test_signature_and_docstring():
    assert parse.__text_signature__ == "(data, format=None, sheet=None, typed=False, *, limits=None)"
    for key in ("inflate_ratio", "inflated_size", "output_size"):
        assert key in parse.__doc__
    assert "sorvo-xlsx-parse" in parse.__doc__
    assert parse(Bytes(MINIMAL)) == parse(MINIMAL)  # a bytes subclass is accepted


TWO_SHEETS = book([
    ("Sheet1", '<row><c t="inlineStr"><is><t>first</t></is></c></row>'),
    ("Other", '<row><c t="inlineStr"><is><t>second</t></is></c></row>'),
])


def test_format_and_sheet_choice():
    assert parse(TWO_SHEETS, "csv") == "first\n"
    assert parse(TWO_SHEETS, format="csv", sheet="Other") == "second\n"
    assert parse(TWO_SHEETS, "markdown", "Other") == parse(TWO_SHEETS, "md", "Other") == "| second |\n| --- |\n"
    assert parse(TWO_SHEETS, "json", "Missing") == parse(TWO_SHEETS) == parse(TWO_SHEETS, None, "Other")
    assert json.loads(parse(TWO_SHEETS, typed=True))["schemaVersion"] == "1.0"
    assert parse(TWO_SHEETS, "csv", typed=True) == "first\n"  # typed only matters for json
    assert fault(TWO_SHEETS, format="csv", sheet="sheet1") == 'no sheet named "sheet1"'
    assert fault(TWO_SHEETS, format="md", sheet='a"b\n') == r'no sheet named "a\"b\n"'
    assert fault(TWO_SHEETS, format="JSON") == 'unknown parse format "JSON"'
    assert fault(TWO_SHEETS, format="CSV", sheet="Other") == 'unknown parse format "CSV"'


def test_workbook_without_sheets():
    data = raw_zip([{"name": "xl/workbook.xml", "data": b"<workbook><sheets/></workbook>"}])
    assert parse(data) == '{"sheets":[]}'
    assert parse(data, typed=True) == '{"schemaVersion":"1.0","sheets":[]}'
    assert fault(data, format="csv") == "workbook has no sheets"
    assert fault(data, format="md") == "workbook has no sheets"
    assert fault(data, format="csv", sheet="S") == 'no sheet named "S"'


# --- serializer texts -------------------------------------------------------

MIXED = book(
    [("Mixed", '<row><c t="inlineStr"><is><t>a,b</t></is></c><c><v>3</v></c><c t="b"><v>1</v></c>'
               '<c r="E1" s="1"><v>45292.5</v></c><c><v>NaN</v></c></row>'
               '<row/><row></row>'
               '<row><c t="inlineStr"><is><t>say "hi"</t></is></c><c t="inlineStr"><is><t xml:space="preserve">x|y\nz</t></is></c>'
               '<c t="b"><v>0</v></c></row>')],
    styles=[0, 22],
)


def test_exact_outputs_of_each_format():
    assert parse(MIXED) == (
        '{"sheets":[{"name":"Mixed","rows":[["a,b",3.0,true,null,"2024-01-01T12:00:00",null],[],'
        '["say \\"hi\\"","x|y\\nz",false]]}]}'
    )
    assert parse(MIXED, typed=True) == (
        '{"schemaVersion":"1.0","sheets":[{"name":"Mixed","rows":[{"cells":['
        '{"type":"string","value":"a,b"},{"type":"number","value":3.0},{"type":"boolean","value":true},'
        '{"type":"blank"},{"type":"date","value":"2024-01-01T12:00:00"},{"type":"number","value":null}]},'
        '{"cells":[]},'
        '{"cells":[{"type":"string","value":"say \\"hi\\""},{"type":"string","value":"x|y\\nz"},'
        '{"type":"boolean","value":false}]}]}]}'
    )
    assert parse(MIXED, "csv") == '"a,b",3,TRUE,,2024-01-01T12:00:00,NaN\n\n"say ""hi""","x|y\nz",FALSE\n'
    assert parse(MIXED, "md") == (
        "| a,b | 3 | TRUE |  | 2024-01-01T12:00:00 | NaN |\n"
        "| --- | --- | --- | --- | --- | --- |\n"
        "|  |  |  |  |  |  |\n"
        '| say "hi" | x\\|y z | FALSE |  |  |  |\n'
    )


def test_markdown_and_csv_of_empty_rows_and_sheets():
    empty_rows = book([("S", "<row></row><row></row><row></row>")])
    assert parse(empty_rows, "md") == "|\n|\n|\n|\n"
    assert parse(empty_rows, "csv") == "\n\n\n"
    no_rows = book([("S", "")])
    assert parse(no_rows, "md") == parse(no_rows, "csv") == ""


def test_json_string_escapes():
    text = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é€😀"
    rows = f'<row><c t="inlineStr"><is><t>{"".join(f"&#{ord(c)};" for c in text)}</t></is></c></row>'
    out = parse(book([("S", rows)]))
    assert '"q\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é€😀"' in out
    assert json.loads(out)["sheets"][0]["rows"] == [[text]]


NUMBERS = [
    # cell text, JSON token, CSV/Markdown text
    ("1", "1.0", "1"),
    ("100", "100.0", "100"),
    ("1e15", "1000000000000000.0", "1000000000000000"),
    ("1e16", "1e+16", "10000000000000000"),
    ("0.00001", "0.00001", "0.00001"),
    ("0.000001", "1e-6", "0.000001"),
    ("1.5e-7", "1.5e-7", "0.00000015"),
    ("2.5e300", "2.5e+300", "25" + "0" * 299),
    ("-1234.5678", "-1234.5678", "-1234.5678"),
    ("0.1", "0.1", "0.1"),
    ("123456789012345678", "1.2345678901234568e+17", "123456789012345680"),
    ("0", "0.0", "0"),
    ("-0", "-0.0", "-0"),
    ("+5", "5.0", "5"),
    ("1.", "1.0", "1"),
    (".5", "0.5", "0.5"),
    ("1E3", "1000.0", "1000"),
    ("NaN", "null", "NaN"),
    ("-nan", "null", "NaN"),
    ("inf", "null", "inf"),
    ("-Infinity", "null", "-inf"),
    ("1e400", "null", "inf"),
    ("-1e400", "null", "-inf"),
    ("1e-400", "0.0", "0"),
    ("5e-324", "5e-324", "0." + "0" * 323 + "5"),
]


@pytest.mark.parametrize("text, json_token, plain", NUMBERS)
def test_number_texts(text, json_token, plain):
    data = book([("S", f"<row><c><v>{text}</v></c></row>")])
    assert parse(data) == f'{{"sheets":[{{"name":"S","rows":[[{json_token}]]}}]}}'
    assert parse(data, "csv") == plain + "\n"
    assert parse(data, "md") == f"| {plain} |\n| --- |\n"
    value = json.loads(parse(data))["sheets"][0]["rows"][0][0]
    if value is not None:
        assert value == float(text)


@pytest.mark.parametrize("text", [" 1", "1 ", "1,000", "0x10", ".", "1e", "e5", "--1", "+-1", "nan(1)", "in", "1_000"])
def test_texts_that_are_not_numbers(text):
    assert one_sheet(f"<row><c><v>{text}</v></c></row>") == [[text]]


# --- worksheet reading ------------------------------------------------------

SHARED = ["<t>zero</t>", "<r><t>ri</t></r><r><rPr><b/></rPr><t>ch</t></r>", "<t/>", "", "<t>four</t><rPh><t>ph</t></rPh>"]

CELLS = [
    ("row number places the row", '<row r="5"><c r="C5" t="s"><v>0</v></c></row>', [[]] * 4 + [[None, None, "zero"]]),
    ("self-closing cell", '<row><c r="B1"/></row>', [[None, None]]),
    ("out of order", '<row><c r="B1"><v>2</v></c><c r="A1"><v>1</v></c></row>', [[None, 2.0, 1.0]]),
    ("no r follows last", '<row><c r="C1"><v>3</v></c><c><v>4</v></c></row>', [[None, None, 3.0, 4.0]]),
    ("lower-case and no-letter refs", '<row r="1"><c r="b7"><v>2</v></c></row><row r="2"><c r="12"><v>1</v></c></row>',
     [[None, 2.0], [1.0]]),
    ("empty r is column A", '<row><c r=""><v>1</v></c></row>', [[1.0]]),
    ("booleans", '<row><c t="b"/><c t="b"><v>true</v></c><c t="b"><v>1</v></c><c t="b"><v>0</v></c></row>',
     [[False, False, True, False]]),
    ("number texts", "<row><c><v> 1</v></c><c><v>1e3</v></c><c><v></v></c><c/></row>", [[" 1", 1000.0, None, None]]),
    ("ISO date type is text", '<row><c t="d"><v>2024-01-01T00:00:00</v></c></row>', [["2024-01-01T00:00:00"]]),
    ("shared strings", '<row><c t="s"><v>1</v></c><c t="s"><v>2</v></c><c t="s"><v>3</v></c><c t="s"><v>4</v></c></row>',
     [["rich", "", "", "fourph"]]),
    ("bad shared indices", '<row><c t="s"><v>5</v></c><c t="s"><v>+</v></c><c t="s"><v>-0</v></c>'
     '<c t="s"><v>+0</v></c><c t="s"><v>99999999999999999999999</v></c><c t="s"/></row>',
     [[None, None, None, "zero", None, None]]),
    ("inline rich text", '<row><c t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r></is></c></row>', [["ab"]]),
    ("formula string and error", '<row><c t="str"><f>A1&amp;"x"</f><v>res</v></c><c t="e"><v>#N/A</v></c></row>',
     [["res", "#N/A"]]),
    ("formula text not read", "<row><c><f>1+1</f><v>2</v></c><c><f>3</f></c></row>", [[2.0, None]]),
    ("empty inline string is blank", '<row><c t="inlineStr"><is><t></t></is></c><c t="str"/></row>', [[None, None]]),
    ("row start discards pending cells", "<c><v>1</v></c><row><c><v>2</v></c></row>", [[2.0]]),
    ("cells before any row start", "<c><v>1</v></c></row>", [[1.0]]),
    ("unclosed last row dropped", "<row><c><v>1</v></c></row><row><c><v>2</v></c>", [[1.0]]),
    ("self-closing row adds nothing", "<row/><row><c><v>1</v></c></row>", [[1.0]]),
    ("end tag with a space is not a row end", "<row><c><v>1</v></c></row ><row><c><v>2</v></c></row>", [[2.0]]),
    ("prefixed cell not read", '<row><x:c><v>1</v></x:c><c><v>2</v></c></row>', [[2.0]]),
    ("last column XFD", '<row><c r="XFD1"><v>1</v></c></row>', [[None] * 16383 + [1.0]]),
    ("column past XFD reads as no r", '<row><c r="B1"><v>1</v></c><c r="XFE1"><v>2</v></c></row>', [[None, 1.0, 2.0]]),
    ("four letters read as no r", '<row><c r="AAAA1"><v>1</v></c><c r="ZZZZZZZZZZZZZZZZ1"><v>2</v></c></row>',
     [[1.0, 2.0]]),
    ("v text concatenates across entity", "<row><c><v>1&#50;3</v></c></row>", [[123.0]]),
    ("several t runs concatenate", '<row><c t="inlineStr"><is><t>a</t><t>b</t></is></c></row>', [["ab"]]),
]


@pytest.mark.parametrize("rows, expected", [c[1:] for c in CELLS], ids=[c[0] for c in CELLS])
def test_cells(rows, expected):
    assert one_sheet(rows, strings=SHARED) == expected


def test_self_closing_text_elements_collect_nothing():
    # An empty <t/> or <v/> has no content; text that follows it outside any
    # element (here whitespace and a stray word) does not join the value.
    strings = ["<t/>", "<r>\n  <rPr><b/></rPr>\n  <t>next</t></r>"]
    rows = '<row><c t="s"><v>1</v></c><c t="s"><v>0</v></c><c><v/>9</c><c t="inlineStr"><is><t/> x </is></c></row>'
    assert one_sheet(rows, strings=strings) == [["next", "", None, None]]


def test_sheet_resolution():
    sheet = sheet_xml('<row><c t="inlineStr"><is><t>found</t></is></c></row>').encode()
    workbook = (f'<workbook {NS}><sheets><sheet name="Abs" r:id="r1"/><sheet name="Rel" r:id="r2"/>'
                '<sheet name="NoRel" r:id="r9"/><sheet name="NoPart" r:id="r3"/><sheet name="Dup" r:id="r4"/>'
                '<x:sheet name="Prefixed" r:id="r1"/><sheet name="NoId"/><sheet r:id="r1"/>'
                '<sheet name="a&amp;b" r:id="r2"/></sheets></workbook>')
    rels = ('<Relationships><Relationship Id="r1" Target="/xl/worksheets/sheet1.xml"/>'
            '<Relationship Id="r2" Target="worksheets/sheet1.xml"/><Relationship Id="r3" Target="worksheets/none.xml"/>'
            '<Relationship Id="r4" Target="worksheets/none.xml"/><Relationship Id="r4" Target="worksheets/sheet1.xml"/>'
            "</Relationships>")
    data = raw_zip([
        {"name": "xl/workbook.xml", "data": workbook.encode()},
        {"name": "xl/_rels/workbook.xml.rels", "data": rels.encode()},
        {"name": "xl/worksheets/sheet1.xml", "data": sheet},
    ])
    got = [(s["name"], s["rows"]) for s in json.loads(parse(data))["sheets"]]
    assert got == [("Abs", [["found"]]), ("Rel", [["found"]]), ("NoRel", []), ("NoPart", []), ("Dup", [["found"]]),
                   ("a&b", [["found"]])]
    # Without a relationships part every sheet is listed with no rows.
    data = raw_zip([{"name": "xl/workbook.xml", "data": workbook.encode()}, {"name": "xl/worksheets/sheet1.xml", "data": sheet}])
    assert [s["rows"] for s in json.loads(parse(data))["sheets"]] == [[]] * 6


def test_parts_are_read_as_utf8_with_replacement():
    rows = '<row><c t="inlineStr"><is><t>a\xffb\xe2\x82</t></is></c></row>'.encode("latin-1")
    data = raw_zip([
        {"name": "xl/workbook.xml", "data": f'<workbook {NS}><sheet name="S\xe9" r:id="a"/></workbook>'.encode("latin-1")},
        {"name": "xl/_rels/workbook.xml.rels", "data": b'<Relationship Id="a" Target="s.xml"/>'},
        {"name": "xl/s.xml", "data": b"<worksheet><sheetData>" + rows + b"</sheetData></worksheet>"},
    ])
    assert json.loads(parse(data)) == {"sheets": [{"name": "S\ufffd", "rows": [["a\ufffdb\ufffd"]]}]}


# --- the XML scanner, seen through cells -----------------------------------

XML = [
    ("entities decode one level", "a &amp;lt; b", "a &lt; b"),
    ("numeric references", "&#65;&#x42;&#X43;&#+68;&#x+45;&#0070;", "ABCDEF"),
    ("references that stay as written", "&#xD800;&#x110000;&nbsp;&;&#;&#x;&#12a;&amp", "&#xD800;&#x110000;&nbsp;&;&#;&#x;&#12a;&amp"),
    ("ampersand without semicolon", "fish & chips", "fish & chips"),
    ("astral and NUL references", "&#x1F600;&#0;", "\U0001F600\x00"),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in XML], ids=[c[0] for c in XML])
def test_entity_decoding(text, expected):
    assert one_sheet(f'<row><c t="inlineStr"><is><t>{text}</t></is></c></row>') == [[expected]]


def test_forgiving_markup():
    # A comment ends at its first '>': the rest is text outside any value.
    assert one_sheet("<row><!-- a > b --><c><v>1</v></c></row>") == [[1.0]]
    # CDATA is skipped up to its first '>', never delivered as text.
    assert one_sheet('<row><c t="inlineStr"><is><t>x<![CDATA[y<z]]>w</t></is></c></row>') == [["xw"]]
    # Quotes: single quotes work; an unquoted value takes its first byte as the quote.
    assert one_sheet("<row><c r='B1' t=s>xs><v>1</v></c></row>") == [[None, 1.0]]
    assert one_sheet("<row><c r=xB1x t=xsx><v>0</v></c></row>", strings=["<t>s0</t>"]) == [[None, "s0"]]
    # The first of two same-named attributes counts.
    assert one_sheet('<row><c r="C1" r="A1"><v>1</v></c></row>') == [[None, None, 1.0]]
    # Attribute values are entity-decoded; whitespace around '=' is allowed.
    assert one_sheet('<row><c r = "&#66;1" t="&#115;"><v>0</v></c></row>', strings=["<t>s</t>"]) == [[None, "s"]]
    # Processing instructions and declarations are skipped.
    assert one_sheet('<?pi x?><!DOCTYPE x><row><c><v>1</v></c></row>') == [[1.0]]
    # An unterminated tag at the end of the part.
    assert one_sheet('<row><c><v>1</v></c></row><row><c r="A') == [[1.0]]


def test_quotes_and_skips_take_whole_characters():
    # The quote is the whole character after '=' (here two bytes), so r is "B1".
    assert one_sheet("<row><c r=éB1é><v>1</v></c></row>") == [[None, 1.0]]
    # '/' ends a tag together with the whole character after it.
    assert one_sheet('<row><c t="inlineStr"><is><t>a<b/éc</t></is></c></row>') == [["ac"]]


# --- dates -------------------------------------------------------------------

DATE_TEXTS = [
    ("45292", "2024-01-01"),
    ("45292.5", "2024-01-01T12:00:00"),
    ("0", "1899-12-30"),
    ("1", "1899-12-31"),
    ("60", "1900-02-28"),
    ("61", "1900-03-01"),
    ("25569.000011574", "1970-01-01T00:00:01"),
    ("0.99999", "1899-12-30T23:59:59"),
    ("0.999999999", "1899-12-30T24:00:00"),
    ("0.0000000001", "1899-12-30"),
    ("-1", "1899-12-29"),
    ("-0.25", "1899-12-29T18:00:00"),
    ("-693899", "0000-03-01"),
    ("-693959", "0000-01-01"),
    ("-693960", "-0001-12-31"),
    ("-694325", "-0002-12-31"),
    ("2958465", "9999-12-31"),
    ("2958466", "10000-01-01"),
    ("NaN", "1899-12-30"),
    # whole-day parts past the 64-bit range saturate
    ("1e300", "25252734927766554-09-25"),
    ("inf", "25252734927766554-09-25"),
    ("9.3e18", "25252734927766554-09-25"),
    ("-inf", "-25252734927764655-06-04"),
    ("-1e300", "-25252734927764655-06-04"),
]


@pytest.mark.parametrize("serial, text", DATE_TEXTS)
def test_date_texts(serial, text):
    data = book([("S", f'<row><c s="1"><v>{serial}</v></c></row>')], styles=[0, 14])
    assert parse(data, typed=True).endswith(f'{{"type":"date","value":"{text}"}}]}}]}}]}}')
    assert parse(data, "csv") == text + "\n"


DATE_CODES = [
    # (format, shows a date)
    (14, True), (22, True), (45, True), (47, True), (13, False), (23, False), (44, False), (0, False),
    ("yyyy-mm-dd", True), ("d/m/yy", True), ("hh:mm", True), ("H:MM:SS", True), ("[$-409]mmm d, yyyy", True),
    ("dd\\.mm", True), ('"at" d', True), ("DDDD", True),
    ("[h]:mm", False), ("mm:ss", False), ("#,##0;[Red]-#,##0", False), ("#,##0.00;[Red](#,##0.00)", False),
    ('"USD "#,##0.00', False), ('#,##0.00"CHF"', False), ('"day" 0', False), ("0\\d", False), ("0 \\y", False),
    ("[DBNum1]0", False), ("0.00E+00", False), ("General", False), ("_d0", False), ("*d0", False),
    ("h :mm", False), ("[Red][h]:mm", False), ('"unclosed', False), ("[unclosed d", False),
]


@pytest.mark.parametrize("fmt, is_date", DATE_CODES)
def test_date_formats(fmt, is_date):
    assert one_sheet('<row><c s="1"><v>45292</v></c><c><v>45292</v></c></row>', styles=[0, fmt]) == [
        ["2024-01-01" if is_date else 45292.0, 45292.0]
    ]


def test_style_lookup_edges():
    styles = raw_zip([
        {"name": "xl/workbook.xml", "data": f'<workbook {NS}><sheet name="S" r:id="a"/></workbook>'.encode()},
        {"name": "xl/_rels/workbook.xml.rels", "data": b'<Relationship Id="a" Target="s.xml"/>'},
        {"name": "xl/styles.xml", "data": (
            b'<styleSheet><numFmts><numFmt numFmtId="170" formatCode="0.0"/><numFmt numFmtId="170" formatCode="yy"/>'
            b'<numFmt numFmtId="" formatCode="d"/><numFmt numFmtId="+171" formatCode="d"/>'
            b'<numFmt numFmtId="4294967296" formatCode="d"/></numFmts>'
            b'<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>'
            b'<cellXfs><xf numFmtId="0"/><xf numFmtId="170"/><xf numFmtId="171"/><xf/><xf numFmtId="x"/>'
            b'<xf numFmtId="14"/></cellXfs><dxfs><dxf><xf numFmtId="14"/></dxf></dxfs></styleSheet>')},
        {"name": "xl/s.xml", "data": sheet_xml("<row>" + "".join(
            f'<c s="{s}"><v>1</v></c>' for s in ["1", "2", "3", "4", "+5", "6", "", "x", "99999999999999999999"]
        ) + "</row>").encode()},
    ])
    # cell formats 1 and 2 are dates (later duplicate id replaces, "+171"
    # parses); 3 and 4 have no usable id; 5 is built-in 14; 6 is past the
    # list (the xf inside dxfs is not a cell format); empty or bad s is 0.
    assert rows_of(styles) == [["1899-12-31", "1899-12-31", 1.0, 1.0, "1899-12-31", 1.0, 1.0, 1.0, 1.0]]


# --- real producers ----------------------------------------------------------


def expected_value(v):
    """What parse gives for a value openpyxl reads, as a (kind, value) pair."""
    if v is None:
        return None
    if isinstance(v, bool):
        return ("b", v)
    if isinstance(v, (int, float)):
        return ("n", float(v))
    if isinstance(v, datetime.datetime):
        return ("s", v.strftime("%Y-%m-%d") if v.time() == datetime.time(0) else v.strftime("%Y-%m-%dT%H:%M:%S"))
    if isinstance(v, datetime.time):
        return ("s", "1899-12-30T" + v.strftime("%H:%M:%S"))
    if isinstance(v, str):
        return ("s", v)
    raise AssertionError(f"unexpected value {v!r}")


def parsed_value(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return ("b", v)
    if isinstance(v, float):
        return ("n", v)
    return ("s", v)


def trim(row):
    while row and row[-1] is None:
        row = row[:-1]
    return row


def openpyxl_view(data):
    import openpyxl

    wb = openpyxl.load_workbook(io.BytesIO(data), data_only=True)
    out = []
    for ws in wb.worksheets:
        rows = ws.iter_rows(min_row=1, min_col=1, max_row=ws.max_row, max_col=ws.max_column, values_only=True)
        out.append((ws.title, [trim([expected_value(v) for v in row]) for row in rows]))
    return out


def parse_view(data):
    return [(s["name"], [trim([parsed_value(v) for v in row]) for row in s["rows"]])
            for s in json.loads(parse(data))["sheets"]]


def assert_reads_like_openpyxl(data):
    ours = parse_view(data)
    theirs = openpyxl_view(data)
    # openpyxl reports an empty sheet as one empty row
    theirs = [(name, [] if rows == [[]] else rows) for name, rows in theirs]
    assert ours == theirs
    return ours


def xlsxwriter_file():
    import xlsxwriter

    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("Values")
    bold = wb.add_format({"bold": True})
    date_codes = ["yyyy-mm-dd", "dd/mm/yyyy hh:mm:ss", "mmm d, yyyy", "hh:mm", "[$-409]mmmm d, yyyy;@", "d-mmm-yy"]
    number_codes = ["#,##0.00;[Red]-#,##0.00", '"USD "#,##0.00', "0.00%"]
    formats = {code: wb.add_format({"num_format": code}) for code in date_codes + number_codes}
    moment = datetime.datetime(2024, 2, 29, 13, 45, 30)
    ws.write_row(0, 0, ["text", "dup", "dup", 'quote " and <tag> & amp', "   spaced  ", "ünïcödé €😀", "multi\nline"])
    ws.write_row(1, 0, [1, -2.5, 1e20, 1.5e-9, 0, 123456789.125])
    ws.write_boolean(2, 0, True)
    ws.write_boolean(2, 1, False)
    ws.write_formula(2, 2, "=1/0", None, "#DIV/0!")
    ws.write_formula(2, 3, '="a"&"b"', None, "ab")
    ws.write_formula(2, 4, "=1+1", None, 2)
    ws.write_rich_string(2, 5, "plain ", bold, "bold", " tail")
    for col, (code, fmt) in enumerate(formats.items()):
        ws.write(3, col, moment if code in date_codes else 1234.5, fmt)
    ws.write_datetime(4, 0, datetime.datetime(2023, 3, 15), formats["yyyy-mm-dd"])
    ws.write_datetime(4, 1, datetime.time(6, 30), formats["hh:mm"])
    ws.write(4, 3, "after a gap")
    wb.add_worksheet("Empty")
    other = wb.add_worksheet("Second sheet")
    for r in range(200):
        other.write_row(r, 0, [f"row {r}", r * 0.5, r % 2 == 0])
    wb.close()
    return buf.getvalue()


def openpyxl_file():
    import openpyxl
    from openpyxl.cell.rich_text import CellRichText, TextBlock
    from openpyxl.cell.text import InlineFont

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Main"
    ws.append(["s", 1, 2.5, True, False, None, "after none"])
    ws.append([datetime.datetime(2021, 12, 31, 23, 59, 59), datetime.date(2000, 1, 1), "#N/A"])
    ws["C2"].data_type = "e"
    ws["D2"] = CellRichText(["rich ", TextBlock(InlineFont(b=True), "text")])
    ws["E2"] = datetime.datetime(2020, 5, 17, 8, 0)
    ws["E2"].number_format = "d mmm yyyy hh:mm"
    ws["F2"] = 0.1
    ws["F2"].number_format = '#,##0.00" kr";[Red]-#,##0.00" kr"'
    ws2 = wb.create_sheet("Numbers")
    for r in range(1, 50):
        ws2.append([r, r / 3, -r * 1e10])
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


def test_xlsxwriter_files_read_like_openpyxl():
    data = xlsxwriter_file()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert "xl/sharedStrings.xml" in z.namelist()
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
    view = assert_reads_like_openpyxl(data)
    values = dict(view)["Values"]
    assert values[2][5] == ("s", "plain bold tail")
    assert values[3][:6] == [("s", "2024-02-29T13:45:30")] * 6
    assert values[3][6:8] == [("n", 1234.5), ("n", 1234.5)]  # red and currency-code formats stay numbers


def test_openpyxl_files_read_like_openpyxl():
    data = openpyxl_file()
    view = assert_reads_like_openpyxl(data)
    main = dict(view)["Main"]
    assert main[0][5] is None and main[1][3] == ("s", "rich text") and main[1][5] == ("n", 0.1)


def libreoffice_copy(data, tmp_path):
    soffice = shutil.which("soffice")
    src = tmp_path / "in.xlsx"
    src.write_bytes(data)
    out = tmp_path / "out"
    profile = tmp_path / "profile"
    # The sanitizer run preloads its runtime; the office suite must not inherit it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    subprocess.run(
        [soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to",
         "xlsx:Calc MS Excel 2007 XML", "--outdir", str(out), str(src)],
        check=True, capture_output=True, timeout=180, env=env,
    )
    return (out / "in.xlsx").read_bytes()


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_files_read_like_openpyxl(tmp_path):
    data = libreoffice_copy(xlsxwriter_file(), tmp_path)
    view = assert_reads_like_openpyxl(data)
    values = dict(view)["Values"]
    assert values[0][0] == ("s", "text") and values[2][0] == ("b", True)
    assert values[4][0] == ("s", "2023-03-15")


# --- our own files -----------------------------------------------------------

OWN = {
    "sheets": [
        {
            "name": "Own",
            "rows": [
                {"cells": [
                    {"type": "string", "value": "  text & <markup> \"q\" 'a' ünï\ttab\nline"},
                    {"type": "number", "value": 3},
                    {"type": "number", "value": -0.125, "format": {"decimals": 2, "negative": "red"}},
                    {"type": "currency", "value": 1999, "currency": {"code": "USD", "symbol": False}},
                    {"type": "currency", "value": -500, "currency": {"code": "EUR", "negative": "red-parens"}},
                    {"type": "percent", "value": 0.25},
                    {"type": "boolean", "value": False},
                    {"type": "blank"},
                    {"type": "date", "value": "2023-03-15"},
                    {"type": "date", "value": "2023-03-15T06:00:00", "format": {"kind": "datetime"}},
                    {"type": "date", "value": 45000.5, "format": {"raw": "yyyy-mm-dd hh:mm"}},
                    {"type": "date", "value": "not a date"},
                    {"type": "number", "value": 1e20},
                ]},
                {"cells": []},
                {"cells": [{"type": "blank", "style": {"fill": "#ff0000"}}, {"type": "string", "value": "x"},
                           {"type": "blank"}]},
            ],
        },
        {"name": "Empty"},
    ]
}

OWN_TYPED = [
    {"type": "string", "value": "  text & <markup> \"q\" 'a' ünï\ttab\nline"},
    {"type": "number", "value": 3.0},
    {"type": "number", "value": -0.125},
    {"type": "number", "value": 19.99},
    {"type": "number", "value": -5.0},
    {"type": "number", "value": 0.25},
    {"type": "boolean", "value": False},
    {"type": "blank"},
    {"type": "date", "value": "2023-03-15"},
    {"type": "date", "value": "2023-03-15T06:00:00"},
    {"type": "date", "value": "2023-03-15T12:00:00"},
    {"type": "string", "value": "not a date"},
    {"type": "number", "value": 1e20},
]


def test_own_files_read_back():
    typed = json.loads(parse(sorvo_xlsx.write(OWN), typed=True))
    assert typed["sheets"][0]["rows"] == [
        {"cells": OWN_TYPED},
        {"cells": []},
        {"cells": [{"type": "blank"}, {"type": "string", "value": "x"}, {"type": "blank"}]},
    ]
    assert typed["sheets"][1] == {"name": "Empty", "rows": []}


def test_typed_json_round_trip():
    # (NaN and infinite numbers have no typed form that can be written back.)
    for data in (sorvo_xlsx.write(OWN), xlsxwriter_file(), openpyxl_file(), TWO_SHEETS):
        typed = parse(data, typed=True)
        again = parse(sorvo_xlsx.write_from_json(typed), typed=True)
        assert again == typed


# --- inputs that must not blow up -------------------------------------------


def test_hostile_inputs_stay_bounded():
    # Many padded rows: each is one blank run in memory until rendered.
    rows = '<row><c r="XFD1"/></row>' * 200
    assert parse(book([("S", rows)]), "csv") == ("," * 16383 + "\n") * 200
    # Many ampersands with one far semicolon decode in linear time.
    text = "&" * 200_000 + ";"
    assert one_sheet(f'<row><c t="inlineStr"><is><t>{text}</t></is></c></row>') == [[text]]
    # A long digit string, a long entity-like name, deeply nested elements.
    digits = "9" * 100_000
    assert one_sheet(f"<row><c><v>{digits}</v></c><c><v>0.{digits}</v></c></row>") == [[None, 1.0]]
    nested = "<a>" * 100_000 + "<row><c><v>1</v></c></row>" + "</a>" * 100_000
    assert one_sheet(nested) == [[1.0]]
    # An archive claiming 65535 entries in 22 bytes.
    assert fault(end_record(0xFFFF, 0, 0)) == ZIP_FAULT
    # Many deflated entries, every one decoded although none is needed.
    e = {"name": "x", "data": os.urandom(64) * 10, "method": 8}
    assert fault(raw_zip([dict(e, name=f"d{i}") for i in range(300)])) == NO_WORKBOOK


FUZZ_FINDINGS = sorted((Path(__file__).parent / "data" / "fuzz").glob("*"))


@pytest.mark.parametrize("path", FUZZ_FINDINGS, ids=[p.name for p in FUZZ_FINDINGS])
def test_fuzz_findings_read_cleanly(path):
    data = path.read_bytes()
    for kw in ({}, {"typed": True}, {"format": "csv"}, {"format": "md"}):
        try:
            assert isinstance(parse(data, **kw), str)
        except SorvoXlsxError as e:
            assert e.code == "SchemaViolation"


def test_damaged_files_fail_cleanly():
    rng = random.Random(1234)
    for original in (xlsxwriter_file(), openpyxl_file(), sorvo_xlsx.write(OWN)):
        for _ in range(150):
            data = bytearray(original)
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            if rng.random() < 0.2:
                data = data[: rng.randrange(len(data))]
            for fmt in ("json", "csv", "md"):
                try:
                    assert isinstance(parse(bytes(data), fmt), str)
                except SorvoXlsxError as e:
                    assert e.code == "SchemaViolation"
