"""Reading workbook input: JSON text and Python values against the schema."""

import collections
import datetime
import decimal
import enum
import inspect
import json
import random
import types
from collections.abc import Mapping, Sequence

import pytest

import sorvo_xlsx as sx
from helpers import book, fails, one_cell, part_text, row, sheet, sheet_xml, split_position, styles_xml


with_cell = one_cell


def with_style(style):
    return one_cell({"type": "string", "value": "x", "style": style})


def with_column(col):
    return book(sheet(columns=[col]))


def with_sheet(**fields):
    return book({"name": "A", **fields})


def unknown_field(key, *fields):
    if len(fields) == 1:
        expected = f"`{fields[0]}`"
    elif len(fields) == 2:
        expected = f"`{fields[0]}` or `{fields[1]}`"
    else:
        expected = "one of " + ", ".join(f"`{f}`" for f in fields)
    return f"unknown field `{key}`, expected {expected}"


def unknown_variant(value, *spellings):
    return f"unknown variant `{value}`, expected one of " + ", ".join(f"`{s}`" for s in spellings)


SHEET_FIELDS = ("name", "columns", "rows", "merges", "freeze", "outline")
CELL_TYPES = ("string", "number", "currency", "percent", "date", "boolean", "blank")
DATE_VALUE = "data did not match any variant of untagged enum DateValue"


class TypeFault:
    """A type fault: "invalid type: {found}, expected {wanted}" whose found part names `found`."""

    def __init__(self, found):
        self.found = found

    def check(self, message):
        assert message.startswith("invalid type: "), message
        found, sep, wanted = message[len("invalid type: "):].rpartition(", expected ")
        assert sep and wanted, message
        assert self.found in found, message


