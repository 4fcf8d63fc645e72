"""parse() reads other producers' files as they mean them: escaped characters
in text, rows at their positions, dates of the 1904 date system. Checked
against what python-calamine, openpyxl and LibreOffice read from the same
files."""

import csv
import datetime
import io
import json
import zipfile

import pytest

import sorvo_xlsx
from sorvo_xlsx import parse
from test_clients import needs_soffice, soffice_csv
from test_parse import NS, assert_reads_like_openpyxl, book, libreoffice_copy, one_sheet, raw_zip, rows_of, sheet_xml
from test_parse import styles_xml


def calamine_rows(data, sheet=0):
    """Rows as python-calamine reads them, from row 1 and column A."""
    from python_calamine import CalamineWorkbook

    return CalamineWorkbook.from_filelike(io.BytesIO(data)).get_sheet_by_index(sheet).to_python(
        skip_empty_area=False)


def trimmed(row, empty):
    row = list(row)
    while row and row[-1] in empty:
        row.pop()
    return row


# --- _xHHHH_ escapes ---------------------------------------------------------

ESCAPES = [
    # (text as stored in the part, text meant)
    ("a_x0001_b", "a\x01b"),
    ("line_x000D_\nbreak", "line\r\nbreak"),
    ("_x000d_ lower-case digits", "\r lower-case digits"),
    ("ID_x005F_x0041_Z", "ID_x0041_Z"),             # the escaped "_x" of a literal escape
    ("_x005F_x005F_", "_x005F_"),
    ("a_x0041__x0042_", "aAB"),
    ("_x0041_x0042_", "Ax0042_"),                   # one pass: a decoded escape is not read again
    ("__x0041_", "_A"),
    ("_xD83D__xDE00_", "\U0001F600"),               # a surrogate pair of escapes
    ("_xD83D_ and _xDE00_", "\ufffd and \ufffd"),   # lone surrogates
    ("_xD83D__x0041_", "\ufffdA"),
    ("_x0000_", "\x00"),
    ("&#95;x0041_", "A"),                           # character references decode first
    ("_X0041_", "_X0041_"),                         # not escapes: capital X, bad digit, short, long
    ("_x004G_", "_x004G_"),
    ("_x00", "_x00"),
    ("_x0041", "_x0041"),
    ("_x00410_", "_x00410_"),
    ("plain_text_x", "plain_text_x"),
]


PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def escape_book(texts):
    """Each text as a shared string (A), an inline string (B) and a formula
    string result (C), one row per text; a package complete enough for
    python-calamine to open."""
    rows = "".join(
        f'<row r="{i + 1}"><c r="A{i + 1}" t="s"><v>{i}</v></c>'
        f'<c r="B{i + 1}" t="inlineStr"><is><t>{t}</t></is></c>'
        f'<c r="C{i + 1}" t="str"><f>1</f><v>{t}</v></c></row>'
        for i, t in enumerate(texts)
    )
    strings = "".join(f"<si><t>{t}</t></si>" for t in texts)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("[Content_Types].xml", (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>'))
        z.writestr("_rels/.rels", f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
                                  f'Type="{OFFICE_REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook {NS}><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets>'
                                      "</workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", (
            f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" Type="{OFFICE_REL}/worksheet" '
            f'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{OFFICE_REL}/sharedStrings" '
            'Target="sharedStrings.xml"/></Relationships>'))
        z.writestr("xl/sharedStrings.xml", f"<sst {NS[:NS.index(' ')]}>{strings}</sst>")
        z.writestr("xl/worksheets/sheet1.xml", sheet_xml(rows))
    return buf.getvalue()


def test_escapes_are_decoded_in_every_kind_of_text():
    data = escape_book([stored for stored, _ in ESCAPES])
    meant = [[m, m, m] for _, m in ESCAPES]
    assert rows_of(data) == meant
    # python-calamine reads the same file alike
    assert calamine_rows(data) == meant
    assert list(csv.reader(io.StringIO(parse(data, "csv"), newline=""))) == meant
    assert json.loads(parse(data, typed=True))["sheets"][0]["rows"][0]["cells"][0] == {
        "type": "string", "value": "a\x01b"}


def test_escapes_outside_text():
    # Escapes belong to text: rich-text runs decode each on its own, so an
    # escape split over two runs stays as written; numbers, booleans and
    # shared-string indices are not text.
    strings = ["<r><t>a_x0009_</t></r><r><t>b</t></r>", "<r><t>_x00</t></r><r><t>41_</t></r>", "<t>zero</t>"]
    rows = ('<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c><v>_x0031_</v></c><c t="b"><v>_x0031_</v></c>'
            '<c t="s"><v>_x0032_</v></c><c t="inlineStr"><is><r><t>_x0041_</t></r><r><t>_x0042_</t></r></is></c>'
            '</row>')
    assert one_sheet(rows, strings=strings) == [["a\tb", "_x0041_", "_x0031_", False, None, "AB"]]


def xlsxwriter_texts():
    import xlsxwriter

    texts = ["a\x01b", "ID_x0041_Z", "_x005F_", "line\r\nbreak", "\x1f", "tab\tend", "_X0041_", "x_x_y"]
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("T")
    for i, t in enumerate(texts):
        ws.write_string(i, 0, t)
    wb.close()
    return texts, buf.getvalue()


def test_xlsxwriter_escaped_texts_read_as_written():
    texts, data = xlsxwriter_texts()
    strings = zipfile.ZipFile(io.BytesIO(data)).read("xl/sharedStrings.xml").decode()
    assert "a_x0001_b" in strings and "ID_x005F_x0041_Z" in strings  # the file does carry escapes
    assert rows_of(data) == [[t] for t in texts]
    assert calamine_rows(data) == [[t] for t in texts]


@needs_soffice
def test_libreoffice_escaped_texts_read_as_libreoffice_means_them(tmp_path):
    texts, original = xlsxwriter_texts()
    data = libreoffice_copy(original, tmp_path)
    strings = zipfile.ZipFile(io.BytesIO(data)).read("xl/sharedStrings.xml").decode()
    assert "_x0001_" in strings and "_x005F_X0041_" in strings  # LibreOffice's own encoding
    ours = rows_of(data)
    assert ours == calamine_rows(data)
    # LibreOffice keeps every text but the CR of a CR LF line break
    assert ours == [[t.replace("\r\n", "\n")] for t in texts]


# --- rows at their positions -------------------------------------------------

POSITIONS = [
    # (name, sheetData content, rows read)
    ("gap between rows", '<row r="1"><c r="A1"><v>1</v></c></row><row r="3"><c r="B3"><v>3</v></c></row>',
     [[1.0], [], [None, 3.0]]),
    ("first row 5", '<row r="5"><c r="A5"><v>5</v></c></row>', [[], [], [], [], [5.0]]),
    ("numbers from the cells", '<row><c r="A2"><v>2</v></c></row><row><c><v>0</v></c><c r="B4"><v>4</v></c></row>',
     [[], [2.0], [], [0.0, 4.0]]),
    ("no numbers at all", "<row><c><v>1</v></c></row><row><c><v>2</v></c></row>", [[1.0], [2.0]]),
    ("row without number follows", '<row r="2"><c><v>2</v></c></row><row><c><v>3</v></c></row>',
     [[], [2.0], [3.0]]),
    ("row number before the cell's", '<row r="2"><c r="A4"><v>2</v></c></row>', [[], [2.0]]),
    ("backwards and repeated rows follow", '<row r="3"><c><v>3</v></c></row><row r="2"><c><v>2</v></c></row>'
     '<row r="3"><c><v>3</v></c></row>', [[], [], [3.0], [2.0], [3.0]]),
    ("plus sign", '<row r="+2"><c><v>2</v></c></row>', [[], [2.0]]),
    ("unreadable numbers follow", '<row r="1"><c><v>1</v></c></row><row r="0"><c><v>0</v></c></row>'
     '<row r="x"><c r="A"><v>9</v></c></row><row r="1048577"><c r="A1048577"><v>8</v></c></row>',
     [[1.0], [0.0], [9.0], [8.0]]),
    ("empty rows between stay, after the last go",
     '<row r="1"><c><v>1</v></c></row><row r="2"/><row r="3"></row><row r="5"><c><v>5</v></c></row><row r="9"/>',
     [[1.0], [], [], [], [5.0]]),
    ("a self-closing row gives no number", '<row r="4"/><c><v>1</v></c></row>', [[1.0]]),
    ("an unclosed row leaves no gap", '<row r="1"><c><v>1</v></c></row><row r="9"><c><v>9</v></c>', [[1.0]]),
]


@pytest.mark.parametrize("rows, expected", [p[1:] for p in POSITIONS], ids=[p[0] for p in POSITIONS])
def test_row_positions(rows, expected):
    assert one_sheet(rows) == expected


def test_last_row_of_the_grid():
    data = book([("S", '<row r="1048576"><c r="B1048576" t="inlineStr"><is><t>end</t></is></c></row>')])
    assert parse(data, "csv") == "\n" * 1048575 + ",end\n"


GAPS = book([
    ("Gaps", '<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>'
             '<row r="3"><c r="B3" t="inlineStr"><is><t>b</t></is></c><c r="C3"><v>3</v></c></row>'),
    ("Late", '<row r="3"><c r="A3"><v>1</v></c></row>'),
])


def test_every_format_keeps_positions():
    assert parse(GAPS, "csv") == "a\n\n,b,3\n"
    assert parse(GAPS, "md") == "| a |  |  |\n| --- | --- | --- |\n|  |  |  |\n|  | b | 3 |\n"
    assert parse(GAPS, "csv", sheet="Late") == "\n\n1\n"
    assert parse(GAPS, "md", sheet="Late") == "|  |\n| --- |\n|  |\n| 1 |\n"
    assert parse(GAPS) == ('{"sheets":[{"name":"Gaps","rows":[["a"],[],[null,"b",3.0]]},'
                           '{"name":"Late","rows":[[],[],[1.0]]}]}')
    assert parse(GAPS, typed=True) == (
        '{"schemaVersion":"1.0","sheets":[{"name":"Gaps","rows":[{"cells":[{"type":"string","value":"a"}]},'
        '{"cells":[]},{"cells":[{"type":"blank"},{"type":"string","value":"b"},{"type":"number","value":3.0}]}]},'
        '{"name":"Late","rows":[{"cells":[]},{"cells":[]},{"cells":[{"type":"number","value":1.0}]}]}]}'
    )


def gap_file(producer):
    """A workbook with data in rows 1 and 3 of one sheet and from row 5 of
    another, written by openpyxl or XlsxWriter."""
    import openpyxl
    import xlsxwriter

    if producer == "openpyxl":
        return openpyxl_gap_file(openpyxl)
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("Gaps")
    ws.write("A1", "a")
    ws.write("B3", "b")
    ws.write("C3", 3)
    late = wb.add_worksheet("Late")
    late.write("B5", "first")
    late.write_datetime("A7", datetime.datetime(2024, 1, 2), wb.add_format({"num_format": "yyyy-mm-dd"}))
    wb.close()
    return buf.getvalue()


def openpyxl_gap_file(openpyxl):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Gaps"
    ws["A1"], ws["B3"], ws["C3"] = "a", "b", 3
    late = wb.create_sheet("Late")
    late["B5"], late["A7"] = "first", datetime.date(2024, 1, 2)
    late["A7"].number_format = "yyyy-mm-dd"
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


GAP_ROWS = {
    "Gaps": [["a"], [], [None, "b", 3.0]],
    "Late": [[], [], [], [], [None, "first"], [], ["2024-01-02"]],
}


def filled(rows, empty):
    """The columns of the non-empty cells of each row."""
    return [[j for j, v in enumerate(r) if v not in empty] for r in rows]


@pytest.mark.parametrize("producer", ["openpyxl", "xlsxwriter"])
def test_producer_files_keep_positions(producer):
    import openpyxl

    data = gap_file(producer)
    sheets = json.loads(parse(data))["sheets"]
    assert {s["name"]: s["rows"] for s in sheets} == GAP_ROWS
    # openpyxl reads the same values at the same places; python-calamine
    # fills the same places
    assert_reads_like_openpyxl(data)
    for i, rows in enumerate(GAP_ROWS.values()):
        assert filled(calamine_rows(data, i), ("",)) == filled(rows, (None,))
    assert parse(data, "csv", sheet="Late") == "\n\n\n\n,first\n\n2024-01-02\n"
    # Typed JSON written back puts every value in its own row and column.
    written = openpyxl.load_workbook(io.BytesIO(sorvo_xlsx.write_from_json(parse(data, typed=True))))
    assert [written["Gaps"][ref].value for ref in ("A1", "B3", "C3", "B2")] == ["a", "b", 3, None]
    assert written["Late"]["B5"].value == "first"
    assert written["Late"]["A7"].value == datetime.datetime(2024, 1, 2)
    assert parse(sorvo_xlsx.write_from_json(parse(data, typed=True)), typed=True) == parse(data, typed=True)


@needs_soffice
def test_positions_match_libreoffice_csv(tmp_path):
    data = gap_file("openpyxl")
    shown = soffice_csv(data, tmp_path)
    assert shown  # LibreOffice exported the sheets
    for name in ("Gaps", "Late"):
        ours = list(csv.reader(io.StringIO(parse(data, "csv", sheet=name))))
        assert [trimmed(r, ("",)) for r in ours] == [trimmed(r, ("",)) for r in shown[name]]


# --- the 1904 date system ----------------------------------------------------


def dated_book(workbook_pr, serials=("0", "1", "45292.5", "-1")):
    """One row of date cells (built-in format 14) and a number, in a
    workbook part holding `workbook_pr` before its sheet list."""
    cells = "".join(f'<c s="1"><v>{v}</v></c>' for v in serials) + "<c><v>7</v></c>"
    workbook = f'<workbook {NS}>{workbook_pr}<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>'
    return raw_zip([
        {"name": "xl/workbook.xml", "data": workbook.encode()},
        {"name": "xl/_rels/workbook.xml.rels", "data": b'<Relationships><Relationship Id="rId1" Target="s.xml"/>'
                                                       b"</Relationships>"},
        {"name": "xl/styles.xml", "data": styles_xml([0, 14]).encode()},
        {"name": "xl/s.xml", "data": sheet_xml(f"<row>{cells}</row>").encode()},
    ])


DAYS_1900 = ["1899-12-30", "1899-12-31", "2024-01-01T12:00:00", "1899-12-29", 7.0]
DAYS_1904 = ["1904-01-01", "1904-01-02", "2028-01-02T12:00:00", "1903-12-31", 7.0]

DATE_SYSTEMS = [
    ('<workbookPr date1904="1"/>', DAYS_1904),
    ('<workbookPr date1904="true" defaultThemeVersion="124226"/>', DAYS_1904),
    ("<workbookPr date1904=' true '/>", DAYS_1904),
    ('<workbookPr date1904="0"/>', DAYS_1900),
    ('<workbookPr date1904="false"/>', DAYS_1900),
    ('<workbookPr date1904="yes"/>', DAYS_1900),
    ("<workbookPr/>", DAYS_1900),
    ("", DAYS_1900),
    ('<workbookPr/><workbookPr date1904="1"/>', DAYS_1900),  # the first one counts
    ('<x:workbookPr date1904="1"/>', DAYS_1900),  # names are read as written
]


@pytest.mark.parametrize("workbook_pr, expected", DATE_SYSTEMS)
def test_date_system(workbook_pr, expected):
    data = dated_book(workbook_pr)
    assert rows_of(data) == [expected]
    texts = [e if isinstance(e, str) else "7" for e in expected]
    assert parse(data, "csv") == ",".join(texts) + "\n"
    assert parse(data, "md").splitlines()[0] == "| " + " | ".join(texts) + " |"
    typed = json.loads(parse(data, typed=True))["sheets"][0]["rows"][0]["cells"]
    assert [c["value"] for c in typed[:4]] == expected[:4] and {c["type"] for c in typed[:4]} == {"date"}


MOMENTS = [datetime.datetime(2024, 1, 1, 12), datetime.datetime(1904, 1, 1)]


def mac_file(producer):
    """A 1904 workbook holding 2024-01-01 12:00 in A1 and 1904-01-01
    (serial 0) in A2, written by XlsxWriter or openpyxl."""
    import openpyxl
    import xlsxwriter
    from openpyxl.utils.datetime import CALENDAR_MAC_1904

    moments = MOMENTS
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True, "date_1904": True})
    ws = wb.add_worksheet("Mac")
    fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    for i, m in enumerate(moments):
        ws.write_datetime(i, 0, m, fmt)
    wb.close()
    if producer == "xlsxwriter":
        return buf.getvalue()

    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Mac"
    for m in moments:
        ws.append([m])
        ws.cell(ws.max_row, 1).number_format = "yyyy-mm-dd hh:mm"
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


