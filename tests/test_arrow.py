"""write_arrow: DataFrames and Arrow tables straight to a sheet, read back by openpyxl."""

import datetime as dt
import io
import re
from decimal import Decimal

import openpyxl
import pytest

import sorvo_xlsx as sx
from helpers import fails, sheet_data, sheet_xml

pa = pytest.importorskip("pyarrow")
np = pytest.importorskip("numpy")

D = dt.datetime
UTC = dt.timezone.utc
GENERAL, DATE, DATETIME, TIME = "General", "mm-dd-yy", "m/d/yy h:mm", "h:mm:ss"


def sheet_of(data):
    return openpyxl.load_workbook(io.BytesIO(data)).active


def values(data, rows=None):
    """The rows of the sheet; `rows` long, when given, for trailing rows without cells."""
    got = [list(r) for r in sheet_of(data).iter_rows(values_only=True)]
    width = len(got[0]) if got else 0
    return got + [[None] * width for _ in range((rows or 0) - len(got))]


def column(data, index):
    """(values, number formats) of one column below the header."""
    cells = [r[index] for r in sheet_of(data).iter_rows(min_row=2)]
    return [c.value for c in cells], [c.number_format for c in cells]


def utc(*args):
    return D(*args, tzinfo=UTC)


# (column name, array of four values, the values openpyxl reads back, their number format)
TYPES = [
    ("int8", pa.array([-128, 127, None, 0], pa.int8()), [-128, 127, None, 0], GENERAL),
    ("int16", pa.array([-32768, 32767, None, 5], pa.int16()), [-32768, 32767, None, 5], GENERAL),
    ("int32", pa.array([-2**31, 2**31 - 1, None, 5], pa.int32()), [-2**31, 2**31 - 1, None, 5], GENERAL),
    # Integers a double holds digit for digit, up to 2^53 and beyond it.
    ("int64", pa.array([-2**53, 2**53, None, 10**18], pa.int64()), [-2**53, 2**53, None, 10**18], GENERAL),
    ("uint8", pa.array([0, 255, None, 1], pa.uint8()), [0, 255, None, 1], GENERAL),
    ("uint16", pa.array([0, 65535, None, 1], pa.uint16()), [0, 65535, None, 1], GENERAL),
    ("uint32", pa.array([0, 2**32 - 1, None, 1], pa.uint32()), [0, 2**32 - 1, None, 1], GENERAL),
    ("uint64", pa.array([0, 2**53, None, 10**19], pa.uint64()), [0, 2**53, None, 10**19], GENERAL),
    # Floats of fewer bits keep the digits they show: 0.1f is 0.1, not 0.100000001490116.
    ("float16", pa.array(np.array([0.5, -2, np.nan, 0.25], np.float16)), [0.5, -2, None, 0.25], GENERAL),
    ("float32", pa.array(np.array([0.1, -1.5, np.nan, 3e-8], np.float32)), [0.1, -1.5, None, 3e-8], GENERAL),
    ("float64", pa.array([0.1, 1e20, None, float("nan")]), [0.1, 1e20, None, None], GENERAL),
    ("decimal32", pa.array([Decimal("1.5"), Decimal("-0.01"), None, Decimal("0")], pa.decimal32(5, 2)),
     [1.5, -0.01, None, 0], GENERAL),
    ("decimal64", pa.array([Decimal("123456789.123"), Decimal("-1"), None, Decimal("0.001")], pa.decimal64(18, 3)),
     [123456789.123, -1, None, 0.001], GENERAL),
    ("decimal128", pa.array([Decimal("12345.6789012345"), Decimal("-1E-10"), None, Decimal("1E+20")],
                            pa.decimal128(38, 10)), [12345.6789012345, -1e-10, None, 1e20], GENERAL),
    ("decimal256", pa.array([Decimal("-98765.4321"), Decimal("1E+40"), None, Decimal("0.5")], pa.decimal256(60, 4)),
     [-98765.4321, 10**40, None, 0.5], GENERAL),
    ("decimal, negative scale", pa.array([Decimal("1200"), Decimal("-100"), None, Decimal("0")], pa.decimal128(5, -2)),
     [1200, -100, None, 0], GENERAL),
    ("bool", pa.array([True, False, None, True]), [True, False, None, True], GENERAL),
    ("string", pa.array(["a", "", None, "x<&>'\"é"]), ["a", "", None, "x<&>'\"é"], GENERAL),
    ("large_string", pa.array(["a", "☃𝄞", None, "b"], pa.large_string()), ["a", "☃𝄞", None, "b"], GENERAL),
    ("string_view", pa.array(["short", "a text longer than twelve bytes", None, "ééééééé"], pa.string_view()),
     ["short", "a text longer than twelve bytes", None, "ééééééé"], GENERAL),
    ("dictionary", pa.array(["x", "y", None, "x"]).dictionary_encode(), ["x", "y", None, "x"], GENERAL),
    ("date32", pa.array([dt.date(2023, 3, 15), dt.date(1970, 1, 1), None, dt.date(2000, 2, 29)]),
     [D(2023, 3, 15), D(1970, 1, 1), None, D(2000, 2, 29)], DATE),
    ("date64", pa.array([dt.date(2023, 3, 15), dt.date(1969, 12, 31), None, dt.date(2000, 2, 29)], pa.date64()),
     [D(2023, 3, 15), D(1969, 12, 31), None, D(2000, 2, 29)], DATE),
    *[
        (f"timestamp[{unit}]", pa.array([D(2023, 3, 15, 12, 30), D(1969, 12, 31, 23, 0, 1), None, D(2000, 1, 1)],
                                        pa.timestamp(unit)),
         [D(2023, 3, 15, 12, 30), D(1969, 12, 31, 23, 0, 1), None, D(2000, 1, 1)], DATETIME)
        for unit in ("s", "ms", "us", "ns")
    ],
    # A zone's timestamps as its wall clock: summer and winter time, and the
    # hour after the change to summer time (01:00 UTC, 26 March 2023).
    ("timestamp, Europe/Berlin",
     pa.array([utc(2023, 7, 1, 10), utc(2023, 1, 15, 10), None, utc(2023, 3, 26, 1, 30)],
              pa.timestamp("us", "Europe/Berlin")),
     [D(2023, 7, 1, 12), D(2023, 1, 15, 11), None, D(2023, 3, 26, 3, 30)], DATETIME),
    ("timestamp, America/New_York",
     pa.array([utc(2023, 7, 1, 10), utc(2023, 1, 15, 10), None, utc(1960, 1, 1)],
              pa.timestamp("ns", "America/New_York")),
     [D(2023, 7, 1, 6), D(2023, 1, 15, 5), None, D(1959, 12, 31, 19)], DATETIME),
    ("timestamp, +05:30", pa.array([utc(2023, 7, 1, 10), None, None, utc(2023, 1, 1)], pa.timestamp("s", "+05:30")),
     [D(2023, 7, 1, 15, 30), None, None, D(2023, 1, 1, 5, 30)], DATETIME),
    *[
        (f"{kind}[{unit}]", pa.array([dt.time(12, 30), dt.time(0, 0, 1), None, dt.time(23, 59, 59)], kind_type(unit)),
         [dt.time(12, 30), dt.time(0, 0, 1), None, dt.time(23, 59, 59)], TIME)
        for kind, kind_type, units in (("time32", pa.time32, ("s", "ms")), ("time64", pa.time64, ("us", "ns")))
        for unit in units
    ],
    ("null", pa.nulls(4), [None] * 4, GENERAL),
]