# (input, expected description): every case is read from a Python value and
# from the same value as JSON text.
FAULTS = [
    # missing required fields
    ({}, "missing field `sheets`"),
    ({"sheets": [{}]}, "missing field `name`"),
    (with_sheet(rows=[{}]), "missing field `cells`"),
    (with_cell({"value": 1}), "missing field `type`"),
    (with_cell({"type": "number"}), "missing field `value`"),
    (with_cell({"type": "currency", "value": 1999}), "missing field `currency`"),
    (with_cell({"type": "currency", "value": 1, "currency": {"locale": "de-DE"}}), "missing field `code`"),
    # unknown keys in records: every record lists its own fields in order
    ({"sheets": [], "Sheets": []}, unknown_field("Sheets", "schemaVersion", "locale", "sheets")),
    ({"sheets": [{"Name": "A"}]}, unknown_field("Name", *SHEET_FIELDS)),
    (with_column({"outlinelevel": 1}), unknown_field("outlinelevel", "key", "width", "outlineLevel", "hidden", "style")),
    (with_sheet(rows=[{"cells": [], "total": True}]), unknown_field("total", "cells", "outlineLevel", "height", "isTotal")),
    (with_sheet(freeze={"row": 1}), unknown_field("row", "rows", "cols")),
    (with_sheet(outline={"collapsed": True}), unknown_field("collapsed", "columnsCollapsed")),
    (with_style({"colour": "#000000"}), unknown_field("colour", "font", "fill", "align", "border")),
    (with_style({"font": {"colour": "#000000"}}), unknown_field("colour", "bold", "italic", "size", "color", "name")),
    (with_style({"align": {"center": True}}), unknown_field("center", "horizontal", "vertical", "wrap")),
    (with_style({"border": {"all": {}}}), unknown_field("all", "top", "bottom", "left", "right")),
    (with_style({"border": {"top": {"width": 1}}}), unknown_field("width", "style", "color")),
    (with_cell({"type": "number", "value": 1, "format": {"decimal": 2}}),
     unknown_field("decimal", "decimals", "grouped", "negative", "raw")),
    (with_cell({"type": "date", "value": 1, "format": {"pattern": "d"}}), unknown_field("pattern", "kind", "raw")),
    (with_cell({"type": "currency", "value": 1, "currency": {"code": "EUR", "symbols": True}}),
     unknown_field("symbols", "code", "locale", "decimals", "negative", "symbol")),
    # enumerations and cell types
    (with_cell({"type": "text", "value": "x"}), unknown_variant("text", *CELL_TYPES)),
    (with_cell({"type": "String", "value": "x"}), unknown_variant("String", *CELL_TYPES)),
    (with_style({"align": {"vertical": "center"}}), unknown_variant("center", "top", "middle", "bottom")),
    (with_style({"align": {"horizontal": "middle"}}), unknown_variant("middle", "left", "center", "right")),
    (with_style({"border": {"top": {"style": "dotted"}}}), unknown_variant("dotted", "thin", "medium", "thick", "double")),
    (with_cell({"type": "number", "value": 1, "format": {"negative": "blue"}}),
     unknown_variant("blue", "red", "parens", "minus", "red-parens")),
    (with_cell({"type": "date", "value": 1, "format": {"kind": "time"}}),
     unknown_variant("time", "date", "datetime", "month-year")),
    (with_style({"align": {"vertical": {"centre": None}}}), unknown_variant("centre", "top", "middle", "bottom")),
    # integer ranges
    (with_column({"outlineLevel": -1}), "invalid value: integer `-1`, expected u32"),
    (with_column({"outlineLevel": 4294967296}), "invalid value: integer `4294967296`, expected u32"),
    (with_sheet(freeze={"rows": 18446744073709551615}), "invalid value: integer `18446744073709551615`, expected u32"),
    (with_cell({"type": "currency", "value": 2**63, "currency": {"code": "EUR"}}),
     "invalid value: integer `9223372036854775808`, expected i64"),
    # record arrays
    ([], "invalid length 0, expected struct Workbook with 3 elements"),
    ({"sheets": [["A"]]}, "invalid length 1, expected struct Sheet with 6 elements"),
    (with_sheet(rows=[[[]]]), "invalid length 1, expected struct Row with 4 elements"),
    (with_sheet(freeze=[1]), "invalid length 1, expected struct Freeze with 2 elements"),
    (with_sheet(freeze=[1, 2, 3]), "invalid length 3, expected fewer elements in array"),
    (with_sheet(outline=[True, False]), "invalid length 2, expected fewer elements in array"),
    (with_column([None, 10]), "invalid length 2, expected struct Column with 5 elements"),
    (with_cell({"type": "currency", "value": 1, "currency": ["EUR", None]}),
     "invalid length 2, expected struct CurrencyFormat with 5 elements"),
    # untagged date values
    (with_cell({"type": "date", "value": True}), DATE_VALUE),
    (with_cell({"type": "date", "value": [2023, 3, 15]}), DATE_VALUE),
    (with_cell({"type": "date", "value": {"year": 2023}}), DATE_VALUE),
    # values of the wrong kind; the message names what was found
    ({"schemaVersion": 1, "sheets": []}, TypeFault("1")),
    ({"sheets": [{"name": None}]}, TypeFault("null")),
    ({"sheets": None}, TypeFault("null")),
    (with_sheet(rows=None), TypeFault("null")),
    (with_sheet(columns=None), TypeFault("null")),
    (with_sheet(merges=None), TypeFault("null")),
    (with_sheet(merges=[None]), TypeFault("null")),
    (with_sheet(rows=[{"cells": None}]), TypeFault("null")),
    (with_sheet(rows=[{"cells": [None]}]), TypeFault("null")),
    (with_sheet(rows=[{"cells": ["x"]}]), TypeFault("x")),
    (with_column({"hidden": 1}), TypeFault("1")),
    (with_column({"width": "10"}), TypeFault("10")),
    (with_sheet(freeze={"rows": 1.5}), TypeFault("1.5")),
    (with_cell({"type": "number", "value": True}), TypeFault("true")),
    (with_cell({"type": "number", "value": "3"}), TypeFault("3")),
    (with_cell({"type": "boolean", "value": 1}), TypeFault("1")),
    (with_cell({"type": "string", "value": 5}), TypeFault("5")),
    (with_cell({"type": "number", "value": None}), TypeFault("null")),
    (with_cell({"type": "currency", "value": 19.99, "currency": {"code": "EUR"}}), TypeFault("19.99")),
    (with_cell({"type": "percent", "value": 0.5, "decimals": 1.5}), TypeFault("1.5")),
    (with_cell({"type": 3, "value": 1}), TypeFault("3")),
    (with_style({"align": {"vertical": {"middle": 1}}}), TypeFault("1")),
    # the first fault in document order is the one reported
    ({"sheets": [{"name": 1, "bogus": 2}]}, TypeFault("1")),
    ({"sheets": [{"bogus": 2}]}, unknown_field("bogus", *SHEET_FIELDS)),
    ({"bogus": 1}, unknown_field("bogus", "schemaVersion", "locale", "sheets")),
    ({"sheets": [{"name": "A", "freeze": {"rows": -1}}, {"name": "B", "outline": {"x": 1}}]},
     "invalid value: integer `-1`, expected u32"),
    (with_cell({"value": "x", "type": "number", "format": {"bad": 1}}), TypeFault("x")),
    (with_sheet(rows=[{"cells": [{"type": "blank"}, {"type": "nope"}], "height": "tall"}]),
     unknown_variant("nope", *CELL_TYPES)),
]