MAC_ROWS = [["2024-01-01T12:00:00"], ["1904-01-01"]]


@pytest.mark.parametrize("producer", ["xlsxwriter", "openpyxl"])
def test_producer_1904_files(producer):
    import openpyxl

    data = mac_file(producer)
    assert b"date1904" in zipfile.ZipFile(io.BytesIO(data)).read("xl/workbook.xml")
    assert rows_of(data) == MAC_ROWS
    assert parse(data, "csv") == "2024-01-01T12:00:00\n1904-01-01\n"
    # calamine and openpyxl read the first date alike (serial 0 they show as a time of day)
    assert calamine_rows(data)[0][0] == openpyxl.load_workbook(io.BytesIO(data))["Mac"]["A1"].value == \
        datetime.datetime(2024, 1, 1, 12)
    # Written back (in the 1900 system) the dates stay the same days.
    again = openpyxl.load_workbook(io.BytesIO(sorvo_xlsx.write_from_json(parse(data, typed=True))))
    assert [r[0].value for r in again["Mac"].iter_rows()] == MOMENTS


@needs_soffice
def test_libreoffice_1904_file(tmp_path):
    data = libreoffice_copy(mac_file("xlsxwriter"), tmp_path)
    assert b'date1904="true"' in zipfile.ZipFile(io.BytesIO(data)).read("xl/workbook.xml")
    assert rows_of(data) == MAC_ROWS
    assert calamine_rows(data)[0][0] == MOMENTS[0]