@pytest.fixture(scope="module")
def every_type():
    table = pa.table({name: array for name, array, _, _ in TYPES})
    return sx.write_arrow(table)


def test_every_type_has_its_header(every_type):
    ws = sheet_of(every_type)
    assert [c.value for c in ws[1]] == [name for name, _, _, _ in TYPES]
    assert all(c.font.b for c in ws[1])
    assert ws.freeze_panes == "A2"
    assert ws.title == "Sheet1"


@pytest.mark.parametrize("index", range(len(TYPES)), ids=[t[0] for t in TYPES])
def test_every_type_reads_back(every_type, index):
    _, _, expected, number_format = TYPES[index]
    got, formats = column(every_type, index)
    got += [None] * (len(expected) - len(got))
    assert got == expected
    assert {f for v, f in zip(got, formats) if v is not None} <= {number_format}


def test_the_sheet_xml_is_exact():
    table = pa.table({"n": [1, None], "s": ["a&b", None], "b": [True, False], "d": [dt.date(2023, 3, 15), None]})
    xml = sheet_xml(sx.write_arrow(table))
    assert sheet_data(xml) == (
        '<row r="1"><c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">n</t></is></c>'
        '<c r="B1" s="1" t="inlineStr"><is><t xml:space="preserve">s</t></is></c>'
        '<c r="C1" s="1" t="inlineStr"><is><t xml:space="preserve">b</t></is></c>'
        '<c r="D1" s="1" t="inlineStr"><is><t xml:space="preserve">d</t></is></c></row>'
        # Nulls of unstyled columns are no cell at all.
        '<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="inlineStr"><is><t xml:space="preserve">a&amp;b</t></is></c>'
        '<c r="C2" t="b"><v>1</v></c><c r="D2" s="2"><v>45000</v></c></row>'
        '<row r="3"><c r="C3" t="b"><v>0</v></c></row>'
    )
    assert '<dimension ref="A1:D3"/>' in xml


