"""parse_arrow(): one sheet read into Arrow columns, taken by pyarrow, polars, pandas and DuckDB."""

import datetime
import gc
import io
import json
import math
import os
import random
import shutil
import subprocess
import sys
import textwrap
import threading
import zipfile
from pathlib import Path

import pytest

pa = pytest.importorskip("pyarrow")

import sorvo_xlsx
from sorvo_xlsx import SorvoXlsxError, parse, parse_arrow
from test_parse import NO_WORKBOOK, NS, ZIP_FAULT, book, libreoffice_copy, raw_zip, sheet_xml, styles_xml
from test_read_limits import ENTRY_RATIO, INFLATED_SIZE, MiB, OUTPUT_LIMIT, capped, deflated_entry, long_shared_string
from test_read_limits import package, workbook_parts
from test_parse_fidelity import ESCAPES, MOMENTS, POSITIONS, escape_book, gap_file, mac_file, xlsxwriter_texts

DATE, STAMP = 1, 2  # cell formats of STYLES: yyyy-mm-dd and a built-in date-time
STYLES = [0, "yyyy-mm-dd", 22]


def table(data, **kw):
    return pa.table(parse_arrow(data, **kw))


# --- sheets built cell by cell ----------------------------------------------


class D(float):
    """A date serial (a number in a cell whose format shows a date)."""


class E(str):
    """An error value such as #N/A."""


def cell_xml(v, ref=""):
    r = f' r="{ref}"' if ref else ""
    if v is None:
        return ""
    if isinstance(v, E):
        return f'<c{r} t="e"><v>{v}</v></c>'
    if isinstance(v, bool):
        return f'<c{r} t="b"><v>{int(v)}</v></c>'
    if isinstance(v, D):
        return f'<c{r} s="{DATE if v == int(v) else STAMP}"><v>{float(v)!r}</v></c>'
    if isinstance(v, (int, float)):
        return f"<c{r}><v>{v!r}</v></c>"
    return f'<c{r} t="inlineStr"><is><t>{v}</t></is></c>'


def letters(i):
    s = ""
    i += 1
    while i:
        i, m = divmod(i - 1, 26)
        s = chr(65 + m) + s
    return s


def grid(rows):
    """A sheet from rows of values (None: no cell), each cell at its column."""
    xml = "".join(
        "<row>" + "".join(cell_xml(v, f"{letters(c)}{r + 1}") for c, v in enumerate(values)) + "</row>"
        for r, values in enumerate(rows))
    return book([("S", xml)], styles=STYLES)


def column(values):
    """The only column of a sheet holding `values` one per row, without a header."""
    t = table(grid([[v] for v in values]), header=False)
    assert t.column_names == ["A"]
    return t.schema.field("A").type, t.column("A").to_pylist()


def day(n):
    return datetime.date(1970, 1, 1) + datetime.timedelta(days=n)


# --- types -------------------------------------------------------------------

ms = datetime.timedelta(milliseconds=1)
NOON = datetime.datetime(2024, 1, 1, 12)

TYPE_CASES = [
    # numbers: int64 while every one is whole and within int64
    ([1, 2, -3, 0], pa.int64(), [1, 2, -3, 0]),
    ([1, None, 3e15], pa.int64(), [1, None, 3 * 10**15]),
    ([1, 2.5], pa.float64(), [1.0, 2.5]),
    ([-9223372036854775808.0], pa.int64(), [-2**63]),
    ([9223372036854775808.0, 1], pa.float64(), [2.0**63, 1.0]),
    ([-0.0, 7], pa.int64(), [0, 7]),
    ([math.inf, 1], pa.float64(), [math.inf, 1.0]),
    # booleans, text
    ([True, None, False], pa.bool_(), [True, None, False]),
    (["a", None, "", "ünï €"], pa.large_string(), ["a", None, None, "ünï €"]),
    # dates: date32 unless a time of day shows; milliseconds rounded
    ([D(45292), None, D(60), D(1)], pa.date32(), [datetime.date(2024, 1, 1), None, day(60 - 25569), day(1 - 25569)]),
    ([D(45292), D(45292.5)], pa.timestamp("ms"), [datetime.datetime(2024, 1, 1), NOON]),
    ([D(45292 + 1.0004 / 86400), D(45292 + 0.0006 / 86400)], pa.timestamp("ms"),
     [datetime.datetime(2024, 1, 1, 0, 0, 1), datetime.datetime(2024, 1, 1) + ms]),
    ([D(-1.75)], pa.timestamp("ms"), [datetime.datetime(1899, 12, 28, 6)]),
    # a date outside its type's range is null
    ([D(1e300), D(45292), D(-3e9)], pa.date32(), [None, datetime.date(2024, 1, 1), None]),
    ([D(2e11 + 0.5), D(45292.5)], pa.timestamp("ms"), [None, NOON]),
    # error values: null in typed columns, text in text columns
    ([E("#N/A"), 1, 2], pa.int64(), [None, 1, 2]),
    ([True, E("#REF!")], pa.bool_(), [True, None]),
    ([D(45292), E("#VALUE!")], pa.date32(), [datetime.date(2024, 1, 1), None]),
    ([E("#N/A"), "x"], pa.large_string(), ["#N/A", "x"]),
    (["x", E("#N/A")], pa.large_string(), ["x", "#N/A"]),
    ([E("#N/A"), None, E("#DIV/0!")], pa.large_string(), ["#N/A", None, "#DIV/0!"]),
    # mixed kinds: text, each cell as CSV shows it, whichever kind comes first
    ([1, "x"], pa.large_string(), ["1", "x"]),
    (["x", 1.5], pa.large_string(), ["x", "1.5"]),
    ([2, E("#DIV/0!"), None, "x", 1e-7], pa.large_string(), ["2", "#DIV/0!", None, "x", "0.0000001"]),
    ([True, None, 2], pa.large_string(), ["TRUE", None, "2"]),
    ([D(45292.25), None, False], pa.large_string(), ["2024-01-01T06:00:00", None, "FALSE"]),
    ([D(45292), 45292], pa.large_string(), ["2024-01-01", "45292"]),
    ([E("#N/A"), D(45292), True, "t", 3.25], pa.large_string(), ["#N/A", "2024-01-01", "TRUE", "t", "3.25"]),
]


