"""Order of work in a one-shot write: rows are rendered while the workbook is
read, yet the result must not depend on where keys stand, and faults keep
their order (schema, then validation, then rendering in sheet order)."""

import json

import pytest

import sorvo_xlsx as sx
from helpers import fails

EUR = {"code": "EUR"}
CELLS = [
    {"type": "currency", "value": 1999, "currency": EUR},
    {"type": "number", "value": 1.5, "format": {"decimals": 2}},
    {"type": "string", "value": "x"},
]


def sheet_with(order, **extra):
    fields = {
        "name": "S",
        "columns": [{"width": 300, "style": {"fill": "#ffeeaa"}}, {"outlineLevel": 9}],
        "rows": [{"cells": CELLS, "outlineLevel": 12}, {"cells": CELLS[:1]}],
        "freeze": {"rows": 20000},
        "merges": ["A1:B1", "A1:B1"],
        **extra,
    }
    return {key: fields[key] for key in order}


ORDERS = [
    ("name", "columns", "rows", "freeze", "merges"),
    ("rows", "name", "columns", "merges", "freeze"),  # columns after rows
    ("merges", "rows", "freeze", "columns", "name"),
]


@pytest.mark.parametrize("order", ORDERS[1:])
@pytest.mark.parametrize("locale_first", [True, False])
def test_key_order_does_not_change_the_package(order, locale_first):
    def book(order, locale_first):
        sheets = [sheet_with(order), sheet_with(ORDERS[0], name="T")]
        return {"locale": "de-DE", "sheets": sheets} if locale_first else {"sheets": sheets, "locale": "de-DE"}

    expected = sx.write_full(book(ORDERS[0], True))
    for workbook in (book(order, locale_first),):
        assert sx.write_full(workbook) == expected
        assert sx.write_full(json.loads(json.dumps(workbook))) == expected
        assert sx.write_from_json(json.dumps(workbook)) == expected[0]


BAD_ROW = {"cells": [{"type": "string", "value": "x", "style": {"fill": "red"}}]}


@pytest.mark.parametrize(
    "sheets, code, message",
    [
        # A render fault early in the text does not hide a schema fault later on.
        ([{"name": "A", "rows": [BAD_ROW]}, {"name": "B", "rows": 5}], "SchemaViolation",
         "invalid type: integer `5`, expected a sequence"),
        # ... nor a validation fault.
        ([{"name": "A", "rows": [BAD_ROW]}, {"name": "a"}], "DuplicateSheetName", 'duplicate sheet name "a"'),
        # Rendering goes sheet by sheet: the first sheet's merges fail before
        # the second sheet's rows.
        ([{"name": "A", "rows": [], "merges": ["A1"]}, {"name": "B", "rows": [BAD_ROW]}], "BadCellRef",
         'invalid merge range "A1"'),
        ([{"name": "A", "rows": [{"cells": []}, BAD_ROW]}, {"name": "B", "merges": ["A1"]}], "BadColor",
         'invalid colour "red"; expected #rrggbb hex'),
    ],
)
def test_faults_keep_their_order(sheets, code, message):
    workbook = {"sheets": sheets}
    assert fails(code, sx.write, workbook) == message
    text_message = fails(code, sx.write_from_json, json.dumps(workbook))
    assert text_message.startswith(message)