def test_cells_match_write_table():
    """Values the typed table takes too come out byte for byte as it writes them."""
    strings, numbers, flags = ["a", "é<", "x"], [1, -2.5, 1e16], [True, False, True]
    amounts = [1999, -5, 0]
    eur = {"type": "currency", "currency": {"code": "EUR", "locale": "de-DE"}}
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "S"})
    w.write_table([{"type": "string"}, {"type": "number"}, {"type": "boolean"}, eur],
                  list(zip(strings, numbers, flags, amounts)))
    table_xml = sheet_xml(w.finish()[0])
    arrow = pa.table({"s": strings, "n": numbers, "b": flags, "c": pa.array(amounts, pa.int64())})
    arrow_xml = sheet_xml(sx.write_arrow(arrow, header=False, columns={"c": eur}))
    assert sheet_data(arrow_xml) == sheet_data(table_xml)


# Text applications would misread: noncharacters are dropped and literal
# _xHHHH_ sequences escaped, as on every other write path.
TEXTS = ["a\ufffeb\uffffc", "ID_x0041_Z", "_x005F_", "_\ufffex00\x0141_", "<_x0026_>&", "a text beyond twelve bytes _x00e9_"]


@pytest.mark.parametrize("array", [
    pa.array(TEXTS), pa.array(TEXTS, pa.large_string()), pa.array(TEXTS, pa.string_view()),
    pa.array(TEXTS).dictionary_encode(), pa.array([t.encode() for t in TEXTS], pa.binary()),
], ids=["string", "large_string", "string_view", "dictionary", "binary as string"])
def test_text_is_escaped_as_every_path_escapes_it(array):
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "S"})
    w.write_table([{"type": "string"}], [(t,) for t in TEXTS])
    expected = sheet_data(sheet_xml(w.finish()[0]))
    data = sx.write_arrow(pa.table({"s": array}), header=False, columns=[{"type": "string"}])
    got = sheet_data(sheet_xml(data))
    assert got == expected
    assert "ID_x005F_x0041_Z" in got and "\ufffe" not in got and "\uffff" not in got
    assert values(data)[0] == ["abc"]


def test_header_names_are_escaped():
    data = sx.write_arrow(pa.table({"n\uffff_x0041_": [1]}))
    assert '<t xml:space="preserve">n_x005F_x0041_</t>' in sheet_data(sheet_xml(data))


# -- numbers a double cannot hold --------------------------------------------------

@pytest.mark.parametrize("array, row, text", [
    (pa.array([1, 2**53 + 1], pa.int64()), 1, "9007199254740993"),
    (pa.array([-(2**63)], pa.int64()), 0, "-9223372036854775808"),
    (pa.array([2**64 - 1], pa.uint64()), 0, "18446744073709551615"),
    (pa.array([Decimal("12345678901234567890")], pa.decimal128(38, 0)), 0, "12345678901234567890"),
    (pa.array([Decimal("0.12345678901234567")], pa.decimal128(20, 17)), 0, "0.12345678901234567"),
])
def test_numbers_with_more_digits_than_a_double_are_refused(array, row, text):
    table = pa.table({"id": array})
    assert fails("SchemaViolation", sx.write_arrow, table) == (
        f'column "id", row {row} (cell A{row + 2}): {text} has more digits than a spreadsheet number keeps; '
        'give the column the type "string" in `columns` to write every digit as text'
    )
    # As text, every digit stays.
    got, formats = column(sx.write_arrow(table, columns=[{"type": "string"}]), 0)
    assert got[row] == text
    assert formats[row] == GENERAL


def test_seventeen_digits_are_numbers_when_a_double_keeps_them():
    table = pa.table({"d": pa.array([Decimal("0.1234567890123456"), Decimal("1.0000000000000002")],
                                    pa.decimal128(20, 16))})
    assert column(sx.write_arrow(table), 0)[0] == [0.1234567890123456, 1.0000000000000002]


# -- faults ---------------------------------------------------------------------------