@pytest.mark.parametrize("values, arrow_type, expected", TYPE_CASES)
def test_column_types(values, arrow_type, expected):
    got_type, got = column(values)
    assert got_type == arrow_type
    assert got == expected


def test_mixed_columns_hold_the_csv_texts():
    values = [0.1, 1e20, None, -2.5, True, D(45292.5), E("#NAME?"), "a,b", math.nan]
    data = grid([[v] for v in values])
    _, got = column(values)
    csv_lines = parse(data, "csv").split("\n")[:-1]
    assert got == [line.strip('"') or None for line in csv_lines]
    assert got[:4] == ["0.1", "100000000000000000000", None, "-2.5"] and got[-1] == "NaN"


def test_nan_stays_a_float_value():
    t, got = column([math.nan, 1])
    assert t == pa.float64() and math.isnan(got[0]) and got[1] == 1.0


def test_text_that_is_not_a_number_and_unreadable_references():
    # A number that does not parse reads as text; a shared string outside the
    # list is blank.
    rows = '<row><c><v> 1</v></c><c t="s"><v>7</v></c><c t="s"><v>0</v></c></row>'
    t = table(book([("S", rows)], strings=["<t>s</t>"]), header=False)
    assert t.schema.types == [pa.large_string(), pa.null(), pa.large_string()]
    assert t.to_pylist() == [{"A": " 1", "B": None, "C": "s"}]


# --- header, rows and columns ----------------------------------------------


def test_header_names_blank_and_repeated():
    t = table(grid([["x", None, "x", "x", "B", "x_1", ""], [1, 2, 3, 4, 5, 6, 7]]))
    # blank names become the column's letters; repeats take the first free _n
    assert t.column_names == ["x", "B", "x_1", "x_2", "B_1", "x_1_1", "G"]
    assert t.to_pylist() == [dict(zip(t.column_names, range(1, 8)))]


def test_header_cells_of_every_kind_name_columns_by_their_text():
    rows = [[1, 2.5, True, D(45292), D(45292.5), E("#N/A"), "s"], [0] * 7]
    assert table(grid(rows)).column_names == ["1", "2.5", "TRUE", "2024-01-01", "2024-01-01T12:00:00", "#N/A", "s"]
    shared = '<row><c t="s"><v>0</v></c><c t="s"><v>0</v></c></row><row><c><v>1</v></c></row>'
    assert table(book([("S", shared)], strings=["<t>dup</t>"])).column_names == ["dup", "dup_1"]


def test_header_and_data_of_different_widths():
    wide_header = table(grid([["a", "b", "c"], [1]]))
    assert wide_header.column_names == ["a", "b", "c"]
    assert wide_header.schema.types == [pa.int64(), pa.null(), pa.null()]
    assert wide_header.to_pylist() == [{"a": 1, "b": None, "c": None}]
    wide_data = table(grid([["a"], [1, None, "x"]]))
    assert wide_data.column_names == ["a", "B", "C"]
    assert wide_data.to_pylist() == [{"a": 1, "B": None, "C": "x"}]


def test_header_without_data():
    t = table(grid([["a", None, "c"]]))
    assert (t.num_rows, t.column_names, t.schema.types) == (0, ["a", "B", "c"], [pa.null()] * 3)


def test_header_false_names_columns_by_letters():
    t = table(grid([list(range(28))]), header=False)
    assert t.column_names[:3] == ["A", "B", "C"] and t.column_names[25:] == ["Z", "AA", "AB"]
    assert t.to_pylist() == [dict(zip(t.column_names, range(28)))]


def test_table_spans_the_first_to_the_last_row_with_a_value():
    styled_blank = '<c r="A{0}" s="1"/><c r="XFD{0}" s="1"/>'
    rows = ("<row/>" + f"<row>{styled_blank.format(2)}</row>"       # nothing before the table
            + '<row><c r="B3" t="inlineStr"><is><t>h</t></is></c></row>'
            + "<row></row>"                                          # an empty row inside: nulls
            + '<row><c r="B5"><v>1</v></c><c r="C5" s="1"/></row>'
            + '<row><c r="B6"><v>2</v></c></row>'
            + f"<row>{styled_blank.format(7)}</row><row/>")           # nothing after it
    data = book([("S", rows)], styles=STYLES)
    with_header = table(data)
    assert with_header.column_names == ["A", "h"]                    # columns from A, up to the last value
    assert with_header.to_pylist() == [{"A": None, "h": None}, {"A": None, "h": 1}, {"A": None, "h": 2}]
    without = table(data, header=False)
    assert without.column("B").to_pylist() == ["h", None, "1", "2"]
    assert without.num_rows == 4 and without.num_columns == 2


@pytest.mark.parametrize("rows", ["", "<row/><row></row>", '<row><c r="C1" s="1"/></row>', "<c><v>1</v></c>"])
def test_sheets_without_values_give_an_empty_table(rows):
    for header in (True, False):
        t = table(book([("S", rows)], styles=STYLES), header=header)
        assert (t.num_rows, t.num_columns) == (0, 0)


