"""Order of work in a one-shot write: rows are rendered while the workbook is
read, yet the result must not depend on where keys stand, and faults keep
their order (schema, then validation, then rendering in sheet order)."""

import json
import re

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


def _many_rows(n):
    rows = []
    for i in range(n):
        rows.append({"cells": [
            {"type": "string", "value": f"r{i} \u00e9\t\"q\" <&>"},
            {"type": "number", "value": i * 1.25, "format": {"decimals": i % 4}},
            {"type": "date", "value": f"2024-{i % 12 + 1:02d}-{i % 28 + 1:02d}"},
            {"value": i % 2 == 0, "type": "boolean"},
        ], "outlineLevel": i % 3})
        if i % 7 == 0:
            rows.append([[{"type": "currency", "value": -i, "currency": EUR}], None, 18.5, None])
    return rows


def test_rows_read_in_batches_equal_the_value_path():
    # Thousands of rows (several batches of the text reader), escaped text
    # and keys, both row forms.
    workbook = {"sheets": [{"name": "A", "rows": _many_rows(6000)}, {"name": "B", "rows": _many_rows(10)}]}
    expected = sx.write_full(workbook)
    assert sx.write_from_json(json.dumps(workbook)) == expected[0]
    assert sx.write_from_json(json.dumps(workbook, ensure_ascii=False, indent=1)) == expected[0]
    escaped_keys = json.dumps(workbook).replace('"cells"', '"c\\u0065lls"')
    assert sx.write_from_json(escaped_keys) == expected[0]


@pytest.mark.parametrize(
    "odd, plain",
    [
        # integers beyond 64 bits read as floating point
        ('{"type": "number", "value": 18446744073709551616}', '{"type": "number", "value": 1.8446744073709552e19}'),
        # an ignored value nested deeper than a batch parse allows
        ('{"type": "blank", "x": ' + "[" * 127 + "]" * 127 + "}", '{"type": "blank"}'),
    ],
)
def test_rows_beyond_the_batch_reader_read_like_the_others(odd, plain):
    rows = json.dumps(_many_rows(3000))
    text = '{"sheets": [{"name": "A", "rows": [%s, %s]}]}'
    assert sx.write_from_json(text % ('{"cells": [%s]}' % odd, rows[1:-1])) == sx.write_from_json(
        text % ('{"cells": [%s]}' % plain, rows[1:-1]))


def test_fault_in_a_late_batch_is_reported_where_it_stands():
    rows = _many_rows(4000)
    rows[-1]["cells"][0]["value"] = 987654321  # a number where text is expected
    text = json.dumps({"sheets": [{"name": "A", "rows": rows}]}, indent=1)
    message = fails("SchemaViolation", sx.write_from_json, text)
    line = text[:text.index('"value": 987654321')].count("\n") + 1
    assert message.startswith("invalid type: integer `987654321`, expected a string at line %d column " % line)


# Rows texts the three JSON routes could read differently: integers beyond
# 64 bits and number tokens the tape parse refuses, escaped keys, the array
# form of a row, ignored values at and beyond the depth limit, and faults of
# every kind (schema before syntax, syntax the structural pass finds).
ROUTE_CASES = [
    '[{"cells": [{"type": "number", "value": 18446744073709551616}]}]',
    '[{"cells": [{"type": "number", "value": -9223372036854775809}]}]',
    '[{"cells": [{"type": "number", "value": 1e-400}, {"type": "number", "value": -0.0}]}]',
    '[{"cells": [{"type": "number", "value": 4.5e+0000000000000000000000001}]}]',
    '[{"cells": [{"type": "number", "value": 1e400}]}]',
    '[{"cells": [{"type": "number", "value": 01}]}]',
    '[{"cells": [{"type": "number", "value": NaN}]}]',
    '[{"c\\u0065lls": [{"t\\u0079pe": "string", "v\\u0061lue": "\\u00e9\\ud83d\\ude00 <&>"}]}]',
    '[{"cells": [{"value": "type last", "style": {"font": {"bold": true}}, "type": "string"}]}]',
    '[[[{"type": "boolean", "value": true}, {"type": "date", "value": "2024-02-29"}], 2, 18.5, true]]',
    '[[[], 1, null, null, 5]]',
    '[{"cells": [{"type": "blank", "x": ' + "[" * 127 + "]" * 127 + '}]}]',
    '[{"cells": [{"type": "blank", "x": ' + "[" * 200 + "]" * 200 + '}]}]',
    '[{"cells": [{"type": "string", "value": "x", "value": "y"}]}]',
    '[{"cells": [{"type": "currency", "value": 1.5, "currency": {"code": "EUR"}}]}]',
    '[{"cells": [{"type": "date", "value": true}]}]',
    '[{"cells": [{"type": "percent"}]}]',
    '[{"cells": [{"type": "string", "value": "tab\there"}]}]',
    '[{"cells": [{"type": "nope"}]}, {"cells": [{"type": "string", "value": "open]}]',
    '[{"cells": [{"type": "boolean", "value": tru}]}]',
    '[{"cells": []},]',
    '[{"cells": null}, 1]',
    '[{"outlineLevel": 1}]',
    '{}',
    '[]',
]
PADDING_ROW = '{"cells": [{"type": "string", "value": "a row before the one that matters"}]}, '