def _fault_id(case):
    expected = case[1]
    return f"type:{expected.found}" if isinstance(expected, TypeFault) else expected[:60]


FAULT_IDS = [_fault_id(c) for c in FAULTS]


def _check(expected, description):
    if isinstance(expected, TypeFault):
        expected.check(description)
    else:
        assert description == expected


@pytest.mark.parametrize("value, expected", FAULTS, ids=FAULT_IDS)
def test_fault_from_python_value_has_no_position(value, expected):
    _check(expected, fails("SchemaViolation", sx.write, value))
    _check(expected, fails("SchemaViolation", sx.write_from_json, value))


@pytest.mark.parametrize("value, expected", FAULTS, ids=FAULT_IDS)
def test_fault_from_json_text_has_position(value, expected):
    text = json.dumps(value)
    description, (line, column) = split_position(fails("SchemaViolation", sx.write_from_json, text))
    _check(expected, description)
    assert line == 1 and 1 <= column <= len(text) + 1


@pytest.mark.parametrize(
    "code, text, anchor",
    [
        ("SchemaViolation", '{\n  "sheets": [\n    {"name": "A", "bogus": 12}\n  ]\n}', '"bogus": 12'),
        ("SchemaViolation", '{"sheets": [{"name": 123}]}', "123"),
        ("SchemaViolation", '{"sheets": [\n{"name": "A",\n "rows": [{"cells": [{"type": "percent", "value": "x"}]}]}]}',
         '"x"'),
        ("SchemaViolation", '{"sheets": [\n{"name": "A", "rows": [\n  {"cells": [{"type": "number"}]}]}]}',
         '{"type": "number"}'),
        ("SchemaViolation", '{\n"sheets": [{"name": "A", "freeze":\n\n {"rows": -1}}]}', "-1"),
        ("InvalidJson", '{"sheets": []}\n\n  x', "x"),
        ("InvalidJson", '{"sheets": [\n  {"name": "A"}\n  {"name": "B"}]}', '{"name": "B"}'),
    ],
)
def test_position_points_at_the_fault(code, text, anchor):
    # Lines and columns count from 1; the column falls on the offending token
    # or just after it.
    assert text.count(anchor) == 1
    start = text.index(anchor)
    line = text.count("\n", 0, start) + 1
    first = start - (text.rfind("\n", 0, start) + 1) + 1
    _, (got_line, got_column) = split_position(fails(code, sx.write_from_json, text))
    assert got_line == line
    assert first <= got_column <= first + len(anchor)


@pytest.mark.parametrize(
    "text, description",
    [
        ('{"sheets": [], "sheets": []}', "duplicate field `sheets`"),
        ('{"sheets": [{"name": "A", "name": "B"}]}', "duplicate field `name`"),
        ('{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "number", "value": 1, "value": 2}]}]}]}',
         "duplicate field `value`"),
        ('{"sheets": [{"name": "A", "freeze": {"rows": 1, "rows": 2}}]}', "duplicate field `rows`"),
    ],
)
def test_duplicate_key_in_json_text(text, description):
    got, _ = split_position(fails("SchemaViolation", sx.write_from_json, text))
    assert got == description


@pytest.mark.parametrize(
    "text",
    [
        "",
        "   ",
        "{",
        '{"sheets": [}',
        '{"sheets": []} x',
        '{"sheets": [],}',
        "{'sheets': []}",
        '{"sheets": [{"name": "A"} {"name": "B"}]}',
        "nul",
        '{"sheets": [{"name": "A\\u0"}]}',
        '{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "number", "value": 1e400}]}]}]}',
        '{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "number", "value": -}]}]}]}',
        '{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "blank", "x": [1, {"a": tru}]}]}]}]}',
        '{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "blank", "x": ' + "[" * 100000 + "]" * 100000 + "}]}]}]}",
    ],
    ids=lambda text: repr(text[:60]),
)
def test_syntax_faults_are_invalid_json(text):
    assert fails("InvalidJson", sx.write_from_json, text)


def test_syntax_fault_and_schema_fault_are_told_apart():
    fails("InvalidJson", sx.write_from_json, '{"sheets": [{"name": "A",}]}')
    fails("SchemaViolation", sx.write_from_json, '{"sheets": [{"names": "A"}]}')
    # The same data as a Python value cannot fail as a syntax fault.
    fails("SchemaViolation", sx.write_from_json, {"sheets": [{"names": "A"}]})