DISCARDED = [
    # a row that the next <row> or the end of the part cuts off is dropped, as parse() drops it
    "<row><c><v>1</v></c></row><row><c><v>2</v></c><row><c><v>3</v></c></row>",
    '<row><c t="inlineStr"><is><t>a</t></is></c></row><row><c t="inlineStr"><is><t>bb</t></is></c>'
    '<row><c t="inlineStr"><is><t>c</t></is></c></row>',
    '<row><c t="b"><v>1</v></c></row><row><c t="b"><v>1</v></c><row/><row><c t="b"><v>0</v></c></row>',
    '<row><c s="1"><v>45292</v></c></row><row><c s="1"><v>9</v></c><row><c s="1"><v>45293</v></c></row>',
    "<row><c><v>9</v></c><row><c><v>1</v></c></row>",
    '<row><c t="e"><v>#N/A</v></c></row><row><c t="e"><v>#REF!</v></c><row><c><v>1</v></c></row>',
    "<row><c><v>1</v></c></row><row><c/><c><v>2</v></c></row><row><c><v>3</v></c>",
]


def assert_rows_like_parse(data, sheet=0):
    """Without a header, the table holds parse()'s rows of the sheet from the
    first to the last one holding a value, each value in its column (as its
    CSV text in a text column, null for an error value in a typed one)."""
    rows = json.loads(parse(data))["sheets"][sheet]["rows"]
    held = [i for i, r in enumerate(rows) if any(v is not None for v in r)]
    expected = rows[held[0]:held[-1] + 1] if held else []
    got = table(data, sheet=sheet, header=False).to_pylist()
    assert len(got) == len(expected)
    for ours, theirs in zip(got, expected):
        for k, v in enumerate(theirs):
            o = ours.get(letters(k))
            if isinstance(o, datetime.date):
                o = o.isoformat()
            elif isinstance(o, (int, float)) and not isinstance(o, bool):
                o = float(o)
            elif isinstance(o, str) and v is not None and not isinstance(v, str):
                v = csv_text(v)
            assert o == v or (o is None and v == "#N/A")


@pytest.mark.parametrize("rows", DISCARDED)
def test_dropped_rows_leave_nothing_behind(rows):
    assert_rows_like_parse(book([("S", rows)], styles=STYLES))


def test_header_row_cut_off_is_not_the_header():
    rows = '<row><c t="inlineStr"><is><t>lost</t></is></c><row><c t="inlineStr"><is><t>h</t></is></c></row>' \
           "<row><c><v>1</v></c></row>"
    t = table(book([("S", rows)]))
    assert t.column_names == ["h"] and t.column("h").to_pylist() == [1]


# --- as the file means it: escapes, row positions, the 1904 date system -------


def test_escapes_are_decoded_in_every_kind_of_text():
    data = escape_book([stored for stored, _ in ESCAPES])
    t = table(data, header=False)
    meant = [m for _, m in ESCAPES]
    # shared strings, inline strings and formula results alike
    assert [t.column(c).to_pylist() for c in "ABC"] == [meant] * 3
    # a header cell names its column by the text it means
    header = book([("S", '<row><c t="inlineStr"><is><t>a_x0009_b</t></is></c><c t="s"><v>0</v></c></row>'
                         "<row><c><v>1</v></c><c><v>2</v></c></row>")], strings=["<t>ID_x005F_x0041_Z</t>"])
    assert table(header).column_names == ["a\tb", "ID_x0041_Z"]
    texts, written = xlsxwriter_texts()
    assert table(written, header=False).column("A").to_pylist() == texts


# Sheets of POSITIONS whose row numbers place, skip, repeat or ignore rows,
# and rows numbered only by a later cell, whose earlier cells (of every kind)
# move down with them.
LATE_ROWS = [
    '<row r="1"><c><v>0</v></c><c t="inlineStr"><is><t>t</t></is></c><c t="b"><v>1</v></c><c s="1"><v>45292</v></c>'
    '<c t="e"><v>#N/A</v></c></row>'
    '<row><c><v>1</v></c><c t="inlineStr"><is><t>u</t></is></c><c t="b"><v>0</v></c><c s="1"><v>45293</v></c>'
    '<c t="e"><v>#REF!</v></c><c r="F4"><v>9</v></c></row>'
    '<row r="6"><c><v>2</v></c><c t="inlineStr"><is><t>v</t></is></c></row>',
    # a late-numbered row cut off by the next <row> leaves no rows behind
    '<row r="1"><c><v>1</v></c></row><row><c t="inlineStr"><is><t>x</t></is></c><c r="B5"><v>2</v></c>'
    '<row r="7"><c><v>3</v></c></row>',
    # the first row of the table numbered late, then a gap
    '<row><c><v>1</v></c><c r="B3"><v>2</v></c></row><row r="5"><c r="A5"><v>3</v></c></row>',
    # a typed column meets an error value moved down, then text
    '<row r="1"><c><v>1</v></c></row><row><c t="e"><v>#N/A</v></c><c r="B3"/></row>'
    '<row r="4"><c t="inlineStr"><is><t>w</t></is></c></row>',
]


@pytest.mark.parametrize("rows", [p[1] for p in POSITIONS] + LATE_ROWS)
def test_rows_keep_their_positions(rows):
    assert_rows_like_parse(book([("S", rows)], styles=STYLES))