@pytest.mark.parametrize("array, message", [
    (pa.array([1.0, float("inf")]), 'column "x", row 1 (cell A3): an infinite value has no cell value'),
    (pa.array(np.array([-np.inf], np.float32)), 'column "x", row 0 (cell A2): an infinite value has no cell value'),
    (pa.array([b"ok", b"\xff"], pa.binary()), 'column "x": the Arrow type binary has no cell type; give the column '
                                               'the type "string" in `columns` to write it as UTF-8 text'),
    (pa.array([[1, 2]]), 'column "x": the Arrow type list<int64> has no cell type'),
    (pa.array([[1]], pa.large_list(pa.int8())), 'column "x": the Arrow type large_list<int8> has no cell type'),
    (pa.array([{"a": 1, "b": "s"}]), 'column "x": the Arrow type struct<a: int64, b: string> has no cell type'),
    (pa.array([[("k", 1)]], pa.map_(pa.string(), pa.int32())),
     'column "x": the Arrow type map<string, int32> has no cell type'),
    (pa.array([b"abcd"], pa.binary(4)), 'column "x": the Arrow type fixed_size_binary[4] has no cell type; give the '
                                        'column the type "string" in `columns` to write it as UTF-8 text'),
    (pa.array([dt.timedelta(seconds=1)]), 'column "x": the Arrow type duration[us] has no cell type; give the '
                                          'column the type "number" in `columns` to write it as days'),
    (pa.array([pa.MonthDayNano([1, 2, 3])], pa.month_day_nano_interval()),
     'column "x": the Arrow type month_day_nano_interval has no cell type'),
    (pa.array([1, 2]).dictionary_encode(), None),  # a dictionary of numbers is written as its numbers
])
def test_faults_name_the_column(array, message):
    table = pa.table({"x": array})
    if message is None:
        assert column(sx.write_arrow(table), 0)[0] == [1, 2]
    else:
        assert fails("SchemaViolation", sx.write_arrow, table) == message


@pytest.mark.parametrize("columns, message", [
    ({"nope": {"type": "string"}}, 'columns names "nope", which is not a column of the table'),
    ([None, None, {"type": "string"}], "columns has an entry at position 2, but the table has 2 columns"),
    ({"t": {"type": "currency", "currency": {"code": "EUR"}}},
     'column "t": timestamp[us] cannot be written as "currency"'),
    ({"s": {"type": "number"}}, 'column "s": string cannot be written as "number"'),
    ({"t": {"type": "boolean"}}, 'column "t": timestamp[us] cannot be written as "boolean"'),
    ({"s": {"type": "Date"}}, 'unknown column type "Date"'),
    ({"s": {"type": "currency"}}, "currency column needs a 'currency' spec"),
    # A column type's bad payload is named as the caller gave that column.
    ({"s": {"type": "percent", "decimals": -1}}, 'columns["s"]["decimals"]: invalid value: integer `-1`, expected u32'),
    ([None, {"type": "number", "format": 5}],
     'columns[1]["format"]: invalid type: integer `5`, expected struct NumberFormat'),
])
def test_column_type_faults(columns, message):
    table = pa.table({"s": ["a"], "t": pa.array([D(2023, 1, 1)], pa.timestamp("us"))})
    assert fails("SchemaViolation", sx.write_arrow, table, columns=columns) == message


def test_binary_as_text_must_be_utf8():
    table = pa.table({"x": pa.array([b"ok", b"\xffno"], pa.binary())})
    assert fails("SchemaViolation", sx.write_arrow, table, columns=[{"type": "string"}]) == (
        'column "x", row 1 (cell A3): the text is not valid UTF-8')
    table = pa.table({"x": pa.array(["é".encode(), None], pa.large_binary())})
    assert values(sx.write_arrow(table, columns=[{"type": "string"}]), rows=3) == [["x"], ["é"], [None]]


def test_unknown_time_zone():
    reader = pa.RecordBatchReader.from_batches(pa.schema([("t", pa.timestamp("s", "Mars/Olympus_Mons"))]), [])
    assert fails("SchemaViolation", sx.write_arrow, reader) == 'column "t": unknown time zone "Mars/Olympus_Mons"'


