"""Typed tables: WorkbookWriter.write_table with column types and bare scalar rows."""

import io
import math
import re
import zipfile
from decimal import Decimal
from fractions import Fraction

import openpyxl
import pytest

import sorvo_xlsx as sx
from sorvo_xlsx import SorvoXlsxError, WorkbookWriter

EUR = {"code": "EUR"}


def oneshot(sheet, rows, locale=None):
    workbook = {"sheets": [dict(sheet, rows=rows)]}
    if locale is not None:
        workbook["locale"] = locale
    return sx.write_full(workbook)


def streamed(columns, rows, sheet=None, locale=None):
    w = WorkbookWriter(locale)
    w.start_sheet(sheet or {"name": "T"})
    w.write_table(columns, rows)
    return w.finish()


def sheet_xml(package):
    return zipfile.ZipFile(io.BytesIO(package)).read("xl/worksheets/sheet1.xml").decode()


def sheet_data(package):
    return re.search(r"<sheetData>(.*)</sheetData>", sheet_xml(package)).group(1)


class Idx:
    """An integer-like object: usable as an index, hence as a number too."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class Flt:
    def __init__(self, x):
        self.x = x

    def __float__(self):
        return self.x


def cell(kind, value, **fields):
    return {"type": kind, "value": value, **fields}


BLANK = {"type": "blank"}
STR_A1 = '<c r="A1" t="inlineStr"><is><t xml:space="preserve">{}</t></is></c>'

# (column type, scalar, the equivalent cell of a one-shot write or None,
#  the cell's exact XML)
CELLS = [
    ({"type": "string"}, "a<b&\"'", cell("string", "a<b&\"'"), STR_A1.format("a&lt;b&amp;&quot;&apos;")),
    ({"type": "string"}, "", cell("string", ""), STR_A1.format("")),
    ({"type": "string"}, "é☃𝄞", cell("string", "é☃𝄞"), STR_A1.format("é☃𝄞")),
    ({"type": "boolean"}, True, cell("boolean", True), '<c r="A1" t="b"><v>1</v></c>'),
    ({"type": "boolean"}, False, cell("boolean", False), '<c r="A1" t="b"><v>0</v></c>'),
    ({"type": "number"}, 5, cell("number", 5), '<c r="A1"><v>5</v></c>'),
    ({"type": "number"}, -2.5, cell("number", -2.5), '<c r="A1"><v>-2.5</v></c>'),
    ({"type": "number"}, True, cell("number", 1), '<c r="A1"><v>1</v></c>'),
    ({"type": "number"}, Decimal("0.1"), cell("number", 0.1), '<c r="A1"><v>0.1</v></c>'),
    ({"type": "number"}, Fraction(1, 4), cell("number", 0.25), '<c r="A1"><v>0.25</v></c>'),
    ({"type": "number"}, Flt(1e16), cell("number", 1e16), '<c r="A1"><v>10000000000000000</v></c>'),
    ({"type": "number"}, Idx(7), cell("number", 7), '<c r="A1"><v>7</v></c>'),
    ({"type": "number"}, -0.0, cell("number", 0), '<c r="A1"><v>0</v></c>'),
    ({"type": "number", "format": {}}, 5, cell("number", 5, format={}), '<c r="A1" s="1"><v>5</v></c>'),
    (
        {"type": "number", "format": {"decimals": 2, "negative": "red"}},
        -1.5,
        cell("number", -1.5, format={"decimals": 2, "negative": "red"}),
        '<c r="A1" s="1"><v>-1.5</v></c>',
    ),
    ({"type": "currency", "currency": EUR}, 1234, cell("currency", 1234, currency=EUR), '<c r="A1" s="1"><v>12.34</v></c>'),
    ({"type": "currency", "currency": EUR}, Idx(-1999), cell("currency", -1999, currency=EUR), '<c r="A1" s="1"><v>-19.99</v></c>'),
    (
        {"type": "currency", "currency": {"code": "JPY", "decimals": 0}},
        1234,
        cell("currency", 1234, currency={"code": "JPY", "decimals": 0}),
        '<c r="A1" s="1"><v>1234</v></c>',
    ),
    (
        {"type": "currency", "currency": {"code": "KWD", "decimals": 3}},
        1999,
        cell("currency", 1999, currency={"code": "KWD", "decimals": 3}),
        '<c r="A1" s="1"><v>1.999</v></c>',
    ),
    ({"type": "currency", "currency": EUR}, 2**63 - 1, cell("currency", 2**63 - 1, currency=EUR), None),
    ({"type": "currency", "currency": EUR}, -(2**63), cell("currency", -(2**63), currency=EUR), None),
    ({"type": "percent"}, 0.25, cell("percent", 0.25), '<c r="A1" s="1"><v>0.25</v></c>'),
    ({"type": "percent", "decimals": 0}, 1, cell("percent", 1, decimals=0), '<c r="A1" s="1"><v>1</v></c>'),
    ({"type": "percent", "decimals": 3}, 0.1234, cell("percent", 0.1234, decimals=3), '<c r="A1" s="1"><v>0.1234</v></c>'),
    ({"type": "date"}, "2023-03-15", cell("date", "2023-03-15"), '<c r="A1" s="1"><v>45000</v></c>'),
    ({"type": "date"}, "2023-03-15T06:00:00", cell("date", "2023-03-15T06:00:00"), '<c r="A1" s="1"><v>45000.25</v></c>'),
    ({"type": "date"}, 45000.5, cell("date", 45000.5), '<c r="A1" s="1"><v>45000.5</v></c>'),
    ({"type": "date"}, 45000, cell("date", 45000), '<c r="A1" s="1"><v>45000</v></c>'),
    ({"type": "date"}, "15/03/2023", cell("date", "15/03/2023"), STR_A1.format("15/03/2023")),
    ({"type": "date"}, "2023-02-31", cell("date", "2023-02-31"), STR_A1.format("2023-02-31")),
    (
        {"type": "date", "format": {"raw": "yyyy-mm-dd", "kind": "datetime"}},
        "2023-03-15",
        cell("date", "2023-03-15", format={"raw": "yyyy-mm-dd", "kind": "datetime"}),
        '<c r="A1" s="1"><v>45000</v></c>',
    ),
    *[
        (column_type, None, BLANK, '<c r="A1"/>')
        for column_type in [
            {"type": "string"},
            {"type": "boolean"},
            {"type": "number", "format": {}},
            {"type": "currency", "currency": EUR},
            {"type": "percent"},
            {"type": "date"},
        ]
    ],
]


@pytest.mark.parametrize("column_type, value, equivalent, xml", CELLS)
def test_scalar_becomes_its_cell(column_type, value, equivalent, xml):
    data, lints = streamed([column_type], [(value,)])
    if xml is not None:
        assert sheet_data(data) == f'<row r="1">{xml}</row>'
    if equivalent is not None:
        assert (data, lints) == oneshot({"name": "T"}, [{"cells": [equivalent]}])


# Whole tables against the one-shot write of the equivalent row dicts.
ALL_KINDS = [
    {"type": "string"},
    {"type": "boolean"},
    {"type": "number", "format": {"decimals": 1}},
    {"type": "currency", "currency": EUR},
    {"type": "percent", "decimals": 1},
    {"type": "date", "format": {"kind": "month-year"}},
]


def _rows_of(kinds_and_values):
    return [{"cells": cells} for cells in kinds_and_values]


class ColumnObject:
    """A column type that is not a dict, looked up by str keys."""

    def __init__(self, **entries):
        self.entries = entries

    def __getitem__(self, key):
        return self.entries[key]


class IndexedRow:
    def __init__(self, *values):
        self.values = values

    def __getitem__(self, i):
        return self.values[i]


TABLES = [
    (
        "every kind, several rows",
        None,
        {"name": "T"},
        ALL_KINDS,
        [("a", True, 1.25, 100, 0.5, "2023-03-15"), (None,) * 6, ("b", False, -3, -250, 1, 45000)],
        _rows_of(
            [
                [cell("string", "a"), cell("boolean", True), cell("number", 1.25, format={"decimals": 1}),
                 cell("currency", 100, currency=EUR), cell("percent", 0.5, decimals=1),
                 cell("date", "2023-03-15", format={"kind": "month-year"})],
                [BLANK] * 6,
                [cell("string", "b"), cell("boolean", False), cell("number", -3, format={"decimals": 1}),
                 cell("currency", -250, currency=EUR), cell("percent", 1, decimals=1),
                 cell("date", 45000, format={"kind": "month-year"})],
            ]
        ),
    ),
    (
        "writer locale places the symbol",
        "fr-FR",
        {"name": "T"},
        [{"type": "currency", "currency": EUR}, {"type": "currency", "currency": {"code": "EUR", "locale": "en-GB"}}],
        [(1, 2)],
        _rows_of([[cell("currency", 1, currency=EUR), cell("currency", 2, currency={"code": "EUR", "locale": "en-GB"})]]),
    ),
    (
        "column styles of the sheet apply",
        None,
        {"name": "T", "columns": [{"style": {"font": {"bold": True}}}, {"style": {"fill": "#ABCDEF"}}]},
        [{"type": "number", "format": {}}, {"type": "string"}, {"type": "number"}],
        [(1, "x", 2), (3, None, 4)],
        _rows_of(
            [
                [cell("number", 1, format={}), cell("string", "x"), cell("number", 2)],
                [cell("number", 3, format={}), BLANK, cell("number", 4)],
            ]
        ),
    ),
    (
        "no columns: rows without cells",
        None,
        {"name": "T"},
        [],
        [(), [], {}],
        _rows_of([[], [], []]),
    ),
    (
        "any row object and column object",
        None,
        {"name": "T"},
        iter([ColumnObject(type="string"), ColumnObject(type="number", format={"grouped": False})]),
        (r for r in [("a", 1), ["b", 2], {0: "c", 1: 3}, IndexedRow("d", 4), IndexedRow("e", 5, "beyond"), ("f", 6)]),
        _rows_of([[cell("string", s), cell("number", n, format={"grouped": False})] for s, n in zip("abcdef", range(1, 7))]),
    ),
    (
        "same format in many rows",
        None,
        {"name": "T"},
        [{"type": "number", "format": {"decimals": 2}}, {"type": "percent"}, {"type": "number", "format": {"decimals": 2}}],
        [(i, i / 100, -i) for i in range(50)],
        _rows_of(
            [
                [cell("number", i, format={"decimals": 2}), cell("percent", i / 100), cell("number", -i, format={"decimals": 2})]
                for i in range(50)
            ]
        ),
    ),
]


@pytest.mark.parametrize("locale, sheet, columns, rows, expected", [t[1:] for t in TABLES], ids=[t[0] for t in TABLES])
def test_table_equals_oneshot_of_equivalent_rows(locale, sheet, columns, rows, expected):
    assert streamed(columns, rows, sheet, locale) == oneshot(sheet, expected, locale)


@pytest.mark.parametrize(
    "column_type, baseline, value",
    [
        ({"type": "number", "format": None}, {"type": "number"}, 1234.5),
        ({"type": "date", "format": None}, {"type": "date"}, "2023-03-15"),
        ({"type": "percent", "decimals": None}, {"type": "percent"}, 0.125),
        ({"type": "string", "width": 5, "format": {}}, {"type": "string"}, "extra keys"),
    ],
)
def test_none_payload_counts_as_absent(column_type, baseline, value):
    assert streamed([column_type], [(value,)]) == streamed([baseline], [(value,)])


# A payload the workbook schema would refuse in a cell is refused in a column type too,
# naming the column, instead of being dropped unseen.
UNREADABLE_PAYLOADS = [
    ({"type": "number", "format": "bogus"}, 'columns[1]["format"]: invalid type: string "bogus", expected struct NumberFormat'),
    ({"type": "number", "format": 5}, 'columns[1]["format"]: invalid type: integer `5`, expected struct NumberFormat'),
    ({"type": "number", "format": []}, 'columns[1]["format"]: invalid length 0, expected struct NumberFormat with 4 elements'),
    ({"type": "number", "format": {"decimals": -1}}, 'columns[1]["format"]: invalid value: integer `-1`, expected u32'),
    ({"type": "number", "format": {"colour": 1}},
     'columns[1]["format"]: unknown field `colour`, expected one of `decimals`, `grouped`, `negative`, `raw`'),
    ({"type": "number", "format": {"negative": "blue"}},
     'columns[1]["format"]: unknown variant `blue`, expected one of `red`, `parens`, `minus`, `red-parens`'),
    ({"type": "number", "format": {"decimals": "2"}}, 'columns[1]["format"]: invalid type: string "2", expected u32'),
    ({"type": "number", "format": {"raw": b"0.0"}}, None),
    ({"type": "date", "format": "yyyy"}, 'columns[1]["format"]: invalid type: string "yyyy", expected struct DateFormat'),
    ({"type": "date", "format": {"kind": "weekly"}},
     'columns[1]["format"]: unknown variant `weekly`, expected one of `date`, `datetime`, `month-year`'),
    ({"type": "date", "format": {"raw": 5}}, 'columns[1]["format"]: invalid type: integer `5`, expected a string'),
    ({"type": "percent", "decimals": "3"}, 'columns[1]["decimals"]: invalid type: string "3", expected u32'),
    ({"type": "percent", "decimals": -1}, 'columns[1]["decimals"]: invalid value: integer `-1`, expected u32'),
    ({"type": "percent", "decimals": 2**32}, 'columns[1]["decimals"]: invalid value: integer `4294967296`, expected u32'),
    ({"type": "percent", "decimals": 1.5}, 'columns[1]["decimals"]: invalid type: floating point `1.5`, expected u32'),
    ({"type": "percent", "decimals": True}, 'columns[1]["decimals"]: invalid type: boolean `true`, expected u32'),
    ({"type": "percent", "decimals": [1]}, 'columns[1]["decimals"]: invalid type: sequence, expected u32'),
]


@pytest.mark.parametrize("column_type, message", UNREADABLE_PAYLOADS)
def test_unreadable_column_type_payload_is_refused_naming_the_column(column_type, message):
    w = WorkbookWriter()
    w.start_sheet({"name": "T"})
    with pytest.raises(SorvoXlsxError) as info:
        w.write_table([{"type": "string"}, column_type], [("x", None)])
    assert info.value.code == "SchemaViolation"
    if message is None:
        assert info.value.message.startswith('columns[1]["format"]: ')
    else:
        assert info.value.message == message
    # The same payload in a cell of the workbook schema fails the same way.
    key = "format" if "format" in column_type else "decimals"
    c = {"type": column_type["type"], "value": 1, key: column_type[key]}
    with pytest.raises(SorvoXlsxError) as cell_info:
        sx.write({"sheets": [{"name": "T", "rows": [{"cells": [c]}]}]})
    assert info.value.message == f'columns[1]["{key}"]: ' + cell_info.value.message


class Untouched:
    """A rows iterable that records any use."""

    used = False

    def __iter__(self):
        Untouched.used = True
        return iter([])


class ColumnTypeError(Exception):
    pass


def _raising_column_types():
    yield {"type": "string"}
    raise ColumnTypeError("column types")


COLUMN_TYPE_FAULTS = [
    ([{}], ("SchemaViolation", "column spec needs a 'type'")),
    ([5], ("SchemaViolation", "column spec needs a 'type'")),
    (["string"], ("SchemaViolation", "column spec needs a 'type'")),
    ([ColumnObject(kind="string")], ("SchemaViolation", "column spec needs a 'type'")),
    ([{"type": None}], TypeError),
    ([{"type": 5}], TypeError),
    ([{"type": b"string"}], TypeError),
    ([{"type": "String"}], ("SchemaViolation", 'unknown column type "String"')),
    ([{"type": ""}], ("SchemaViolation", 'unknown column type ""')),
    ([{"type": 'a"b\n'}], ("SchemaViolation", 'unknown column type "a\\"b\\n"')),
    ([{"type": "blank"}], ("SchemaViolation", 'unknown column type "blank"')),
    ([{"type": "currency"}], ("SchemaViolation", "currency column needs a 'currency' spec")),
    ([{"type": "currency", "currency": {}}], ("SchemaViolation", "missing field `code`")),
    ([{"type": "currency", "currency": None}], ("SchemaViolation", None)),
    ([{"type": "currency", "currency": {"code": 5}}], ("SchemaViolation", None)),
    (
        [{"type": "currency", "currency": {"code": "EUR", "colour": 1}}],
        ("SchemaViolation", "unknown field `colour`, expected one of `code`, `locale`, `decimals`, `negative`, `symbol`"),
    ),
    ([{"type": "string"}, {"type": "text"}], ("SchemaViolation", 'unknown column type "text"')),
    (5, TypeError),
    (None, TypeError),
    (_raising_column_types(), ColumnTypeError),
]


@pytest.mark.parametrize("columns, error", COLUMN_TYPE_FAULTS)
def test_column_type_fault_raises_before_any_row_is_touched(columns, error):
    Untouched.used = False
    w = WorkbookWriter()
    w.start_sheet({"name": "T"})
    if isinstance(error, tuple):
        with pytest.raises(SorvoXlsxError) as info:
            w.write_table(columns, Untouched())
        assert info.value.code == error[0]
        if error[1] is not None:
            assert info.value.message == error[1]
    else:
        with pytest.raises(error):
            w.write_table(columns, Untouched())
    assert not Untouched.used
    w.write_table([{"type": "string"}], [("after",)])
    assert w.finish() == oneshot({"name": "T"}, [{"cells": [cell("string", "after")]}])


class RowError(Exception):
    pass


class Boom:
    def __float__(self):
        raise RowError("float")

    def __index__(self):
        raise RowError("index")

    def __getitem__(self, i):
        raise RowError("getitem")


# (column type, scalar, exception, its message; None: the host code's own exception).
SCALAR_FAULTS = [
    ({"type": "string"}, 5, TypeError, "a string column takes str, not 'int'"),
    ({"type": "string"}, b"x", TypeError, "a string column takes str, not 'bytes'"),
    ({"type": "string"}, "\ud800", SorvoXlsxError, "text is not valid UTF-8 (lone surrogate)"),
    ({"type": "boolean"}, 1, TypeError, "a boolean column takes bool, not 'int'"),
    ({"type": "boolean"}, "true", TypeError, "a boolean column takes bool, not 'str'"),
    ({"type": "number"}, "5", TypeError, "a number column takes a real number, not 'str'"),
    ({"type": "number"}, 10**400, OverflowError, "int too large for a number cell"),
    ({"type": "number"}, [1], TypeError, "a number column takes a real number, not 'list'"),
    # Numbers a cell cannot hold are refused, not written as 0.
    ({"type": "number"}, math.nan, SorvoXlsxError, "nan is not a finite number"),
    ({"type": "number"}, math.inf, SorvoXlsxError, "inf is not a finite number"),
    ({"type": "number", "format": {"decimals": 2}}, -math.inf, SorvoXlsxError, "-inf is not a finite number"),
    ({"type": "number"}, Flt(math.nan), SorvoXlsxError, "nan is not a finite number"),
    ({"type": "percent"}, math.nan, SorvoXlsxError, "nan is not a finite number"),
    ({"type": "percent"}, -math.inf, SorvoXlsxError, "-inf is not a finite number"),
    ({"type": "date"}, math.inf, SorvoXlsxError, "inf is not a finite number"),
    ({"type": "date"}, math.nan, SorvoXlsxError, "nan is not a finite number"),
    # True is an int to the host, but never an amount of money.
    ({"type": "currency", "currency": EUR}, True, TypeError, "a currency column takes an int of minor units, not 'bool'"),
    ({"type": "currency", "currency": EUR}, 12.34, TypeError, "a currency column takes an int of minor units, not 'float'"),
    ({"type": "currency", "currency": EUR}, "1234", TypeError, "a currency column takes an int of minor units, not 'str'"),
    ({"type": "currency", "currency": EUR}, Decimal(5), TypeError,
     "a currency column takes an int of minor units, not 'Decimal'"),
    ({"type": "currency", "currency": EUR}, 2**63, OverflowError, "minor units beyond the 64-bit range"),
    ({"type": "currency", "currency": EUR}, -(2**63) - 1, OverflowError, "minor units beyond the 64-bit range"),
    ({"type": "percent"}, object(), TypeError, "a percent column takes a real number, not 'object'"),
    ({"type": "date"}, [2023], TypeError, "a date column takes str or a real number, not 'list'"),
    ({"type": "date"}, b"2023-03-15", TypeError, "a date column takes str or a real number, not 'bytes'"),
    ({"type": "date"}, "2023-\udc00", SorvoXlsxError, "text is not valid UTF-8 (lone surrogate)"),
    ({"type": "number"}, Boom(), RowError, None),
    ({"type": "currency", "currency": EUR}, Boom(), RowError, None),
]


@pytest.mark.parametrize("column_type, value, error, message", SCALAR_FAULTS)
def test_scalar_a_column_cannot_hold_fails_naming_row_and_column(column_type, value, error, message):
    # The row before the bad one stays; the bad row and those after do not.
    columns = [{"type": "string"}, column_type]
    w = WorkbookWriter()
    w.start_sheet({"name": "T"})
    with pytest.raises(error) as info:
        w.write_table(columns, [("first", None), ("bad", value), ("never", None)])
    if error is SorvoXlsxError:
        assert info.value.code == "SchemaViolation"
    if message is not None:
        assert str(info.value) == "rows[1][1]: " + message
    data, _ = w.finish()
    assert data == oneshot({"name": "T"}, [{"cells": [cell("string", "first"), BLANK]}])[0]


def _raising_rows():
    yield ("first",)
    raise RowError("rows")


@pytest.mark.parametrize(
    "rows, error",
    [
        # Rows that do not fit the column types.
        ([("first",), ()], ("SchemaViolation", "rows[1] has 0 values for 1 column")),
        ([("first",), []], ("SchemaViolation", "rows[1] has 0 values for 1 column")),
        ([("first",), ("x", "dropped")], ("SchemaViolation", "rows[1] has 2 values for 1 column")),
        ([("first",), IndexedRow()], ("SchemaViolation", "rows[1] has 0 values for 1 column")),
        # Text would be split into one character per column.
        ([("first",), "x"], (TypeError, "rows[1]: a row is a sequence of values, not 'str'")),
        ([("first",), b"x"], (TypeError, "rows[1]: a row is a sequence of values, not 'bytes'")),
        ([("first",), None], TypeError),
        ([("first",), 5], TypeError),
        ([("first",), Boom()], RowError),
        (_raising_rows(), RowError),
        (5, TypeError),
        (None, TypeError),
    ],
)
def test_row_faults(rows, error):
    w = WorkbookWriter()
    w.start_sheet({"name": "T"})
    if isinstance(error, tuple) and error[0] == "SchemaViolation":
        with pytest.raises(SorvoXlsxError) as info:
            w.write_table([{"type": "string"}], rows)
        assert (info.value.code, info.value.message) == error
    elif isinstance(error, tuple):
        with pytest.raises(error[0]) as info:
            w.write_table([{"type": "string"}], rows)
        assert str(info.value) == error[1]
    else:
        with pytest.raises(error):
            w.write_table([{"type": "string"}], rows)
    kept = [] if rows in (5, None) else [{"cells": [cell("string", "first")]}]
    assert w.finish() == oneshot({"name": "T"}, kept)


def test_exception_objects_are_not_replaced():
    # The very exception raised by the host code reaches the caller.
    marker = RowError("mine")

    class Row:
        def __getitem__(self, i):
            raise marker

    def rows():
        yield Row()

    w = WorkbookWriter()
    w.start_sheet({"name": "T"})
    with pytest.raises(RowError) as info:
        w.write_table([{"type": "number"}], rows())
    assert info.value is marker

    def failing():
        raise marker
        yield  # pragma: no cover

    with pytest.raises(RowError) as info:
        w.write_table([{"type": "number"}], failing())
    assert info.value is marker


def test_repeated_and_changing_date_texts_in_one_column():
    # A date column repeats its text row after row; texts that are not real
    # dates, and a change of date, must still come out as the one-shot write.
    texts = ["2024-01-02", "2024-01-02", "2023-02-29", "2024-01-02", "x", "x", "2024-01-03", "2024-01-02T06:00"]
    columns = [{"type": "date", "format": {"kind": "datetime"}}]
    rows = [{"cells": [{"type": "date", "value": t, "format": {"kind": "datetime"}}]} for t in texts]
    assert streamed(columns, [(t,) for t in texts]) == oneshot({"name": "T"}, rows)


def test_each_call_keeps_its_own_formats():
    """A column's format from one call is not reused by the next call's different format."""
    w = WorkbookWriter()
    w.start_sheet({"name": "T"})
    for decimals in (2, 3, 2):
        w.write_table([{"type": "number", "format": {"decimals": decimals}},
                       {"type": "currency", "currency": {"code": "EUR", "decimals": decimals}}], [[1.5, 1500]])
    data, _ = w.finish()
    ws = openpyxl.load_workbook(io.BytesIO(data)).active
    assert [[c.number_format for c in r] for r in ws.iter_rows()] == [
        ["#,##0.00", '"€"#,##0.00'], ["#,##0.000", '"€"#,##0.000'], ["#,##0.00", '"€"#,##0.00']]
    assert [[c.value for c in r] for r in ws.iter_rows()] == [[1.5, 15], [1.5, 1.5], [1.5, 15]]