@pytest.mark.parametrize(
    "text",
    [
        '{"bogus": 1, "x": "abc',
        '{"bogus": 1, "x": "a\tb"}',
        '{"bogus": 1, "x": [',
    ],
)
def test_schema_fault_before_a_later_syntax_fault_wins(text):
    description, position = split_position(fails("SchemaViolation", sx.write_from_json, text))
    assert description == unknown_field("bogus", "schemaVersion", "locale", "sheets")
    assert position[0] == 1 and 2 <= position[1] <= len('{"bogus": 1')


# -- reading what is valid ------------------------------------------------------

FULL_OBJECT = {
    "schemaVersion": "1.0",
    "locale": "de-DE",
    "sheets": [
        {
            "name": "Report",
            "columns": [
                {"key": "a", "width": 12.5, "outlineLevel": 1, "hidden": False,
                 "style": {"fill": "#DDEEFF"}},
                {"width": 30},
            ],
            "rows": [
                {"cells": [{"type": "string", "value": "Name"}, {"type": "string", "value": "Amount"}],
                 "height": 20},
                {"cells": [
                    {"type": "string", "value": "x", "style": {
                        "font": {"bold": True, "italic": False, "size": 12, "color": "#112233", "name": "Arial"},
                        "align": {"horizontal": "center", "vertical": "middle", "wrap": True},
                        "border": {"top": {"style": "thin", "color": "#FF0000"}, "bottom": {"style": "double"},
                                   "left": None, "right": {"color": "#000000"}},
                    }},
                    {"type": "number", "value": 1.5,
                     "format": {"decimals": 2, "grouped": False, "negative": "red", "raw": None}},
                    {"type": "currency", "value": 1999,
                     "currency": {"code": "EUR", "locale": "en-US", "decimals": 2, "negative": "parens",
                                  "symbol": True}},
                    {"type": "date", "value": "2023-03-15", "format": {"kind": "datetime", "raw": None}},
                ], "outlineLevel": 2, "isTotal": True},
            ],
            "merges": ["A1:B1"],
            "freeze": {"rows": 1, "cols": 0},
            "outline": {"columnsCollapsed": True},
        }
    ],
}

FULL_ARRAYS = [
    "1.0",
    "de-DE",
    [
        [
            "Report",
            [["a", 12.5, 1, False, [None, "#DDEEFF", None, None]], [None, 30, None, None, None]],
            [
                [[{"type": "string", "value": "Name"}, {"type": "string", "value": "Amount"}], None, 20, None],
                [[
                    {"type": "string", "value": "x", "style": [
                        [True, False, 12, "#112233", "Arial"],
                        None,
                        ["center", "middle", True],
                        [["thin", "#FF0000"], ["double", None], None, [None, "#000000"]],
                    ]},
                    {"type": "number", "value": 1.5, "format": [2, False, "red", None]},
                    {"type": "currency", "value": 1999, "currency": ["EUR", "en-US", 2, "parens", True]},
                    {"type": "date", "value": "2023-03-15", "format": ["datetime", None]},
                ], 2, None, True],
            ],
            ["A1:B1"],
            [1, 0],
            [True],
        ]
    ],
]


def test_records_as_arrays_write_the_same_bytes_as_objects():
    expected = sx.write(FULL_OBJECT)
    assert sx.write(FULL_ARRAYS) == expected
    assert sx.write_from_json(json.dumps(FULL_ARRAYS)) == expected
    assert sx.write_from_json(json.dumps(FULL_OBJECT)) == expected


@pytest.mark.parametrize(
    "variant, plain",
    [
        ({"type": "number", "value": 5, "note": "ignored", "Value": 9, "format": None}, {"type": "number", "value": 5}),
        ({"value": "hi", "style": {"fill": "#00ff00"}, "type": "string"},
         {"type": "string", "value": "hi", "style": {"fill": "#00ff00"}}),
        ({"value": 1999, "currency": {"code": "USD"}, "decimals": 7, "type": "currency"},
         {"type": "currency", "value": 1999, "currency": {"code": "USD"}}),
        ({"type": "blank", "value": {"deep": [1, None, {"x": True}]}, "format": "nonsense"}, {"type": "blank"}),
        ({"type": "boolean", "value": True, "colour": "red"}, {"type": "boolean", "value": True}),
    ],
)
def test_cell_tag_anywhere_and_unknown_cell_keys_ignored(variant, plain):
    assert sx.write(one_cell(variant)) == sx.write(one_cell(plain))
    assert sx.write_from_json(json.dumps(one_cell(variant))) == sx.write(one_cell(plain))