def test_arguments_of_the_wrong_kind():
    assert sx.write_arrow.__text_signature__ == "(data, opts=None, *, sheet_name='Sheet1', header=True, columns=None)"
    table = pa.table({"a": [1]})
    for call, message in [
        (lambda: sx.write_arrow([1, 2]), "argument 'data': 'list' object cannot be converted to 'ArrowArrayStream'"),
        (lambda: sx.write_arrow(table, header=1), "argument 'header': 'int' object cannot be converted to 'PyBool'"),
        (lambda: sx.write_arrow(table, columns=5), "argument 'columns': 'int' object cannot be converted to 'PyList'"),
        (lambda: sx.write_arrow(table, sheet_name=3), "argument 'sheet_name': 'int' object cannot be converted to "
                                                      "'PyString'"),
        (lambda: sx.write_arrow(table, None, "S"), "write_arrow() takes at most 2 positional arguments (3 given)"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message
    assert fails("InvalidSheetName", sx.write_arrow, table, sheet_name="a/b").startswith("sheet name")


def test_a_failing_stream_reports_its_error():
    schema = pa.schema([("a", pa.int64())])

    def batches():
        yield pa.record_batch([pa.array([1, 2])], schema=schema)
        raise ValueError("the source broke")

    message = fails("SchemaViolation", sx.write_arrow, pa.RecordBatchReader.from_batches(schema, batches()))
    assert message.startswith("the Arrow stream failed to give its next batch: ")
    assert "the source broke" in message
    assert re.search(r"\(error \d+\)$", message)


# -- batches, slices and the protocol --------------------------------------------

def test_batches_slices_and_changing_dictionaries():
    schema = pa.schema([("n", pa.int64()), ("b", pa.bool_()), ("s", pa.string()),
                        ("c", pa.dictionary(pa.int8(), pa.string()))])
    first = pa.record_batch([pa.array(range(10)), pa.array([i % 3 == 0 for i in range(10)]),
                             pa.array([f"s{i}" if i % 4 else None for i in range(10)]),
                             pa.DictionaryArray.from_arrays(pa.array([0, 1] * 5, pa.int8()), ["red", "blue"])],
                            schema=schema)
    second = pa.record_batch([pa.array([100, None]), pa.array([None, True]), pa.array(["x", "y"]),
                              pa.DictionaryArray.from_arrays(pa.array([1, None], pa.int8()), ["green", "gold"])],
                             schema=schema)
    # Slices start within a byte of the validity and boolean bitmaps.
    reader = pa.RecordBatchReader.from_batches(schema, [first.slice(3, 6), second, first.slice(9)])
    expected = ([[i, i % 3 == 0, f"s{i}" if i % 4 else None, ["red", "blue"][i % 2]] for i in range(3, 9)]
                + [[100, None, "x", "gold"], [None, True, "y", None]]
                + [[9, True, "s9", "blue"]])
    got = values(sx.write_arrow(reader))
    assert got[0] == ["n", "b", "s", "c"]
    assert got[1:] == expected


def test_a_table_chunked_differently_per_column():
    a = pa.chunked_array([[1, 2], [3, 4, 5]])
    b = pa.chunked_array([["x"], ["y", "z", None], ["w"]])
    got = values(sx.write_arrow(pa.table({"a": a, "b": b}).slice(1, 3), header=False))
    assert got == [[2, "y"], [3, "z"], [4, None]]


class OnlyArray:
    """An object that offers its data only through __arrow_c_array__."""

    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)


def test_record_batches_struct_arrays_and_chunked_arrays():
    batch = pa.record_batch({"a": [1, 2, 3], "b": ["x", "y", "z"]}).slice(1)
    assert values(sx.write_arrow(OnlyArray(batch))) == [["a", "b"], [2, "y"], [3, "z"]]
    # A struct array's null rows are blank rows.
    struct = pa.StructArray.from_arrays([pa.array([1, 2, 3]), pa.array(["p", "q", "r"])], ["a", "b"],
                                        mask=pa.array([False, True, False]))
    assert values(sx.write_arrow(OnlyArray(struct.slice(1)))) == [["a", "b"], [None, None], [3, "r"]]
    # Anything else is a table of one column, named or not.
    assert values(sx.write_arrow(pa.chunked_array([[1, 2], [3]]))) == [[None], [1], [2], [3]]
    assert values(sx.write_arrow(OnlyArray(pa.array(["u", None])), header=False)) == [["u"]]


def test_an_empty_table_is_its_header():
    table = pa.table({"a": pa.array([], pa.int64()), "": pa.array([], pa.string())})
    data = sx.write_arrow(table)
    assert values(data) == [["a", None]]
    assert sheet_of(data)["B1"].font.b  # a nameless column's header is a bold blank


def test_the_stream_is_consumed_once():
    reader = pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int8())]), [])
    capsule = reader.__arrow_c_stream__()

    class Twice:
        def __arrow_c_stream__(self, requested_schema=None):
            return capsule

    sx.write_arrow(Twice())
    with pytest.raises(ValueError, match="already consumed"):
        sx.write_arrow(Twice())


# -- column types --------------------------------------------------------------------