def test_left_out_rows_are_rows_of_nulls():
    rows = ('<row r="2"><c r="B2" t="inlineStr"><is><t>n</t></is></c><c r="C2" t="inlineStr"><is><t>d</t></is></c>'
            '</row><row r="4"><c r="B4"><v>1</v></c></row>'
            '<row><c t="inlineStr"><is><t>late</t></is></c><c r="C7" s="1"><v>45292</v></c></row>'
            '<row r="1048576"><c r="B1048576"><v>3</v></c></row>')
    t = table(book([("S", rows)], styles=STYLES))
    # rows before the header are not the table's; those after it are nulls
    assert t.column_names == ["A", "n", "d"] and t.num_rows == 1048576 - 2
    assert t.slice(0, 5).to_pylist() == [
        {"A": None, "n": None, "d": None},
        {"A": None, "n": 1, "d": None},
        {"A": None, "n": None, "d": None},
        {"A": None, "n": None, "d": None},
        {"A": "late", "n": None, "d": datetime.date(2024, 1, 1)},
    ]
    assert t.column("n").null_count == 1048574 - 2
    assert t.slice(1048573).to_pylist() == [{"A": None, "n": 3, "d": None}]
    # files of openpyxl and XlsxWriter with rows left out
    for producer in ("openpyxl", "xlsxwriter"):
        data = gap_file(producer)
        assert_rows_like_parse(data, 0)
        assert table(data, sheet="Late").to_pylist() == [
            {"A": None, "first": None}, {"A": datetime.date(2024, 1, 2), "first": None}]


def mac_book(rows):
    """A workbook in the 1904 date system with one sheet of `rows`, styled by STYLES."""
    workbook = (f'<workbook {NS}><workbookPr date1904="1"/><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
                "</sheets></workbook>")
    return raw_zip([
        {"name": "xl/workbook.xml", "data": workbook.encode()},
        {"name": "xl/_rels/workbook.xml.rels", "data": b'<Relationships><Relationship Id="rId1" Target="s.xml"/>'
                                                       b"</Relationships>"},
        {"name": "xl/styles.xml", "data": styles_xml(STYLES).encode()},
        {"name": "xl/s.xml", "data": sheet_xml(rows).encode()},
    ])


def test_dates_of_the_1904_date_system():
    rows = (f'<row><c s="{DATE}"><v>0</v></c><c t="inlineStr"><is><t>h</t></is></c></row>'
            f'<row><c s="{DATE}"><v>1</v></c><c s="{STAMP}"><v>45292.5</v></c><c s="{DATE}"><v>-1</v></c>'
            f'<c s="{DATE}"><v>0</v></c></row>'
            f'<row><c s="{DATE}"><v>45292</v></c><c/><c/><c t="inlineStr"><is><t>x</t></is></c></row>')
    t = table(mac_book(rows))
    # the header's date names its column as parse() writes it
    assert t.column_names == ["1904-01-01", "h", "C", "D"]
    assert t.schema.types == [pa.date32(), pa.timestamp("ms"), pa.date32(), pa.large_string()]
    assert t.to_pylist() == [
        {"1904-01-01": datetime.date(1904, 1, 2), "h": datetime.datetime(2028, 1, 2, 12),
         "C": datetime.date(1903, 12, 31), "D": "1904-01-01"},
        {"1904-01-01": datetime.date(2028, 1, 2), "h": None, "C": None, "D": "x"},
    ]
    assert parse(mac_book(rows), "csv").splitlines()[1:] == ["1904-01-02,2028-01-02T12:00:00,1903-12-31,1904-01-01",
                                                            "2028-01-02,,,x"]


@pytest.mark.parametrize("producer", ["xlsxwriter", "openpyxl"])
def test_1904_files_of_real_producers(producer):
    t = table(mac_file(producer), header=False)
    assert t.column("A").to_pylist() == MOMENTS


# --- sheet choice and arguments ----------------------------------------------

TWO = book([("First", "<row><c><v>1</v></c></row>"), ("Second", '<row><c t="b"><v>1</v></c></row>')])


def fault(data, **kw):
    with pytest.raises(SorvoXlsxError) as e:
        parse_arrow(data, **kw)
    assert e.value.code == "SchemaViolation"
    return e.value.message


def test_sheet_by_name_or_index():
    assert table(TWO, header=False).column("A").to_pylist() == [1]
    assert table(TWO, sheet="Second", header=False).column("A").to_pylist() == [True]
    assert table(TWO, sheet=1, header=False).column("A").to_pylist() == [True]
    assert table(TWO, sheet=0, header=False).column("A").to_pylist() == [1]
    assert fault(TWO, sheet="second") == 'no sheet named "second"'
    assert fault(TWO, sheet=2) == "no sheet at index 2 (2 sheets)"
    assert fault(TWO, sheet=-1) == "no sheet at index -1 (2 sheets)"
    assert fault(TWO, sheet=10**30) == "no sheet at index 9223372036854775807 (2 sheets)"
    no_sheets = book([])
    assert fault(no_sheets) == "workbook has no sheets"
    assert fault(no_sheets, sheet=0) == "no sheet at index 0 (0 sheets)"
    # a listed sheet whose part is missing reads as empty
    orphan = raw_zip([{"name": "xl/workbook.xml",
                       "data": b'<workbook><sheets><sheet name="S" r:id="rId9"/></sheets></workbook>'}])
    assert table(orphan).num_columns == 0


def test_reader_faults_come_before_the_sheet_choice():
    assert fault(b"not a zip", sheet=5) == ZIP_FAULT
    assert fault(raw_zip([]), sheet="x") == NO_WORKBOOK