def test_left_out_rows_cost_no_memory_until_written():
    # 400 sheets share one part whose only row is the last of the grid; each
    # sheet reads as 1,048,576 rows, but only the chosen one is written out.
    import subprocess
    import sys

    n = 400
    workbook = f"<workbook {NS}><sheets>" + "".join(
        f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rId1"/>' for i in range(n)) + "</sheets></workbook>"
    data = raw_zip([
        {"name": "xl/workbook.xml", "data": workbook.encode()},
        {"name": "xl/_rels/workbook.xml.rels", "data": b'<Relationship Id="rId1" Target="s.xml"/>'},
        {"name": "xl/s.xml", "data": sheet_xml('<row r="1048576"><c r="A1048576"><v>1</v></c></row>').encode()},
    ])
    # The peak is read from /proc: getrusage would report the forking test
    # process's own peak, which a child keeps across exec.
    script = (
        "import re, sys, sorvo_xlsx\n"
        "text = sorvo_xlsx.parse(sys.stdin.buffer.read(), 'csv', sheet='S7')\n"
        "assert text == '\\n' * 1048575 + '1\\n', len(text)\n"
        "print(re.search(r'VmHWM:\\s*(\\d+) kB', open('/proc/self/status').read()).group(1))\n"
    )
    done = subprocess.run([sys.executable, "-c", script], input=data, capture_output=True, check=True)
    peak_kib = int(done.stdout)
    assert peak_kib < 200 * 1024, f"peak RSS {peak_kib} KiB"