def test_column_types_by_name_and_position():
    table = pa.table({
        "cents": pa.array([1999, None, -5], pa.int64()),
        "price": pa.array([Decimal("19.99"), Decimal("0.5"), None], pa.decimal128(10, 2)),
        "rate": [0.25, 0.125, None],
        "qty": [1234.5, None, 2.0],
        "when": pa.array([D(2023, 3, 15, 12, 30), None, D(2024, 1, 1)], pa.timestamp("ms")),
        "day": ["2023-03-15", "not a date", None],
        "spent": pa.array([dt.timedelta(hours=36), None, dt.timedelta(0)]),
        "code": pa.array([7, 42, None], pa.int32()),
        "flag": [True, False, None],
    })
    eur = {"code": "EUR", "locale": "de-DE"}
    columns = {
        "cents": {"type": "currency", "currency": {"code": "USD"}},
        "price": {"type": "currency", "currency": eur},
        "rate": {"type": "percent", "decimals": 1},
        "qty": {"type": "number", "format": {"decimals": 2}},
        "when": {"type": "date", "format": {"raw": "yyyy-mm-dd hh:mm"}},
        "day": {"type": "date"},
        "spent": {"type": "number", "format": {"raw": "[h]:mm"}},
        "code": {"type": "string"},
        "flag": {"type": "number"},
    }
    data = sx.write_arrow(table, columns=columns)
    expected = {
        "cents": ([19.99, None, -0.05], '"$"#,##0.00'),
        "price": ([19.99, 0.5, None], '#,##0.00"€"'),
        "rate": ([0.25, 0.125, None], "0.0%"),
        "qty": ([1234.5, None, 2], "#,##0.00"),
        "when": ([D(2023, 3, 15, 12, 30), None, D(2024, 1, 1)], "yyyy-mm-dd hh:mm"),
        "day": ([D(2023, 3, 15), "not a date", None], None),
        "spent": ([dt.timedelta(hours=36), None, dt.timedelta(0)], "[h]:mm"),  # days, shown as hours
        "code": (["7", "42", None], GENERAL),
        "flag": ([1, 0, None], GENERAL),
    }
    for index, name in enumerate(table.column_names):
        got, formats = column(data, index)
        want, number_format = expected[name]
        assert got + [None] * (3 - len(got)) == want, name
        if number_format:
            assert formats[0] == number_format, name
    assert column(data, 5)[1][:2] == [DATE, GENERAL]  # a text that is no date stays text, in General

    # By position, None keeps the inferred type.
    positional = sx.write_arrow(table.select(["rate", "qty"]), columns=[None, {"type": "percent"}])
    assert [column(positional, i)[1][0] for i in (0, 1)] == [GENERAL, "0.00%"]


def test_opts_as_for_write():
    table = pa.table({"amount": pa.array([1999], pa.int64())})
    data = sx.write_arrow(table, {"meta": {"title": "Sales"}, "locale": "de-DE"}, sheet_name="Übersicht",
                          columns=[{"type": "currency", "currency": {"code": "EUR"}}])
    book = openpyxl.load_workbook(io.BytesIO(data))
    assert (book.sheetnames, book.properties.title) == (["Übersicht"], "Sales")
    assert book.active["A2"].number_format == '#,##0.00"€"'
    msoffcrypto = pytest.importorskip("msoffcrypto")
    protected = sx.write_arrow(table, {"password": "pw"})
    office = msoffcrypto.OfficeFile(io.BytesIO(protected))
    office.load_key(password="pw")
    plain = io.BytesIO()
    office.decrypt(plain)
    assert values(plain.getvalue()) == [["amount"], [1999]]


# -- into an open sheet ------------------------------------------------------------

class Untouched:
    """Arrow data that records whether its stream was asked for."""

    used = False

    def __arrow_c_stream__(self, requested_schema=None):
        self.used = True
        return pa.table({"a": [9]}).__arrow_c_stream__(requested_schema)


def test_write_arrow_between_other_rows():
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "Report", "columns": [{}, {"style": {"fill": "#FFFF00"}}]})
    w.write_row({"cells": [{"type": "string", "value": "Title"}]})
    w.write_arrow(pa.table({"a": [1, 2], "b": ["x", None]}))
    w.write_arrow(pa.table({"a": [3]}), header=False, columns=[{"type": "percent"}])
    w.write_row({"cells": [{"type": "string", "value": "Total"}, {"type": "number", "value": 6}], "isTotal": True})
    w.end_sheet()
    # With no sheet open the data is refused untouched, never dropped unseen.
    untouched = Untouched()
    assert fails("SchemaViolation", w.write_arrow, untouched) == "no sheet is open; call start_sheet first"
    assert not untouched.used
    data, lints = w.finish()
    ws = sheet_of(data)
    assert [list(r) for r in ws.iter_rows(values_only=True)] == [
        ["Title", None], ["a", "b"], [1, "x"], [2, None], [3, None], ["Total", 6]]
    assert ws["A2"].font.b and ws["B2"].font.b and ws["B2"].fill.fgColor.rgb == "FFFFFF00"
    # The column's style reaches Arrow cells, nulls included.
    assert ws["B3"].fill.fgColor.rgb == ws["B4"].fill.fgColor.rgb == "FFFFFF00"
    assert ws["A5"].number_format == "0.00%"
    assert ws.freeze_panes is None
    assert lints == []
    with pytest.raises(sx.SorvoXlsxError, match="writer already finished"):
        w.write_arrow(pa.table({"a": [1]}))