@pytest.mark.parametrize("call, message", [
    (lambda: parse_arrow(bytearray(TWO)), "argument 'data': 'bytearray' object cannot be converted to 'PyBytes'"),
    (lambda: parse_arrow(TWO, header=1), "argument 'header': 'int' object cannot be converted to 'PyBool'"),
    (lambda: parse_arrow(TWO, sheet=True),
     "argument 'sheet': 'bool' object cannot be converted to 'PyString or PyLong'"),
    (lambda: parse_arrow(TWO, sheet=1.0),
     "argument 'sheet': 'float' object cannot be converted to 'PyString or PyLong'"),
    (lambda: parse_arrow(), "parse_arrow() missing required argument 'data' (pos 1)"),
    (lambda: parse_arrow(TWO, None, True, {}), "parse_arrow() takes at most 3 positional arguments (4 given)"),
    (lambda: parse_arrow(TWO).__arrow_c_stream__(5),
     "argument 'requested_schema': 'int' object cannot be converted to 'PyCapsule'"),
])
def test_argument_type_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_signature_and_result_object():
    assert parse_arrow.__text_signature__ == "(data, sheet=None, header=True, *, limits=None)"
    t = parse_arrow(grid([["a", "b"], [1, "x"], [2, None]]))
    assert isinstance(t, sorvo_xlsx.SheetTable)
    assert (t.num_rows, t.num_columns, t.column_names) == (2, 2, ["a", "b"])
    assert repr(t) == "<sorvo_xlsx.SheetTable: 2 rows, columns ['a', 'b']>"
    with pytest.raises(TypeError):
        sorvo_xlsx.SheetTable()


# --- consumers -------------------------------------------------------------

def consumer_file():
    rows = [["name", "qty", "price", "paid", "day", "stamp", "note", "err"]]
    for i in range(6):
        rows.append([f"item {i}", i, i * 1.25, i % 2 == 0, D(45292 + i), D(45292 + i / 8),
                     None if i % 3 else f"n{i}", E("#N/A") if i == 4 else i * 10])
    return grid(rows)


def expected_records():
    out = []
    for i in range(6):
        out.append({"name": f"item {i}", "qty": i, "price": i * 1.25, "paid": i % 2 == 0,
                    "day": datetime.date(2024, 1, 1) + datetime.timedelta(days=i),
                    "stamp": datetime.datetime(2024, 1, 1) + datetime.timedelta(hours=3 * i),
                    "note": None if i % 3 else f"n{i}", "err": None if i == 4 else i * 10})
    return out


def test_pyarrow_reads_the_schema_and_every_stream():
    t = parse_arrow(consumer_file())
    schema = pa.schema(t)
    assert schema.names == ["name", "qty", "price", "paid", "day", "stamp", "note", "err"]
    assert schema.types == [pa.large_string(), pa.int64(), pa.float64(), pa.bool_(), pa.date32(),
                            pa.timestamp("ms"), pa.large_string(), pa.int64()]
    assert all(f.nullable for f in schema)
    first = pa.table(t)
    second = pa.RecordBatchReader.from_stream(t).read_all()   # each call gives a new stream
    assert first.schema == schema and first.equals(second)
    first.validate(full=True)
    assert first.to_pylist() == expected_records()
    # The columns outlive the object and every capsule; unconsumed capsules free themselves.
    t.__arrow_c_stream__()
    t.__arrow_c_schema__()
    del t, second
    gc.collect()
    assert first.to_pylist() == expected_records()


def test_requested_schema_is_not_applied():
    t = parse_arrow(consumer_file())
    wanted = pa.schema([pa.field(n, pa.string()) for n in pa.schema(t).names])
    reader = pa.RecordBatchReader.from_stream(t, schema=wanted)
    assert reader.schema == pa.schema(t) and reader.read_all().column("qty").to_pylist() == [0, 1, 2, 3, 4, 5]
    capsule = t.__arrow_c_stream__(wanted.__arrow_c_schema__())
    assert pa.RecordBatchReader._import_from_c_capsule(capsule).schema == pa.schema(t)


def test_polars_pandas_and_duckdb_read_the_same_values():
    pl = pytest.importorskip("polars")
    pd = pytest.importorskip("pandas")
    data = consumer_file()
    expected = expected_records()

    frame = pl.DataFrame(parse_arrow(data))
    assert frame.schema["qty"] == pl.Int64 and frame.schema["day"] == pl.Date
    assert frame.schema["stamp"] == pl.Datetime("ms")
    assert frame.to_dicts() == expected

    df = pd.DataFrame.from_arrow(parse_arrow(data))
    assert list(df.columns) == list(expected[0])
    assert df["qty"].tolist() == [r["qty"] for r in expected]
    assert df["stamp"].tolist() == [pd.Timestamp(r["stamp"]) for r in expected]
    assert df["note"].isna().tolist() == [r["note"] is None for r in expected]
    assert df["err"].isna().tolist() == [r["err"] is None for r in expected]

    duckdb = pytest.importorskip("duckdb")
    sheet = parse_arrow(data)
    rows = duckdb.sql("select * from sheet").fetchall()
    assert [dict(zip(expected[0], r)) for r in rows] == expected
    assert duckdb.sql("select sum(qty), count(note), count(err) from sheet").fetchall() == [(15, 2, 5)]