@pytest.mark.parametrize(
    "where, spelled, as_object",
    [
        ("vertical", "middle", {"middle": None}),
        ("horizontal", "right", {"right": None}),
    ],
)
def test_enumeration_as_single_key_object(where, spelled, as_object):
    expected = sx.write(with_style({"align": {where: spelled}}))
    assert sx.write(with_style({"align": {where: as_object}})) == expected
    assert sx.write_from_json(json.dumps(with_style({"align": {where: as_object}}))) == expected
    assert sx.write(with_style({"align": {where: spelled}})) != sx.write(with_style({"align": {}}))


@pytest.mark.parametrize("bad", [{}, {"middle": None, "top": None}, {"middle": True}])
def test_enumeration_objects_other_than_one_null_key_fail(bad):
    fails("SchemaViolation", sx.write, with_style({"align": {"vertical": bad}}))


def test_absent_and_null_optional_fields_mean_the_same():
    plain = sx.write(book(sheet(name="A")))
    assert sx.write({"sheets": [{"name": "A", "freeze": None, "outline": None}], "locale": None,
                     "schemaVersion": None}) == plain
    assert sx.write({"sheets": [{"name": "A", "columns": [], "rows": [], "merges": []}]}) == plain


@pytest.mark.parametrize(
    "c",
    [
        {"type": "date", "value": 45000},
        {"type": "date", "value": 45000.25},
        {"type": "date", "value": "2023-03-15"},
        {"type": "number", "value": 3},
        {"type": "number", "value": 2**64 - 1},
        {"type": "number", "value": -(2**63)},
        {"type": "currency", "value": -(2**63), "currency": {"code": "EUR"}},
    ],
)
def test_valid_cells_read(c):
    assert sx.write(one_cell(c))[:4] == b"PK\x03\x04"


def test_schema_version_is_carried_not_written():
    assert sx.write(book(sheet(name="A"), schemaVersion="9.9")) == sx.write(book(sheet(name="A")))


# -- Python values --------------------------------------------------------------

class Color(enum.IntEnum):
    ONE = 1


class ReadOnlyMapping(Mapping):
    def __init__(self, **items):
        self._items = dict(items)

    def __getitem__(self, key):
        return self._items[key]

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)


class Rows(Sequence):
    def __init__(self, *items):
        self._items = list(items)

    def __getitem__(self, i):
        return self._items[i]

    def __len__(self):
        return len(self._items)


class Name(str):
    pass


def test_python_containers_convert_like_lists_and_dicts():
    cells = [{"type": "string", "value": "a"}, {"type": "number", "value": 1}]
    plain = {"sheets": [{"name": "A", "rows": [{"cells": cells}], "merges": ["A1:B1"], "freeze": {"rows": 1, "cols": 0}}]}
    expected = sx.write(plain)
    variants = [
        {"sheets": ({"name": "A", "rows": ({"cells": tuple(cells)},), "merges": ("A1:B1",), "freeze": (1, 0)},)},
        {"sheets": [{"name": "A", "rows": [{"cells": cells}], "merges": {"A1:B1"}, "freeze": {"rows": 1, "cols": 0}}]},
        {"sheets": [{"name": "A", "rows": [{"cells": cells}], "merges": frozenset(["A1:B1"]), "freeze": {"rows": 1}}]},
        collections.OrderedDict(sheets=[{"name": Name("A"), "rows": [{"cells": cells}], "merges": ["A1:B1"],
                                         "freeze": types.MappingProxyType({"rows": 1})}]),
        ReadOnlyMapping(sheets=Rows(ReadOnlyMapping(name="A", rows=Rows({"cells": Rows(*cells)}),
                                                    merges=collections.deque(["A1:B1"]),
                                                    freeze=collections.UserDict(rows=1)))),
        {"sheets": [{"name": "A", "rows": [{"cells": [cells[0], {"type": "number", "value": Color.ONE}]}],
                     "merges": ["A1:B1"], "freeze": {"rows": 1, "cols": 0}}]},
    ]
    for v in variants:
        assert sx.write(v) == expected
        assert sx.write_from_json(v) == expected


@pytest.mark.parametrize(
    "fields",
    [
        {"width": float("nan")},
        {"width": float("inf")},
        {"width": float("-inf"), "outlineLevel": None},
    ],
)
def test_nan_and_infinities_become_null(fields):
    assert sx.write(with_column(fields)) == sx.write(with_column({}))
    assert '<col min="1" max="1" width="8.43"/>' in sheet_xml(sx.write(with_column(fields)))


def test_nan_in_a_required_field_is_a_null_fault():
    TypeFault("null").check(fails("SchemaViolation", sx.write, with_cell({"type": "number", "value": float("nan")})))