def _outcome(call):
    try:
        return call()
    except sx.SorvoXlsxError as e:
        return e.code, e.message


def _shift(message, columns):
    return re.sub(r"column (\d+)$", lambda m: "column %d" % (int(m.group(1)) + columns), message)


@pytest.mark.parametrize("rows", ROUTE_CASES)
@pytest.mark.parametrize("padding", [0, 8000])  # 8000 rows: the case lies in a later batch of rows
def test_json_routes_agree(rows, padding):
    # The same rows read by the row batches (a sink takes them as they are
    # read), by the positioned read (a "columns" key after the rows makes the
    # read start again without the sink) and as a chunk (the whole-chunk
    # tape): same bytes, or the same fault at the same place.
    if rows.startswith("[") and padding:
        rows = "[" + PADDING_ROW * padding + rows[1:]
    head = '{"sheets": [{"name": "A", "rows": '
    batches = _outcome(lambda: sx.write_from_json(head + rows + ', "merges": []}]}'))
    positioned = _outcome(lambda: sx.write_from_json(head + rows + ', "columns": []}]}'))
    assert batches == positioned
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "A"})
    chunk = _outcome(lambda: w.write_rows_json(rows))
    if isinstance(batches, bytes):
        assert chunk is None
        assert w.finish()[0] == batches
    else:
        assert chunk == ("SchemaViolation", _shift(batches[1], -len(head)))


@pytest.mark.parametrize("columns_last", [False, True])
@pytest.mark.parametrize("literal", [
    "200000000010000000000000000000000000020020.1523",  # more than 19 digits
    "813e-000000000000000000209",  # an exponent of many digits
    "4.5e+0000000000000000000000001",
    "-3e-00000000000000400059",  # below the smallest double: zero, keeping its sign
])
def test_floats_of_many_digits_keep_their_value(columns_last, literal):
    # Read by the positioned reader (columns; and, with columns after rows,
    # the rows too) as well as from batches: every path gives the float. A
    # height beyond 409 points fails, naming the value that was read.
    def outcome(call, *args):
        try:
            return call(*args)
        except sx.SorvoXlsxError as e:
            return e.code, e.message

    fields = ['"name": "A"', '"columns": [{"width": %s}]' % literal,
              '"rows": [{"height": %s, "cells": [{"type": "number", "value": %s}]}]' % (literal, literal)]
    if columns_last:
        fields.append(fields.pop(1))
    text = '{"sheets": [{%s}]}' % ", ".join(fields)
    value = float(literal)
    expected = outcome(sx.write, {"sheets": [{"name": "A", "columns": [{"width": value}], "rows": [
        {"height": value, "cells": [{"type": "number", "value": value}]}]}]})
    assert outcome(sx.write_from_json, text) == expected
    # A chunk the fast path refuses (an integer beyond 64 bits) is read positionally.
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "A", "columns": [{"width": value}]})
    chunk = ('[{"height": %s, "cells": [{"type": "number", "value": %s}, {"type": "blank", "x": 1%s}]}]'
             % (literal, literal, "0" * 25))
    streamed = outcome(w.write_rows_json, chunk)
    expected = outcome(sx.write, {"sheets": [{"name": "A", "columns": [{"width": value}], "rows": [
        {"height": value, "cells": [{"type": "number", "value": value}, {"type": "blank"}]}]}]})
    if isinstance(expected, bytes):
        assert streamed is None
        assert w.finish()[0] == expected
    else:
        assert streamed == expected


@pytest.mark.parametrize("text", [
    "plain ascii",
    "".join(map(chr, range(256))),  # every Latin-1 character, at every offset of an 8-byte run
    "Chloé Müller ÿ\x80\xa0 " * 7 + "tail",
    "€ and 漢字 beyond Latin-1",
    "\U0001F600 beyond the BMP",
])
def test_json_text_of_any_str_kind_reads_like_the_value(text):
    workbook = {"sheets": [{"name": "Ä", "rows": [{"cells": [{"type": "string", "value": text[:i]}]}
                                                   for i in range(0, len(text) + 1, 7)]}]}
    expected = sx.write(workbook)
    assert sx.write_from_json(json.dumps(workbook, ensure_ascii=False)) == expected
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "Ä"})
    w.write_rows_json(json.dumps(workbook["sheets"][0]["rows"], ensure_ascii=False))
    assert w.finish()[0] == expected


def test_lone_surrogate_in_json_text_is_refused():
    assert fails("InvalidJson", sx.write_from_json, '{"sheets": [{"name": "é\\ud800", "x": "\ud800"}]}') == (
        "input is not valid UTF-8 (lone surrogate)")