def test_batches_are_released_from_other_threads():
    data = consumer_file()
    tables = [pa.table(parse_arrow(data)) for _ in range(8)]
    done = []

    def drop(t):
        t.validate(full=True)
        done.append(t.num_rows)

    threads = [threading.Thread(target=drop, args=(tables.pop(),)) for _ in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert done == [6] * 8


# --- real producers -----------------------------------------------------------


def producer_rows():
    """The same table for every producer: a header, then rows of each kind."""
    rows = []
    for i in range(40):
        rows.append([
            f"item {i}",                                   # text (shared strings)
            i * 3,                                         # whole numbers -> int64
            i * 1.25 - 7,                                  # fractions -> float64
            i % 3 == 0,                                    # booleans
            datetime.date(2023, 12, 25) + datetime.timedelta(days=i),
            datetime.datetime(2024, 2, 28, 22) + datetime.timedelta(hours=i, seconds=i),
            None if i % 4 else f"note {i}",                # sparse text
            i if i % 2 else f"t{i}",                       # mixed -> string
            "#DIV/0!" if i % 5 == 0 else i * 0.5,          # errors among numbers
            None if i % 7 else -i,                         # blank header, sparse numbers
            i + 100,                                       # repeated header
        ])
    return rows


HEADER = ["name", "qty", "price", "paid", "day", "stamp", "note", "mixed", "ratio", None, "qty"]


def xlsxwriter_table():
    import xlsxwriter

    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("Data")
    day_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    stamp_fmt = wb.add_format({"num_format": "dd/mm/yyyy hh:mm:ss"})
    for c, h in enumerate(HEADER):
        if h is not None:
            ws.write_string(0, c, h)
    for r, values in enumerate(producer_rows(), 1):
        for c, v in enumerate(values):
            if v is None:
                continue
            if isinstance(v, datetime.datetime):
                ws.write_datetime(r, c, v, stamp_fmt)
            elif isinstance(v, datetime.date):
                ws.write_datetime(r, c, v, day_fmt)
            elif isinstance(v, bool):
                ws.write_boolean(r, c, v)
            elif v == "#DIV/0!":
                ws.write_formula(r, c, "=1/0", None, "#DIV/0!")
            else:
                ws.write(r, c, v)
    wb.close()
    return buf.getvalue()


def openpyxl_table():
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(HEADER)
    for values in producer_rows():
        ws.append(values)
        for c, v in enumerate(values):
            if v == "#DIV/0!":
                ws.cell(ws.max_row, c + 1).data_type = "e"
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


def own_table():
    def cell(v):
        if v is None:
            return {"type": "blank"}
        if isinstance(v, datetime.datetime):
            return {"type": "date", "value": v.isoformat(), "format": {"kind": "datetime"}}
        if isinstance(v, datetime.date):
            return {"type": "date", "value": v.isoformat()}
        if isinstance(v, bool):
            return {"type": "boolean", "value": v}
        if isinstance(v, (int, float)):
            return {"type": "number", "value": v}
        return {"type": "string", "value": v}

    rows = [{"cells": [cell(h) for h in HEADER]}]
    for values in producer_rows():
        rows.append({"cells": [cell(None if v == "#DIV/0!" else v) for v in values]})
    return sorvo_xlsx.write({"sheets": [{"name": "Data", "rows": rows}]})


def csv_text(value):
    """A cell's text as parse() writes it in CSV, from the value openpyxl reads."""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, float) and value == int(value):
        return str(int(value))
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d") if value.time() == datetime.time(0) else value.strftime("%Y-%m-%dT%H:%M:%S")
    return str(value)


def openpyxl_expectation(data):
    """Names, types and values by the rules of parse_arrow, from what openpyxl reads."""
    import openpyxl

    ws = openpyxl.load_workbook(io.BytesIO(data), data_only=True).worksheets[0]
    grid_rows = [[(c.value, c.data_type) for c in row] for row in ws.iter_rows()]
    filled = [i for i, r in enumerate(grid_rows) if any(v is not None for v, _ in r)]
    grid_rows = grid_rows[filled[0]: filled[-1] + 1]
    width = max(i + 1 for r in grid_rows for i, (v, _) in enumerate(r) if v is not None)
    header, body = grid_rows[0], grid_rows[1:]
    names, types, columns = [], [], []
    seen = set()
    for c in range(width):
        name = csv_text(header[c][0]) if c < len(header) and header[c][0] is not None else letters(c)
        base, k = name, 1
        while name in seen:
            name, k = f"{base}_{k}", k + 1
        seen.add(name)
        cells = [r[c] if c < len(r) else (None, "n") for r in body]
        kinds = {("e" if t == "e" else type(v).__name__) for v, t in cells if v is not None}
        kinds = {"number" if k in ("int", "float") else k for k in kinds}
        values = [None if t == "e" else v for v, t in cells]
        if len(kinds - {"e"}) > 1 or kinds == {"e"} or kinds - {"e"} == {"str"}:
            arrow_type = pa.large_string()
            values = [None if v is None else csv_text(v) for v, _ in cells]
        elif kinds - {"e"} == {"number"}:
            whole = all(float(v).is_integer() for v in values if v is not None)
            arrow_type = pa.int64() if whole else pa.float64()
            values = [None if v is None else (int(v) if whole else float(v)) for v in values]
        elif kinds - {"e"} == {"bool"}:
            arrow_type = pa.bool_()
        elif kinds - {"e"} == {"datetime"}:
            if all(v.time() == datetime.time(0) for v in values if v is not None):
                arrow_type = pa.date32()
                values = [None if v is None else v.date() for v in values]
            else:
                arrow_type = pa.timestamp("ms")
        else:
            arrow_type = pa.null()
        names.append(name)
        types.append(arrow_type)
        columns.append(values)
    return names, types, columns


def assert_reads_like_openpyxl(data):
    ours = table(data)
    names, types, columns = openpyxl_expectation(data)
    assert ours.column_names == names
    assert ours.schema.types == types
    for name, values in zip(names, columns):
        assert ours.column(name).to_pylist() == values, name
    return ours


def comparable(value):
    """fastexcel reads every number as a float and every date as a timestamp."""
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int):
        return float(value)
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        return datetime.datetime.combine(value, datetime.time(0))
    return value


def assert_reads_like_fastexcel(data, ours):
    fastexcel = pytest.importorskip("fastexcel")
    theirs = fastexcel.read_excel(data).load_sheet(0).to_arrow()
    assert ours.num_rows == theirs.num_rows
    compared = 0
    for i, name in enumerate(ours.column_names):
        their_name = theirs.column_names[i]
        kinds = {str(ours.schema.types[i]), str(theirs.schema.types[i])}
        if kinds == {"large_string", "double"}:
            continue  # fastexcel types a column by its first rows; we by all of them
        if not their_name.startswith("__UNNAMED__"):
            assert their_name == name
        assert [comparable(v) for v in ours.column(i).to_pylist()] == theirs.column(i).to_pylist(), name
        compared += 1
    return compared