@pytest.mark.parametrize(
    "value, named",
    [
        (with_cell({"type": "number", "value": 2**64}), None),
        (with_cell({"type": "number", "value": -(2**63) - 1}), None),
        (with_cell({"type": "blank", "ignored": 10**30}), None),
        ({"sheets": [], 1: "x"}, "dict keys must have type str"),
        (with_cell({"type": "blank", "ignored": {("a",): 1}}), "dict keys must have type str"),
        ({"sheets": [{"name": b"A"}]}, "bytes"),
        ({"sheets": [{"name": bytearray(b"A")}]}, "bytearray"),
        (with_cell({"type": "blank", "ignored": b"x"}), "bytes"),
        (with_cell({"type": "string", "value": object()}), "object"),
        (with_cell({"type": "number", "value": decimal.Decimal("1.5")}), "Decimal"),
        (with_cell({"type": "date", "value": datetime.date(2023, 3, 15)}), "date"),
        (with_sheet(rows=(r for r in [])), "generator"),
        (b'{"sheets": []}', "bytes"),
    ],
)
def test_python_values_that_do_not_convert(value, named):
    for call in (sx.write, sx.write_from_json):
        message = fails("SchemaViolation", call, value)
        if named is None:
            assert message == "JSON number out of range"
        else:
            assert named in message


def test_lone_surrogate_in_a_name_fails():
    fails("SchemaViolation", sx.write, {"sheets": [{"name": "a\ud800"}]})
    with pytest.raises(sx.SorvoXlsxError) as info:
        sx.write_from_json('{"sheets": [{"name": "a\ud800"}]}')
    assert info.value.code in ("InvalidJson", "SchemaViolation")


# -- write_rows -----------------------------------------------------------------

def workbook_xml(data):
    return part_text(data, "xl/workbook.xml")


@pytest.mark.parametrize(
    "given, name",
    [
        ({}, "Sheet1"),
        ({"sheetName": None, "locale": None}, "Sheet1"),
        ({"sheetName": "Data", "title": "ignored", "Rows": [1, 2]}, "Data"),
        (ReadOnlyMapping(sheetName="M", title="t"), "M"),
    ],
)
def test_write_rows_names_and_ignored_keys(given, name):
    data = sx.write_rows(given)
    assert f'<sheet name="{name}" sheetId="1" r:id="rId1"/>' in workbook_xml(data)
    assert '<dimension ref="A1"/>' in sheet_xml(data)


def test_write_rows_matches_write_of_the_same_sheet():
    columns = [{"width": 20, "style": {"font": {"bold": True}}}]
    rows = [row("a", 1, True), row(None, {"type": "currency", "value": 5, "currency": {"code": "EUR"}})]
    expected = sx.write({"locale": "de-DE", "sheets": [{"name": "T", "columns": columns, "rows": rows}]})
    assert sx.write_rows({"sheetName": "T", "locale": "de-DE", "columns": columns, "rows": rows}) == expected


@pytest.mark.parametrize(
    "given, expected",
    [
        ({"rows": None}, TypeFault("null")),
        ({"columns": None}, TypeFault("null")),
        ({"sheetName": 1}, TypeFault("1")),
        ({"rows": [{"cells": [{"type": "x"}]}]}, unknown_variant("x", *CELL_TYPES)),
        ({"rows": [{"cells": [], "bogus": 1}]}, unknown_field("bogus", "cells", "outlineLevel", "height", "isTotal")),
        ("rows", TypeFault("rows")),
    ],
)
def test_write_rows_faults(given, expected):
    _check(expected, fails("SchemaViolation", sx.write_rows, given))


def test_write_rows_ignored_keys_must_still_convert():
    assert "bytes" in fails("SchemaViolation", sx.write_rows, {"sheetName": "M", "extra": b"x"})


def test_write_rows_empty_sheet_name_fails_validation():
    assert fails("InvalidSheetName", sx.write_rows, {"sheetName": ""}) == "sheet name must not be empty"


# -- options and call shapes ----------------------------------------------------

ALL_WRITERS = [sx.write, sx.write_full, sx.write_from_json, sx.write_rows]


def good_input(call):
    return {} if call is sx.write_rows else book()