def test_a_failing_row_keeps_the_rows_before_it():
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "S"})
    batches = [pa.record_batch({"x": [1.0, 2.0], "y": ["a", "b"]}),
               pa.record_batch({"x": [3.0, float("-inf")], "y": ["c", "d"]})]
    reader = pa.RecordBatchReader.from_batches(batches[0].schema, batches)
    assert fails("SchemaViolation", w.write_arrow, reader, header=False) == (
        'column "x", row 3 (cell A4): an infinite value has no cell value')
    w.write_row({"cells": [{"type": "string", "value": "after"}]})
    data = w.finish()[0]
    assert values(data) == [[1, "a"], [2, "b"], [3, "c"], ["after", None]]
    assert '<dimension ref="A1:B4"/>' in sheet_xml(data)


def test_batches_render_without_the_interpreter_lock():
    """Another thread runs while the batches render; with the lock held all along it would not
    get a single turn (a thread that sleeps in between needs the lock to wake)."""
    import threading
    import time
    batch = pa.record_batch({"n": pa.array(range(20_000)), "s": pa.array([f"row {i}" for i in range(20_000)])})
    table = pa.Table.from_batches([batch] * 20)  # batches come from C++, with no Python code to run
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            time.sleep(0.0005)
            ticks.append(None)

    thread = threading.Thread(target=count)
    thread.start()
    try:
        time.sleep(0.05)
        before = len(ticks)
        sx.write_arrow(table)
        during = len(ticks) - before
    finally:
        stop.set()
        thread.join()
    assert during >= 5


# -- DataFrames ---------------------------------------------------------------------

def test_pandas_numpy_backed():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({
        "int": [1, 2, 3],
        "float": [1.5, np.nan, None],
        "text": pd.Series(["a", None, "c"], dtype=object),
        "flag": [True, False, True],
        "when": pd.to_datetime(["2023-03-15 12:30", None, "2024-02-29 00:00"]),
        "zoned": pd.to_datetime(["2023-07-01 10:00", "2023-01-15 10:00", None]).tz_localize("UTC")
                   .tz_convert("Europe/Berlin"),
        "cat": pd.Categorical(["lo", "hi", None]),
        "nullable": pd.array([1, None, 3], dtype="Int64"),
    })
    assert values(sx.write_arrow(frame)) == [
        ["int", "float", "text", "flag", "when", "zoned", "cat", "nullable"],
        [1, 1.5, "a", True, D(2023, 3, 15, 12, 30), D(2023, 7, 1, 12), "lo", 1],
        [2, None, None, False, None, D(2023, 1, 15, 11), "hi", None],
        [3, None, "c", True, D(2024, 2, 29), None, None, 3],
    ]


def test_pandas_arrow_backed():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({
        "i": pd.array([1, None], dtype=pd.ArrowDtype(pa.int64())),
        "s": pd.array(["x", None], dtype=pd.ArrowDtype(pa.string())),
        "d": pd.array([dt.date(2023, 3, 15), None], dtype=pd.ArrowDtype(pa.date32())),
        "dec": pd.array([Decimal("1.25"), None], dtype=pd.ArrowDtype(pa.decimal128(5, 2))),
        "t": pd.array([dt.time(6), None], dtype=pd.ArrowDtype(pa.time64("us"))),
    })
    assert values(sx.write_arrow(frame), rows=3) == [["i", "s", "d", "dec", "t"],
                                                     [1, "x", D(2023, 3, 15), 1.25, dt.time(6)], [None] * 5]