PRODUCERS = {"xlsxwriter": xlsxwriter_table, "openpyxl": openpyxl_table, "sorvo": own_table}


@pytest.mark.parametrize("producer", PRODUCERS)
def test_files_of_real_producers(producer):
    data = PRODUCERS[producer]()
    ours = assert_reads_like_openpyxl(data)
    assert ours.column_names == ["name", "qty", "price", "paid", "day", "stamp", "note", "mixed", "ratio", "J",
                                 "qty_1"]
    expected_types = [pa.large_string(), pa.int64(), pa.float64(), pa.bool_(), pa.date32(), pa.timestamp("ms"),
                      pa.large_string(), pa.large_string(), pa.float64(), pa.int64(), pa.int64()]
    assert ours.schema.types == expected_types
    assert ours.column("stamp")[39].as_py() == datetime.datetime(2024, 3, 1, 13, 0, 39)
    assert assert_reads_like_fastexcel(data, ours) >= 10


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_files_written_by_libreoffice(tmp_path):
    data = libreoffice_copy(xlsxwriter_table(), tmp_path)
    ours = assert_reads_like_openpyxl(data)
    assert ours.schema.types[:6] == [pa.large_string(), pa.int64(), pa.float64(), pa.bool_(), pa.date32(),
                                     pa.timestamp("ms")]
    assert ours.column("ratio").null_count == 8
    assert assert_reads_like_fastexcel(data, ours) >= 10


def test_other_sheets_of_real_files():
    from test_parse import xlsxwriter_file

    data = xlsxwriter_file()
    second = table(data, sheet="Second sheet", header=False)
    assert second.schema.types == [pa.large_string(), pa.float64(), pa.bool_()]
    assert second.num_rows == 200 and second.column("B").to_pylist()[:3] == [0.0, 0.5, 1.0]
    assert table(data, sheet=1).num_columns == 0


# --- robustness ---------------------------------------------------------------


def test_damaged_files_fail_cleanly():
    rng = random.Random(4321)
    for original in (xlsxwriter_table(), openpyxl_table(), own_table()):
        for _ in range(100):
            data = bytearray(original)
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            if rng.random() < 0.2:
                data = data[: rng.randrange(len(data))]
            for header in (True, False):
                try:
                    t = table(bytes(data), header=header)
                except SorvoXlsxError as e:
                    assert e.code == "SchemaViolation"
                else:
                    t.validate(full=True)


# --- limits --------------------------------------------------------------------


def test_crc_and_inflation_limits_are_parse_s():
    stored = book([("S", "<row><c><v>1</v></c></row>")])
    assert table(stored, header=False).to_pylist() == [{"A": 1}]
    changed = stored.replace(b"<v>1</v>", b"<v>7</v>")
    assert fault(changed) == ZIP_FAULT  # the entry's CRC-32 no longer matches
    data, compressed = deflated_entry(4 * MiB)
    assert fault(data) == ENTRY_RATIO.format("docProps/x.xml", 100)
    assert table(data, limits={"inflate_ratio": None}).column_names == ["ok"]
    assert fault(data, limits={"inflate_ratio": 50}) == ENTRY_RATIO.format("docProps/x.xml", 50)
    total = sum(i.file_size for i in zipfile.ZipFile(io.BytesIO(data)).infolist())
    assert fault(data, limits={"inflate_ratio": None, "inflated_size": total - 1}) == INFLATED_SIZE.format(total - 1)
    assert table(data, limits={"inflate_ratio": None, "inflated_size": total}).num_rows == 0
    with pytest.raises(TypeError) as e:
        parse_arrow(data, limits={"output": 1})
    assert "'output'" in str(e.value)


def test_output_limit_bounds_the_result():
    data = big_sheet(5_000)
    result = pa.table(parse_arrow(data, header=False))
    # The smallest limit that lets the table through lies between its bytes
    # and twice them: the growing buffers' room counts.
    low, high = 0, 1 << 24
    while low < high:
        middle = (low + high) // 2
        try:
            parse_arrow(data, header=False, limits={"output_size": middle})
        except SorvoXlsxError as e:
            assert (e.code, e.message) == ("SchemaViolation", OUTPUT_LIMIT.format(middle))
            low = middle + 1
        else:
            high = middle
    names = sum(len(n) for n in result.column_names)
    assert result.nbytes + names <= low <= 2 * result.nbytes
    assert pa.table(parse_arrow(data, header=False, limits={"output_size": None})) == result


def dense_far_rows():
    """16,384 numbers in row 1 and again in row 1,048,576: 2 KB deflated, 128 GiB as Arrow columns."""
    cells = "<c><v>1</v></c>" * 16384
    return package(workbook_parts(f'<row r="1">{cells}</row><row r="1048576">{cells}</row>'))


ARROW_CHILD = textwrap.dedent("""
    import json, resource, sys
    sys.path.insert(0, {tests!r})
    from test_read_limits import peak_rss_mib
    data = open({path!r}, "rb").read()
    resource.setrlimit(resource.RLIMIT_AS, ({cap}, resource.RLIM_INFINITY))
    import sorvo_xlsx
    try:
        result = {{"ok": sorvo_xlsx.parse_arrow(data, **{kwargs!r}).num_rows}}
    except sorvo_xlsx.SorvoXlsxError as e:
        result = {{"error": e.code, "message": e.message}}
    except MemoryError:
        result = {{"error": "MemoryError"}}
    result["peak_mib"] = peak_rss_mib()
    print(json.dumps(result))
""")