@pytest.mark.parametrize("call", ALL_WRITERS)
@pytest.mark.parametrize(
    "opts, message",
    [
        ([], "argument 'opts': 'list' object cannot be converted to 'PyDict'"),
        ("x", "argument 'opts': 'str' object cannot be converted to 'PyDict'"),
        ({"meta": None}, """opts["meta"]: 'NoneType' object cannot be converted to 'PyDict'"""),
        ({"meta": [("title", "t")]}, """opts["meta"]: 'list' object cannot be converted to 'PyDict'"""),
        ({"meta": types.MappingProxyType({})}, """opts["meta"]: 'mappingproxy' object cannot be converted to 'PyDict'"""),
        ({"meta": {"title": 1}}, """opts["meta"]["title"]: 'int' object cannot be converted to 'PyString'"""),
        ({"meta": {"title": "t", "company": None}},
         """opts["meta"]["company"]: 'NoneType' object cannot be converted to 'PyString'"""),
        ({"password": None}, """opts["password"]: 'NoneType' object cannot be converted to 'PyString'"""),
        ({"password": b"pw"}, """opts["password"]: 'bytes' object cannot be converted to 'PyString'"""),
        ({"password": 1, "meta": {"author": 2.5}},
         """opts["meta"]["author"]: 'float' object cannot be converted to 'PyString'"""),
        # A misspelt key would silently write an unprotected file, or no title.
        ({"Password": "s3cret"}, 'opts: unknown key "Password", expected one of "meta", "password", "locale", "compression", "output"'),
        ({"meta": {}, "unknown": object()}, 'opts: unknown key "unknown", expected one of "meta", "password", "locale", "compression", "output"'),
        ({"meta": {"titel": "t"}},
         'opts["meta"]: unknown key "titel", expected one of "title", "author", "subject", "company"'),
        ({1: "x"}, "opts: keys must be str, not 'int'"),
        ({"\ud800": "x"}, 'opts: unknown key (not valid UTF-8), expected one of "meta", "password", "locale", "compression", "output"'),
    ],
)
def test_bad_opts_raise_type_error(call, opts, message):
    with pytest.raises(TypeError) as info:
        call(good_input(call), opts)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call", [*ALL_WRITERS, lambda _, opts: sx.WorkbookWriter(opts=opts), lambda _, opts: sx.create_writer(opts)]
)
@pytest.mark.parametrize(
    "opts, message",
    [
        ({"password": "pa\udc00ss"}, 'opts["password"] is not valid UTF-8 (lone surrogate)'),
        ({"meta": {"subject": "\ud83d"}}, 'opts["meta"]["subject"] is not valid UTF-8 (lone surrogate)'),
    ],
)
def test_opts_text_that_is_not_utf8_names_the_option(call, opts, message):
    assert fails("SchemaViolation", call, good_input(call), opts) == message


@pytest.mark.parametrize("call", ALL_WRITERS)
@pytest.mark.parametrize(
    "opts",
    [None, {}, {"meta": {}}, {"locale": "de-DE"}, {"password": ""},
     collections.OrderedDict(meta=collections.OrderedDict(title="t"))],
)
def test_accepted_opts(call, opts):
    out = call(good_input(call), opts)
    data = out[0] if call is sx.write_full else out
    assert data[:4] == b"PK\x03\x04"


def test_locale_option_is_ignored_by_one_shot_writes():
    c = one_cell({"type": "currency", "value": 100, "currency": {"code": "EUR"}})
    assert sx.write(c, {"locale": "de-DE"}) == sx.write(c)
    assert "&quot;€&quot;#,##0.00" in styles_xml(sx.write(c, {"locale": "de-DE"}))


def test_workbook_is_converted_before_opts_are_read():
    # write and write_full convert the workbook first; write_rows reads its input first.
    for call in (sx.write, sx.write_full):
        fails("SchemaViolation", call, {"sheets": [b"x"]}, [])
    fails("SchemaViolation", sx.write_rows, {"rows": b"x"}, [])
    # write_from_json reads opts first.
    with pytest.raises(TypeError):
        sx.write_from_json({"sheets": [b"x"]}, [])
    with pytest.raises(TypeError):
        sx.write_from_json("not json", [])


# Rows are rendered while the workbook is read; a "locale" after "sheets" or
# "columns" after "rows" makes the read start again without rendering.
READ_AGAIN = [
    {"sheets": [{"name": "A", "rows": [{"cells": []}]}], "locale": "de-DE"},
    {"sheets": [{"name": "A", "rows": [{"cells": []}], "columns": [{"width": 9}]}]},
]