def test_polars():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({
        "i": [1, None, 3],
        "f": [0.5, float("nan"), None],
        "s": ["short", "a string longer than twelve bytes", None],  # string views
        "b": [True, None, False],
        "d": [dt.date(2023, 3, 15), None, dt.date(1999, 12, 31)],
        "ts": [D(2023, 3, 15, 12, 30), None, D(2000, 1, 1)],
        "t": [dt.time(12, 30), None, dt.time(0, 0, 1)],
        "cat": pl.Series(["x", "y", None], dtype=pl.Categorical),
        "enum": pl.Series(["lo", None, "hi"], dtype=pl.Enum(["lo", "hi"])),
        "dec": pl.Series([Decimal("1.5"), None, Decimal("-2.25")], dtype=pl.Decimal(10, 2)),
    }).with_columns(pl.col("ts").dt.replace_time_zone("UTC").dt.convert_time_zone("America/New_York").alias("ny"))
    assert values(sx.write_arrow(frame)) == [
        ["i", "f", "s", "b", "d", "ts", "t", "cat", "enum", "dec", "ny"],
        [1, 0.5, "short", True, D(2023, 3, 15), D(2023, 3, 15, 12, 30), dt.time(12, 30), "x", "lo", 1.5,
         D(2023, 3, 15, 8, 30)],
        [None, None, "a string longer than twelve bytes", None, None, None, None, "y", None, None, None],
        [3, None, None, False, D(1999, 12, 31), D(2000, 1, 1), dt.time(0, 0, 1), None, "hi", -2.25,
         D(1999, 12, 31, 19)],
    ]
    # Polars rechunks nothing: several chunks arrive as several batches.
    chunked = pl.concat([frame.head(1), frame.tail(2)], rechunk=False)
    assert values(sx.write_arrow(chunked)) == values(sx.write_arrow(frame))


def test_duckdb():
    duckdb = pytest.importorskip("duckdb")
    result = duckdb.sql("select 1::integer as n, 'x' as s, date '2023-03-15' as d, 2.50::decimal(5, 2) as m")
    assert values(sx.write_arrow(result)) == [["n", "s", "d", "m"], [1, "x", D(2023, 3, 15), 2.5]]


# -- what LibreOffice shows ------------------------------------------------------------

from test_clients import needs_soffice, soffice_csv  # noqa: E402


@needs_soffice
def test_libreoffice_shows_the_values(tmp_path):
    table = pa.table({
        "name": ["Anna", None],
        "n": pa.array([1234.5, None]),
        "id": pa.array([2**40, 7], pa.uint64()),
        "ok": [True, False],
        "day": pa.array([dt.date(2023, 3, 15), None]),
        "at": pa.array([utc(2023, 7, 1, 10, 30), utc(2023, 1, 15, 23, 45)], pa.timestamp("ms", "Europe/Berlin")),
        "time": pa.array([dt.time(6, 15, 30), None], pa.time64("us")),
        "price": pa.array([Decimal("19.99"), Decimal("-0.5")], pa.decimal128(6, 2)),
    })
    columns = {"day": {"type": "date", "format": {"raw": "yyyy-mm-dd"}},
               "at": {"type": "date", "format": {"raw": "yyyy-mm-dd hh:mm"}},
               "price": {"type": "currency", "currency": {"code": "USD"}}}
    shown = soffice_csv(sx.write_arrow(table, columns=columns, sheet_name="Data"), tmp_path)
    assert shown == {"Data": [
        ["name", "n", "id", "ok", "day", "at", "time", "price"],
        ["Anna", "1234.5", "1099511627776", "TRUE", "2023-03-15", "2023-07-01 12:30", "6:15:30", "$19.99"],
        ["", "", "7", "FALSE", "", "2023-01-16 00:45", "", "-$0.50"],
    ]}


# -- memory --------------------------------------------------------------------------

PEAK_SCRIPT = r"""
import sys
import pyarrow as pa
import sorvo_xlsx as sx

def kib(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

n = 300_000
table = pa.table({"i": pa.array(range(n)), "f": pa.array([i / 7 for i in range(n)]),
                  "s": pa.array([f"customer {i % 1000}" for i in range(n)]),
                  "d": pa.array(range(n), pa.int32()).cast(pa.date32())})
sx.write_arrow(table.slice(0, 10))  # the module's own first-use costs
try:
    with open("/proc/self/clear_refs", "w") as f:  # resets the peak (VmHWM) to the current RSS
        f.write("5")
except OSError:
    print("skip")
    sys.exit()
base = kib("VmRSS")
data = sx.write_arrow(table)
print(kib("VmHWM") - base, len(data) // 1024)
"""


def test_memory_is_the_output_and_little_more():
    """No copy of the frame and no object per cell: the write's extra peak stays near its output."""
    import subprocess
    import sys
    proc = subprocess.run([sys.executable, "-c", PEAK_SCRIPT], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    if proc.stdout.strip() == "skip":
        pytest.skip("the peak RSS cannot be reset here")
    extra, output = map(int, proc.stdout.split())
    # The sheet text goes block by block into the bytes returned, so the peak is the output and
    # a little more; the 1.2 million cells as Python objects alone would be over 60 MiB.
    assert extra <= 1.25 * output + 16 * 1024, (extra, output)