def parse_arrow_capped(tmp_path, fixture, cap, **kwargs):
    """Runs parse_arrow(fixture(), **kwargs) in a child whose address space is capped."""
    path = tmp_path / "input.xlsx"
    path.write_bytes(fixture())
    code = ARROW_CHILD.format(tests=os.path.dirname(__file__), path=str(path), cap=cap, kwargs=kwargs)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout)


LIFTED = {"inflate_ratio": None}


@capped
@pytest.mark.parametrize("fixture, kwargs, message", [
    (dense_far_rows, {}, ENTRY_RATIO.format("xl/worksheets/sheet1.xml", 100)),
    (dense_far_rows, {"limits": LIFTED}, OUTPUT_LIMIT.format(256 * MiB)),
    (dense_far_rows, {"header": False, "limits": {**LIFTED, "output_size": 64 * MiB}}, OUTPUT_LIMIT.format(64 * MiB)),
    # 20,000 cells of one 1 MiB shared string: as header names, and as values
    (long_shared_string, {"limits": LIFTED}, OUTPUT_LIMIT.format(256 * MiB)),
    (long_shared_string, {"header": False, "limits": LIFTED}, OUTPUT_LIMIT.format(256 * MiB)),
])
def test_amplification_stops_at_a_named_limit(tmp_path, fixture, kwargs, message):
    result = parse_arrow_capped(tmp_path, fixture, 3 * 1024 * MiB // 2, **kwargs)
    assert (result.get("error"), result.get("message")) == ("SchemaViolation", message), result
    assert result["peak_mib"] < 450


@capped
def test_limits_lifted_memory_runs_out_without_ending_the_process(tmp_path):
    result = parse_arrow_capped(tmp_path, dense_far_rows, 1024 * MiB, limits={**LIFTED, "output_size": None})
    assert result["error"] == "MemoryError"


FUZZ_FINDINGS = sorted((Path(__file__).parent / "data" / "fuzz").glob("*"))


@pytest.mark.parametrize("path", FUZZ_FINDINGS, ids=[p.name for p in FUZZ_FINDINGS])
def test_fuzz_findings_read_cleanly(path):
    for header in (True, False):
        try:
            t = table(path.read_bytes(), header=header)
        except SorvoXlsxError as e:
            assert e.code == "SchemaViolation"
        else:
            t.validate(full=True)


def test_many_columns_and_wide_rows():
    # 16384 columns by reference, and cells without a reference running past XFD
    rows = '<row><c r="XFD1"><v>1</v></c></row>' + "<row>" + "<c><v>2</v></c>" * 20000 + "</row>"
    t = table(book([("S", rows)]), header=False)
    assert t.num_columns == 20000 and t.column_names[-1] == letters(19999)
    assert t.column("XFD").to_pylist() == [1, 2]
    same = table(book([("S", "<row>" + '<c t="inlineStr"><is><t>x</t></is></c>' * 3000 + "</row><row/>"
                       + "<row><c><v>1</v></c></row>")]))
    assert same.column_names[:3] == ["x", "x_1", "x_2"] and same.column_names[-1] == "x_2999"


def big_sheet(rows):
    """A stored package of `rows` rows x 10 cells: numbers, text, booleans, dates."""
    parts = []
    for r in range(rows):
        parts.append(f'<row><c><v>{r}</v></c><c><v>{r * 0.25}</v></c><c t="inlineStr"><is><t>row {r}</t></is></c>'
                     f'<c t="b"><v>{r & 1}</v></c><c s="1"><v>{40000 + r % 1000}</v></c><c><v>{-r}</v></c>'
                     f'<c><v>{r % 7}</v></c><c t="inlineStr"><is><t>x</t></is></c><c><v>1.5</v></c>'
                     f"<c><v>{r * 3}</v></c></row>")
    return book([("S", "".join(parts))], styles=STYLES)


MEMORY_PROBE = textwrap.dedent("""
    import sys, zipfile, io
    import pyarrow as pa, sorvo_xlsx
    data = open(sys.argv[1], "rb").read()
    inflated = sum(i.compress_size for i in zipfile.ZipFile(io.BytesIO(data)).infolist())  # stored
    def peak():
        return int(next(l for l in open("/proc/self/status") if l.startswith("VmHWM")).split()[1]) * 1024
    def rss():
        return int(next(l for l in open("/proc/self/status") if l.startswith("VmRSS")).split()[1]) * 1024
    open("/proc/self/clear_refs", "w").write("5")
    before = rss()
    t = sorvo_xlsx.parse_arrow(data, header=False)
    extra = peak() - before
    result = pa.table(t).nbytes
    print(extra, inflated, result, pa.table(t).num_rows)
""")


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs Linux peak-RSS reset")
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers' own memory hides the figure")
def test_memory_is_the_inflated_sheet_plus_the_result(tmp_path):
    rows = 300_000
    path = tmp_path / "big.xlsx"
    path.write_bytes(big_sheet(rows))
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(path)], capture_output=True, text=True,
                         timeout=600)
    assert out.returncode == 0, out.stderr
    extra, inflated, result, n = map(int, out.stdout.split())
    assert n == rows
    # Beyond the inflated part and the result: up to a 2 MiB page at the end
    # of each growing buffer (about two a column). Holding the 3,000,000
    # cells between reading and building, 16 bytes each, would add 46 MiB.
    assert extra <= inflated + result + 10 * 4 * 2**20, (extra, inflated, result)


def test_the_interpreter_lock_is_released_while_reading():
    data = big_sheet(100_000)
    started = threading.Event()
    box = []

    def read():
        started.set()
        box.append(parse_arrow(data, header=False))

    worker = threading.Thread(target=read)
    worker.start()
    started.wait()
    turns = 0
    while worker.is_alive():
        turns += 1
    worker.join()
    assert box[0].num_rows == 100_000
    # With the lock held for the whole read this thread would not run until it ended.
    assert turns > 1000