@pytest.mark.parametrize("workbook", READ_AGAIN)
@pytest.mark.parametrize("call", [sx.write, sx.write_full])
def test_read_that_starts_again_keeps_the_fault_order(call, workbook):
    assert call(workbook) == call(json.loads(json.dumps(workbook)))
    with pytest.raises(TypeError, match="argument 'opts': 'list' object cannot be converted to 'PyDict'"):
        call(workbook, [])
    with pytest.raises(TypeError, match=r'opts\["output"\]: .int. object is neither a path'):
        call(workbook, {"output": 5})
    # A schema fault after the restart point comes after a wrong option type,
    # and a value that does not convert before both.
    sheet = workbook["sheets"][0]
    for width, opts, code, message in [
        ("x", None, "SchemaViolation", 'invalid type: string "x", expected f64'),
        (b"x", [], "SchemaViolation", "invalid type: bytes, a JSON value has no byte strings"),
    ]:
        faulty = {**workbook, "sheets": [{**sheet, "columns": [{"width": width}]}]}
        assert fails(code, call, faulty, opts) == message
    with pytest.raises(TypeError):
        call({**workbook, "sheets": [{**sheet, "columns": [{"width": "x"}]}]}, [])


@pytest.mark.parametrize(
    "call, args, kwargs",
    [
        (sx.write, (), {}),
        (sx.write, (book(), None, None), {}),
        (sx.write, (), {"opts": None}),
        (sx.write, (book(),), {"workbook": book()}),
        (sx.write, (book(),), {"options": None}),
        (sx.write_full, (), {"input": book()}),
        (sx.write_from_json, (), {"workbook": "{}"}),
        (sx.write_rows, ({}, None), {"opts": None}),
    ],
)
def test_wrong_call_shapes_raise_type_error_naming_the_function(call, args, kwargs):
    with pytest.raises(TypeError) as info:
        call(*args, **kwargs)
    assert call.__name__ in str(info.value)


def test_keyword_arguments_and_signatures():
    assert sx.write(workbook=book(), opts=None) == sx.write(book())
    assert sx.write_full(workbook=book())[0] == sx.write(book())
    assert sx.write_from_json(input=json.dumps(book()), opts={}) == sx.write(book())
    assert sx.write_rows(input={"sheetName": "S"}) == sx.write(book())
    for call, first in [(sx.write, "workbook"), (sx.write_full, "workbook"),
                        (sx.write_from_json, "input"), (sx.write_rows, "input")]:
        assert str(inspect.signature(call)) == f"({first}, opts=None)"


def test_return_types():
    data = sx.write(book())
    assert type(data) is bytes
    full = sx.write_full(book())
    assert type(full) is tuple and full == (data, [])
    assert type(sx.write_from_json(json.dumps(book()))) is bytes
    assert type(sx.write_rows({})) is bytes


def test_lints_are_plain_dicts_with_code_then_message():
    _, found = sx.write_full(with_column({"width": 300}))
    assert found == [{"code": "ClampedColumnWidth", "message": "column width 300 clamped to 255"}]
    assert type(found[0]) is dict and list(found[0]) == ["code", "message"]


def test_error_type():
    cls = sx.SorvoXlsxError
    assert issubclass(cls, Exception)
    assert cls.__module__ == "sorvo_xlsx" and cls.__name__ == "SorvoXlsxError"
    assert cls.__doc__ == "Fatal validate/write fault. Carries `.code` (stable string) and `.message`."
    message = fails("EmptyWorkbook", sx.write, {"sheets": [], "locale": "en-US"})
    assert message == "a workbook needs at least one sheet"


# -- robustness -------------------------------------------------------------------

CODES = {"EmptyWorkbook", "DuplicateSheetName", "InvalidSheetName", "BadCellRef", "BadColor", "InvalidJson",
         "SchemaViolation"}


def test_mutated_json_text_gives_bytes_or_one_error():
    rng = random.Random(20240517)
    base = json.dumps(FULL_OBJECT)
    alphabet = '{}[]:,"\\ 0123456789.eE+-tfnrul#AZaz\x00\x1f\u00e9\U0001F600'
    outcomes = collections.Counter()
    for _ in range(3000):
        text = list(base)
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(text))
            action = rng.randrange(3)
            if action == 0:
                del text[at]
            elif action == 1:
                text.insert(at, rng.choice(alphabet))
            else:
                text[at] = rng.choice(alphabet)
        try:
            data = sx.write_from_json("".join(text))
        except sx.SorvoXlsxError as error:
            assert error.code in CODES and error.message and error.args == (error.message,)
            outcomes[error.code] += 1
        else:
            assert data[:4] == b"PK\x03\x04"
            outcomes["ok"] += 1
    # The mutations reach both the syntax checks and the schema checks.
    assert outcomes["InvalidJson"] and outcomes["SchemaViolation"] and outcomes["ok"]


def test_str_subclass_is_json_text():
    class Text(str):
        pass

    assert sx.write_from_json(Text(json.dumps(book()))) == sx.write(book())
    fails("InvalidJson", sx.write_from_json, Text("{"))
