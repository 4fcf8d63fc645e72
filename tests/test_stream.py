"""The streaming writer: WorkbookWriter and create_writer.

Most checks compare a streamed package with the one-shot write of the same
sheets: the two paths share every renderer, so their bytes must agree.
"""

import contextlib
import io
import itertools
import json
import re
import subprocess
import sys
import textwrap
import threading
import zipfile
from collections.abc import Mapping

import pytest

import sorvo_xlsx as sx
from sorvo_xlsx import SorvoXlsxError, WorkbookWriter, create_writer


def S(value, **extra):
    return {"type": "string", "value": value, **extra}


def N(value, **extra):
    return {"type": "number", "value": value, **extra}


def row(*cells, **extra):
    return {"cells": list(cells), **extra}


BAD_FILL = {"fill": "#12345"}


def oneshot(sheets, locale=None, opts=None):
    workbook = {"sheets": sheets}
    if locale is not None:
        workbook["locale"] = locale
    return sx.write_full(workbook, opts)


def part(package, name):
    return zipfile.ZipFile(io.BytesIO(package)).read(name).decode()


def sheet_xml(package, n=1):
    return part(package, f"xl/worksheets/sheet{n}.xml")


def lint_set(lints):
    return sorted((lint["code"], lint["message"]) for lint in lints)


@contextlib.contextmanager
def raises_sorvo(code, message=None):
    """A SorvoXlsxError with `code` and, when given, exactly `message`."""
    with pytest.raises(SorvoXlsxError) as info:
        yield info
    assert info.value.code == code, info.value.message
    if message is not None:
        assert info.value.message == message
        assert str(info.value) == message


# A sheet exercising every renderer: styled and clamped columns, collapsed
# outline, clamped freeze, duplicate merge, every cell variant, total row,
# heights, row outline levels (one clamped), escaping and non-ASCII text.
RICH_SHEET = {
    "name": "Report «Q1»",
    "columns": [
        {"key": "a", "width": 300, "style": {"fill": "#DDEEFF"}},
        {"width": 12.5, "outlineLevel": 9},
        {"hidden": True, "style": {"font": {"italic": True, "color": "#112233"}}},
        {},
    ],
    "freeze": {"rows": 20000, "cols": 1},
    "outline": {"columnsCollapsed": True},
    "merges": ["A1:B1", "C1:D1", "A1:B1"],
}
RICH_ROWS = [
    row(S("Name <&>\"'"), S("Amount"), S("tab\there\nnew\x01line"), S("ünï€ode ☃ 𝄞"), height=20.5),
    row(
        S("a"),
        N(1234.5, format={"decimals": 2, "negative": "red"}),
        {"type": "currency", "value": 1999, "currency": {"code": "EUR"}},
        {"type": "percent", "value": 0.25, "decimals": 1},
        outlineLevel=1,
    ),
    row(
        {"type": "date", "value": "2023-03-15T12:00", "format": {"kind": "datetime"}},
        {"type": "date", "value": 45000, "format": {"raw": "yyyy-mm-dd"}},
        {"type": "date", "value": "15/03/2023"},
        {"type": "boolean", "value": False},
        {"type": "blank", "style": {"border": {"bottom": {"style": "double", "color": "#FF0000"}}}},
        outlineLevel=9,
    ),
    row(N(3), N(0.1 + 0.2, format={}), N(-2.0), N(1e16), {"type": "blank"}),
    row(
        S("Total"),
        {"type": "currency", "value": -150, "currency": {"code": "USD", "decimals": 0, "negative": "parens"}},
        S("not bold", style={"font": {"bold": False}}),
        N(7, style={"align": {"horizontal": "center", "vertical": "middle", "wrap": True}}),
        isTotal=True,
    ),
    row(),
]


def _feed_rows(w, rows):
    for r in rows:
        w.write_row(r)


def _feed_json(w, rows):
    w.write_rows_json(json.dumps(rows))


def _feed_json_pairs(w, rows):
    # Raw UTF-8 and indentation in some chunks, \u escapes in others.
    for i in range(0, len(rows), 2):
        w.write_rows_json(json.dumps(rows[i : i + 2], ensure_ascii=bool(i % 4), indent=i % 3 or None))


def _feed_mixed(w, rows):
    w.write_row(rows[0])
    w.write_rows_json(json.dumps(rows[1:3]))
    for r in rows[3:]:
        w.write_rows_json(json.dumps([r]))


@pytest.mark.parametrize("feed", [_feed_rows, _feed_json, _feed_json_pairs, _feed_mixed])
def test_streamed_sheet_equals_oneshot(feed):
    w = WorkbookWriter()
    w.start_sheet(RICH_SHEET)
    feed(w, RICH_ROWS)
    data, lints = w.finish()
    expected, expected_lints = oneshot([dict(RICH_SHEET, rows=RICH_ROWS)])
    assert data == expected
    assert lints and lint_set(lints) == lint_set(expected_lints)


def test_lints_follow_the_order_rows_arrive():
    # Per sheet: row lints as rows arrive, then the head's (freeze, columns),
    # then dropped merges; sheets in closing order.
    w = WorkbookWriter()
    w.start_sheet(RICH_SHEET)
    _feed_rows(w, RICH_ROWS)
    w.start_sheet({"name": "B", "columns": [{"width": -2.5}], "merges": ["A1:A2", "A1:A2"]})
    w.write_row(row(outlineLevel=8))
    _, lints = w.finish()
    assert [(lint["code"], lint["message"]) for lint in lints] == [
        ("ClampedOutlineLevel", "outline level 9 clamped to 7"),
        ("ClampedFreeze", "freeze split 20000 clamped to 16384"),
        ("ClampedColumnWidth", "column width 300 clamped to 255"),
        ("ClampedOutlineLevel", "outline level 9 clamped to 7"),
        ("DroppedDuplicateMerge", "duplicate merge A1:B1 dropped"),
        ("ClampedOutlineLevel", "outline level 8 clamped to 7"),
        ("ClampedColumnWidth", "column width -2.5 clamped to 0"),
        ("DroppedDuplicateMerge", "duplicate merge A1:A2 dropped"),
    ]
    assert all(list(lint) == ["code", "message"] for lint in lints)


# Two sheets sharing styles; currency placement shows the locale.
LOCALE_SHEETS = [
    {
        "name": "Eins",
        "rows": [row({"type": "currency", "value": 1999, "currency": {"code": "EUR"}}, S("x", style={"fill": "#00FF00"}))],
    },
    {
        "name": "Zwei",
        "freeze": {"rows": 1},
        "rows": [row(S("y", style={"fill": "#00FF00"}), {"type": "currency", "value": 5, "currency": {"code": "EUR"}})],
    },
]
META = {"meta": {"title": "Quarterly", "author": "Ann & Bob", "subject": "Sales", "company": "ACME <UK>"}}


@pytest.mark.parametrize(
    "make, locale",
    [
        (lambda: WorkbookWriter("de-DE", META), "de-DE"),
        (lambda: WorkbookWriter(locale="de-DE", opts=META), "de-DE"),
        (lambda: create_writer(dict(META, locale="de-DE")), "de-DE"),
        (lambda: create_writer(opts=dict(META, locale="de-DE")), "de-DE"),
        # A "locale" key in the constructor's opts is ignored.
        (lambda: WorkbookWriter(opts=dict(META, locale="de-DE")), None),
        (lambda: WorkbookWriter(None, META), None),
        (lambda: create_writer(META), None),
    ],
)
def test_locale_and_meta_match_oneshot(make, locale):
    w = make()
    for sheet in LOCALE_SHEETS:
        w.start_sheet(sheet)  # rows given here are ignored...
        _feed_rows(w, sheet["rows"])  # ...and streamed instead
    data, _ = w.finish()
    assert data == oneshot(LOCALE_SHEETS, locale=locale, opts=META)[0]
    assert ("#,##0.00&quot;€&quot;" in part(data, "xl/styles.xml")) == (locale == "de-DE")


NO_SHEET = ("SchemaViolation", "no sheet is open; call start_sheet first")


def _rows_without_a_sheet(w):
    # Rows with no open sheet are refused, never dropped unseen; an empty batch too.
    for write in (lambda: w.write_row(row(S("lost"))),
                  lambda: w.write_rows_json(json.dumps([row(S("lost"))])),
                  lambda: w.write_rows_json("[]"),
                  lambda: w.write_table([{"type": "string"}], [("lost",)]),
                  lambda: w.write_table([{"type": "string"}], Untouched())):
        with raises_sorvo(*NO_SHEET):
            write()
    assert not Untouched.used


class Untouched:
    """A rows iterable that records any use."""

    used = False

    def __iter__(self):
        Untouched.used = True
        return iter([])


def test_lifecycle_refuses_rows_without_a_sheet_and_closes_as_documented():
    w = WorkbookWriter()
    _rows_without_a_sheet(w)  # no sheet open yet
    assert w.end_sheet() is None  # nothing open: harmless
    w.start_sheet({"name": "A", "rows": [row(S("given with the sheet"))]})
    w.write_row(row(S("a1")))
    w.start_sheet({"name": "B", "rows": [row(S("ignored"))]})  # closes A first
    w.end_sheet()
    w.end_sheet()
    _rows_without_a_sheet(w)  # B is closed
    w.start_sheet({"name": "C"})
    w.write_table([{"type": "string"}], [("c1",)])
    data, lints = w.finish()  # closes C itself
    expected = oneshot([{"name": "A", "rows": [row(S("a1"))]}, {"name": "B"}, {"name": "C", "rows": [row(S("c1"))]}])
    assert (data, lints) == expected
    assert "lost" not in data.decode("latin-1") and "ignored" not in data.decode("latin-1")
    assert '<dimension ref="A1"/>' in sheet_xml(data, 2)


def _finish_raising(w, code, message):
    with raises_sorvo(code, message):
        w.finish()


FINISHED = ("SchemaViolation", "writer already finished")


def _finished_fresh():
    w = WorkbookWriter()
    _finish_raising(w, "EmptyWorkbook", "a workbook needs at least one sheet")
    return w


def _finished_after_lost_sheet():
    w = WorkbookWriter()
    w.start_sheet({"name": "A", "merges": ["A1"]})
    with raises_sorvo("BadCellRef", 'invalid merge range "A1"'):
        w.end_sheet()
    _finish_raising(w, "EmptyWorkbook", "a workbook needs at least one sheet")
    return w


def _finished_with_bad_open_sheet():
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    w.end_sheet()
    w.start_sheet({"name": "B", "merges": ["B2:"]})
    _finish_raising(w, "BadCellRef", 'invalid merge range "B2:"')
    return w


def _finished_ok():
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    data, lints = w.finish()
    assert data[:2] == b"PK" and lints == []
    return w


@pytest.mark.parametrize("make", [_finished_fresh, _finished_after_lost_sheet, _finished_with_bad_open_sheet, _finished_ok])
def test_finish_consumes_the_writer_whatever_the_outcome(make):
    w = make()
    for call in [
        w.finish,
        w.end_sheet,
        lambda: w.start_sheet({"name": "X"}),
        lambda: w.write_row(row(S("x"))),
        lambda: w.write_rows_json("[]"),
        lambda: w.write_table([{"type": "string"}], 5),  # rows are not looked at
    ]:
        with raises_sorvo(*FINISHED):
            call()


@pytest.mark.parametrize(
    "call, error",
    [
        # The argument's own fault comes before "writer already finished".
        (lambda w: w.write_row({}), ("SchemaViolation", "missing field `cells`")),
        (lambda w: w.start_sheet({"rows": []}), ("SchemaViolation", "missing field `name`")),
        (lambda w: w.write_rows_json("[{}]"), ("SchemaViolation", None)),
        (lambda w: w.write_table([{"type": "text"}], []), ("SchemaViolation", 'unknown column type "text"')),
        (lambda w: w.write_table([{}], []), ("SchemaViolation", "column spec needs a 'type'")),
        (lambda w: w.write_rows_json(b"[]"), TypeError),
        (lambda w: w.write_row(), TypeError),
    ],
)
def test_finished_writer_reports_argument_faults_first(call, error):
    w = _finished_ok()
    if isinstance(error, tuple):
        with raises_sorvo(*error):
            call(w)
    else:
        with pytest.raises(error):
            call(w)


@pytest.mark.parametrize(
    "earlier, name, code, message",
    [
        ([], "", "InvalidSheetName", "sheet name must not be empty"),
        ([], "x" * 32, "InvalidSheetName", f'sheet name "{"x" * 32}" exceeds 31 characters'),
        ([], "a/" + "b" * 38, "InvalidSheetName", f'sheet name "a/{"b" * 38}" exceeds 31 characters'),
        *[
            ([], f"a{c}b", "InvalidSheetName", f'sheet name "a{q}b" contains a forbidden character (: \\ / ? * [ ])')
            for c, q in zip(":\\/?*[]", [":", "\\\\", "/", "?", "*", "[", "]"])
        ],
        ([], 'a"b\t\x07:', "InvalidSheetName", 'sheet name "a\\"b\\t\\u{7}:" contains a forbidden character (: \\ / ? * [ ])'),
        (["Data"], "DATA", "DuplicateSheetName", 'duplicate sheet name "DATA"'),
        (["Ünïcode"], "üNÏCODE", "DuplicateSheetName", 'duplicate sheet name "üNÏCODE"'),
        (["Σας"], "ΣΑΣ", "DuplicateSheetName", 'duplicate sheet name "ΣΑΣ"'),
        (["a", "b"], "A", "DuplicateSheetName", 'duplicate sheet name "A"'),
        ([], 'a"b\tc', None, None),
        ([], "x" * 31, None, None),
        ([], "𝄞" * 31, None, None),
        ([], "'", "InvalidSheetName", 'sheet name "\'" must not begin or end with an apostrophe'),
        ([], "it's", None, None),
        (["Straße"], "STRASSE", None, None),
        (["Data"], "Data ", None, None),
    ],
)
def test_start_sheet_applies_the_sheet_name_rules(earlier, name, code, message):
    w = WorkbookWriter()
    for n in earlier:
        w.start_sheet({"name": n})
    if code is None:
        w.start_sheet({"name": name})
        names = earlier + [name]
    else:
        with raises_sorvo(code, message):
            w.start_sheet({"name": name})
        names = earlier
    if names:
        data, _ = w.finish()
        assert data == oneshot([{"name": n} for n in names])[0]


# Failures between good rows: each leaves the writer as it was (the open
# sheet stays open, its row numbering continues) and the package holds only
# the successful rows. `kept` lists rows that the failing call did write.
def _bad_rows_before_fault():
    yield ("t1",)
    raise KeyError("from the iterator")


GOOD_A, GOOD_B = row(S("a"), N(1)), row(S("b"), N(2))
PLAIN_PREFIX = [S("1"), N(2), {"type": "boolean", "value": True}, {"type": "blank"}]
FAULTS = [
    ("row without cells", lambda w: w.write_row({}), ("SchemaViolation", "missing field `cells`"), []),
    (
        "unknown row field",
        lambda w: w.write_row({"cells": [], "colour": 1}),
        ("SchemaViolation", "unknown field `colour`, expected one of `cells`, `outlineLevel`, `height`, `isTotal`"),
        [],
    ),
    ("row not convertible", lambda w: w.write_row(object()), ("SchemaViolation", None), []),
    (
        "bad colour in fifth cell",
        lambda w: w.write_row(row(*PLAIN_PREFIX, S("x", style=BAD_FILL), outlineLevel=9)),
        ("BadColor", 'invalid colour "#12345"; expected #rrggbb hex'),
        [],
    ),
    (
        "bad colour in a border",
        lambda w: w.write_row(row(N(5), {"type": "blank", "style": {"border": {"top": {"style": "thin", "color": "red"}}}})),
        ("BadColor", 'invalid colour "red"; expected #rrggbb hex'),
        [],
    ),
    (
        "cell beyond column XFD",
        lambda w: w.write_row(row(*[{"type": "blank"}] * 16385)),
        ("SchemaViolation", "cell XFE2 exceeds the sheet limit of 16384 columns (A to XFD)"),
        [],
    ),
    (
        "format decimals above 30",
        lambda w: w.write_row(row(N(1), N(1, format={"decimals": 31}))),
        ("SchemaViolation", None),
        [],
    ),
    ("malformed chunk", lambda w: w.write_rows_json('[{"cells": []}, {"cells": ['), ("SchemaViolation", None), []),
    (
        "schema fault in the last row of a chunk",
        lambda w: w.write_rows_json(json.dumps([GOOD_A, GOOD_A, {"cells": [{"type": "nope"}]}])),
        ("SchemaViolation", None),
        [],
    ),
    (
        "chunk failing in its third row",
        lambda w: w.write_rows_json(json.dumps([row(S("c1")), row(S("c2")), row(S("x", style=BAD_FILL)), row(S("c4"))])),
        ("BadColor", 'invalid colour "#12345"; expected #rrggbb hex'),
        [row(S("c1")), row(S("c2"))],
    ),
    ("chunk not a str", lambda w: w.write_rows_json([GOOD_A]), TypeError, []),
    (
        "table row of the wrong type",
        lambda w: w.write_table([{"type": "string"}, {"type": "number"}], [("t1", 1), ("t2", "x"), ("t3", 3)]),
        TypeError,
        [row(S("t1"), N(1))],
    ),
    (
        "table row too short",
        lambda w: w.write_table([{"type": "string"}], [("t1",), ()]),
        ("SchemaViolation", "rows[1] has 0 values for 1 column"),
        [row(S("t1"))],
    ),
    ("table iterator raising", lambda w: w.write_table([{"type": "string"}], _bad_rows_before_fault()), KeyError, [row(S("t1"))]),
    (
        "table row with a bad percent format",
        lambda w: w.write_table([{"type": "percent", "decimals": 40}], [(0.5,)]),
        ("SchemaViolation", None),
        [],
    ),
    ("unknown column type", lambda w: w.write_table([{"type": "nope"}], [("t1",)]), ("SchemaViolation", 'unknown column type "nope"'), []),
    ("row too tall", lambda w: w.write_row(row(S("x"), height=410)),
     ("SchemaViolation", "height 410 of row 2 is outside 0 to 409 points"), []),
    ("font too large", lambda w: w.write_row(row(S("x", style={"font": {"size": 500}}))),
     ("SchemaViolation", "font size 500 is outside 1 to 409 points"), []),
    ("sheet name ending in an apostrophe", lambda w: w.start_sheet({"name": "Other'"}),
     ("InvalidSheetName", 'sheet name "Other\'" must not begin or end with an apostrophe'), []),
    ("empty sheet name", lambda w: w.start_sheet({"name": ""}), ("InvalidSheetName", "sheet name must not be empty"), []),
    ("open sheet's name", lambda w: w.start_sheet({"name": "DATA"}), ("DuplicateSheetName", 'duplicate sheet name "DATA"'), []),
    ("sheet schema fault", lambda w: w.start_sheet({"name": "Other", "freeze": 3}), ("SchemaViolation", None), []),
    ("sheet without name", lambda w: w.start_sheet({}), ("SchemaViolation", "missing field `name`"), []),
    ("too many arguments", lambda w: w.write_row(GOOD_A, GOOD_B), TypeError, []),
]


@pytest.mark.parametrize("action, error, kept", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_failure_leaves_the_writer_usable(action, error, kept):
    sheet = {"name": "Data", "columns": [{"style": {"font": {"italic": True}}}]}
    w = WorkbookWriter()
    w.start_sheet(sheet)
    w.write_row(GOOD_A)
    if isinstance(error, tuple):
        with raises_sorvo(*error):
            action(w)
    else:
        with pytest.raises(error):
            action(w)
    w.write_row(GOOD_B)
    w.start_sheet({"name": "Next"})
    w.write_row(GOOD_A)
    data, lints = w.finish()
    expected = oneshot([dict(sheet, rows=[GOOD_A, *kept, GOOD_B]), {"name": "Next", "rows": [GOOD_A]}])
    assert sheet_xml(data) == sheet_xml(expected[0])
    assert (data, lints) == expected


def test_failed_row_leaves_no_style_behind():
    # The bold first cell registers a font and a cell format before the bad
    # colour of the second cell fails the row: neither may reach the package.
    w = WorkbookWriter()
    w.start_sheet({"name": "S"})
    bold = {"type": "number", "value": 1, "format": {"decimals": 3}, "style": {"font": {"bold": True}}}
    with raises_sorvo("BadColor", 'invalid colour "red"; expected #rrggbb hex'):
        w.write_row({"cells": [bold, {"type": "string", "value": "x", "style": {"fill": "red"}}]})
    good = {"cells": [{"type": "number", "value": 2, "format": {"decimals": 1}}]}
    w.write_row(good)
    data, _ = w.finish()
    expected, _ = oneshot([{"name": "S", "rows": [good]}])
    assert data == expected


def test_failing_end_sheet_loses_only_that_sheet():
    w = WorkbookWriter()
    w.start_sheet({"name": "Lost", "freeze": {"cols": 99999}, "merges": ["A1:B2", "A1:B2", "A1-B2"]})
    w.write_row(row(S("gone"), outlineLevel=12))
    with raises_sorvo("BadCellRef", 'invalid merge range "A1-B2"'):
        w.end_sheet()
    with raises_sorvo(*NO_SHEET):
        w.write_row(row(S("gone")))  # no sheet open any more
    w.start_sheet({"name": "Lost"})  # the lost sheet's name is free
    w.write_row(row(S("kept")))
    w.start_sheet({"name": "Bad", "merges": ["a1:b2"]})
    with raises_sorvo("BadCellRef", 'invalid merge range "a1:b2"'):
        w.start_sheet({"name": "Never"})  # closing Bad fails: Never is not opened
    with raises_sorvo(*NO_SHEET):
        w.write_row(row(S("gone")))
    w.start_sheet({"name": "Never"})
    data, lints = w.finish()
    expected, _ = oneshot([{"name": "Lost", "rows": [row(S("kept"))]}, {"name": "Never"}])
    assert data == expected
    # The lost sheet's lints stay, in the order they arose.
    assert lints == [
        {"code": "ClampedOutlineLevel", "message": "outline level 12 clamped to 7"},
        {"code": "ClampedFreeze", "message": "freeze split 99999 clamped to 16383"},
        {"code": "DroppedDuplicateMerge", "message": "duplicate merge A1:B2 dropped"},
    ]


@pytest.mark.parametrize("opts", [{}, {"compression": "fast"}, {"compression": "small"},
                                  {"compression": "none", "output": True}, {"compression": "fast", "output": True}],
                         ids=["stored", "fast", "small", "stored to a file", "fast to a file"])
def test_large_sheet_with_failed_rows_between_good_ones_equals_oneshot(opts, tmp_path):
    # Several megabytes of row text, with a failing row tried before every
    # good row, so failures also fall where the sheet text grows a new block
    # (and, with an output, where blocks go to the spool file).
    column_types = [{"type": "string"}, {"type": "number"}, {"type": "currency", "currency": {"code": "EUR"}}]
    bad = row(S("x"), S("y", style=BAD_FILL))
    target = tmp_path / "big.xlsx"
    w = WorkbookWriter(opts=dict(opts, output=target) if "output" in opts else opts)
    w.start_sheet({"name": "Big"})
    values = [(f"name {i} <&>", i * 1.5, i) for i in range(60000)]
    for v in values:
        with raises_sorvo("BadColor"):
            w.write_row(bad)
        w.write_table(column_types, [v])
    w.write_table(column_types, values)  # and once more in a single call
    data, _ = w.finish()
    if "output" in opts:
        assert data is None
        data = target.read_bytes()
    assert len(data) > (12_000_000 if opts.get("compression", "none") == "none" else 1_000_000)
    cells = [
        row(S(s), N(x), {"type": "currency", "value": c, "currency": {"code": "EUR"}}) for s, x, c in values
    ]
    assert data == oneshot([{"name": "Big", "rows": cells * 2}], opts={"compression": opts.get("compression", "none")})[0]


@pytest.mark.parametrize(
    "fill",
    [
        lambda w: w.write_table([], itertools.repeat((), 1048575)),
        lambda w: w.write_rows_json(json.dumps([row()] * 1048575)),
    ],
    ids=["table", "chunk"],
)
def test_rows_beyond_the_sheet_limit_fail_and_the_writer_goes_on(fill):
    limit = ("SchemaViolation", "row 1048577 exceeds the sheet limit of 1048576 rows")
    w = WorkbookWriter()
    w.start_sheet({"name": "Big"})
    fill(w)
    with raises_sorvo(*limit):  # the chunk's first row is the last that fits
        w.write_rows_json(json.dumps([row(N(1)), row(N(2)), row(N(3))]))
    for call in [
        lambda: w.write_row(row(S("x"))),
        lambda: w.write_table([{"type": "string"}], [("x",)]),
        lambda: w.write_rows_json(json.dumps([row(S("x"))])),
    ]:
        with raises_sorvo(*limit):
            call()
    w.start_sheet({"name": "Small"})
    w.write_row(row(S("fresh")))
    data, _ = w.finish()
    big = sheet_xml(data, 1)
    assert '<dimension ref="A1:A1048576"/>' in big
    assert big.endswith('<row r="1048576"><c r="A1048576"><v>1</v></c></row></sheetData></worksheet>')
    assert big.count("<row ") == 1048576
    assert "<v>2</v>" not in big and "inlineStr" not in big
    assert '<c r="A1" t="inlineStr"><is><t xml:space="preserve">fresh</t></is></c>' in sheet_xml(data, 2)


@pytest.mark.parametrize(
    "chunk, message",
    [
        ("", r"EOF while parsing .*"),
        (" \n ", r".*"),
        ("{}", r"invalid type: map, .*"),
        ("null", r"invalid type: null, .*"),
        ("[", r".*"),
        ('[{"cells": []}', r".*"),
        ('[{"cells": []},]', r".*"),
        ('[{"cells": []}] x', r".*"),
        ('[{"cells": []}]\x00', r".*"),
        ("[1]", r"invalid type: integer `1`, expected struct Row"),
        ('[{"cells": [{"type": "nope"}]}]', r"unknown variant `nope`, expected one of `string`, .*"),
        ('[{"cells": [{"value": 1}]}]', r"missing field `type`"),
        ('[{"cells": [null]}]', r"invalid type: null, .*"),
        ('[{"cells": [], "cells": []}]', r"duplicate field `cells`"),
        ('[{"cells": []},\n {"cels": []}]', r"unknown field `cels`, .*"),
        ('[{"cells": [{"type": "currency", "value": 19.99, "currency": {"code": "EUR"}}]}]', r"invalid type: .*"),
        ('[{"cells": [], "outlineLevel": -1}]', r".*"),
        ('[{"cells": [], "outlineLevel": 4294967296}]', r".*"),
        ('[{"cells": [{"type": "date", "value": true}]}]', r"data did not match any variant of untagged enum DateValue"),
        ("[[[]]]", r"invalid length 1, expected struct Row with 4 elements"),
        ('[["x", null, null, null]]', r"invalid type: string \"x\", expected .*"),
        ('[{"cells": [{"type": "number", "value": 1e999}]}]', r".*"),
        ("[" * 5000 + "]" * 5000, r".*"),
    ],
)
def test_bad_json_chunk_is_a_schema_violation_with_position(chunk, message):
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    w.write_row(GOOD_A)
    with pytest.raises(SorvoXlsxError) as info:
        w.write_rows_json(chunk)
    assert info.value.code == "SchemaViolation"
    assert re.fullmatch(message + r" at line \d+ column \d+", info.value.message), info.value.message
    assert w.finish() == oneshot([{"name": "A", "rows": [GOOD_A]}])


def test_chunk_fault_position_counts_lines():
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    with raises_sorvo("SchemaViolation", None) as info:
        w.write_rows_json('[\n  {"cells": []},\n  {"cells": [{"type": "nope"}]}\n]')
    assert re.search(r" at line 3 column \d+$", info.value.message)


@pytest.mark.parametrize(
    "chunk",
    [
        "[]",
        " \n\t[ ]\r\n ",
        '[{"cells": [{"type": "string", "value": "\\u00e9\\n\\"\\\\\\/\\ud834\\udd1e"}]}]',
        '[{"c\\u0065lls": [{"type": "string", "v\\u0061lue": "k"}], "outlin\\u0065Level": 2}]',
        '[{"cells": [{"typ\\u0065": "string", "value": "escaped type key"}]}]',
        '[{"cells": [{"value": "type last", "extra": [1, {"x": null}], "type": "string"}]}]',
        '[[[{"type": "number", "value": 1}], null, 2.5, true]]',
    ],
)
def test_json_chunks_read_like_the_schema(chunk):
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    w.write_rows_json(chunk)
    assert w.finish() == oneshot([{"name": "A", "rows": json.loads(chunk)}])


@pytest.mark.parametrize(
    "cells",
    [
        # integers beyond 64 bits read as floating point
        '{"type": "number", "value": 18446744073709551616}, {"type": "number", "value": -9223372036854775809}',
        # an ignored value nested deeper than the whole-chunk parse allows
        '{"type": "blank", "x": ' + "[" * 127 + "]" * 127 + "}",
    ],
)
def test_chunks_beyond_the_fast_path_read_like_the_workbook_text(cells):
    chunk = '[{"cells": [%s]}, {"cells": [{"type": "string", "value": "after"}]}]' % cells
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    w.write_rows_json(chunk)
    assert w.finish() == (sx.write_from_json('{"sheets": [{"name": "A", "rows": %s}]}' % chunk), [])


def test_chunk_parser_does_not_read_past_a_shorter_chunk():
    # A long chunk then truncated shorter ones: the parser keeps its buffer
    # between chunks, and must not see the earlier chunk's tail.
    long_chunk = json.dumps([row(S("one")), row(S("two")), row(S("three"))])
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    w.write_rows_json(long_chunk)
    for cut in [len(long_chunk) - 1, long_chunk.index("two") + 5, 1]:
        with raises_sorvo("SchemaViolation", None):
            w.write_rows_json(long_chunk[:cut])
    w.write_rows_json("[]")
    w.write_rows_json(json.dumps([row(S("four"))]))
    assert w.finish() == oneshot([{"name": "A", "rows": json.loads(long_chunk) + [row(S("four"))]}])


def test_chunk_with_lone_surrogate_is_refused():
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    with raises_sorvo("SchemaViolation", None):
        w.write_rows_json('[{"cells": [{"type": "string", "value": "\ud800"}]}]')
    w.write_row(GOOD_A)
    assert w.finish() == oneshot([{"name": "A", "rows": [GOOD_A]}])


# Exclusive use: a callback run during a call that calls back into the same
# writer gets RuntimeError "Already borrowed" and changes nothing.
class _Reentry:
    def __init__(self, w, inner):
        self.w, self.inner, self.errors = w, inner, []

    def __call__(self):
        try:
            self.inner(self.w)
        except RuntimeError as err:
            self.errors.append(str(err))


class _Row:
    """A table row fetched by index whose __getitem__ runs a callback."""

    def __init__(self, values, hook):
        self.values, self.hook = values, hook

    def __getitem__(self, i):
        self.hook()
        return self.values[i]


class _Float:
    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __float__(self):
        self.hook()
        return self.value


class _Map(Mapping):
    def __init__(self, data, hook):
        self.data, self.hook = data, hook

    def __getitem__(self, key):
        self.hook()
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)


def _iterating(rows, hook):
    for r in rows:
        hook()
        yield r


T_ROW = row(S("t"))
DATA_ROWS = [{"name": "Data", "rows": [GOOD_A, T_ROW]}]
REENTRY = [
    (
        "iterator finishes",
        lambda w, h: w.write_table([{"type": "string"}], _iterating([("t",)], h)),
        lambda w: w.finish(),
        DATA_ROWS,
    ),
    (
        "row index writes",
        lambda w, h: w.write_table([{"type": "string"}], [_Row(("t",), h)]),
        lambda w: w.write_row(GOOD_B),
        DATA_ROWS,
    ),
    (
        "scalar ends sheet",
        lambda w, h: w.write_table([{"type": "number"}], [(_Float(1.5, h),)]),
        lambda w: w.end_sheet(),
        [{"name": "Data", "rows": [GOOD_A, row(N(1.5))]}],
    ),
    (
        "column type starts sheet",
        lambda w, h: w.write_table([_Map({"type": "string"}, h)], [("t",)]),
        lambda w: w.start_sheet({"name": "Z"}),
        DATA_ROWS,
    ),
    (
        "column type iterator",
        lambda w, h: w.write_table(_iterating([{"type": "string"}], h), [("t",)]),
        lambda w: w.write_rows_json(json.dumps([GOOD_B])),
        DATA_ROWS,
    ),
    (
        "row mapping",
        lambda w, h: w.write_row(_Map({"cells": [S("t")]}, h)),
        lambda w: w.write_table([{"type": "string"}], [("b",)]),
        DATA_ROWS,
    ),
    (
        "sheet mapping",
        lambda w, h: w.start_sheet(_Map({"name": "Second"}, h)),
        lambda w: w.write_row(GOOD_B),
        [{"name": "Data", "rows": [GOOD_A]}, {"name": "Second"}],
    ),
]


@pytest.mark.parametrize("outer, inner, expected", [r[1:] for r in REENTRY], ids=[r[0] for r in REENTRY])
def test_reentrant_call_is_refused_and_changes_nothing(outer, inner, expected):
    w = WorkbookWriter()
    w.start_sheet({"name": "Data"})
    w.write_row(GOOD_A)
    hook = _Reentry(w, inner)
    outer(w, hook)
    assert hook.errors and set(hook.errors) == {"Already borrowed"}
    assert w.finish() == oneshot(expected)


def test_reentrant_error_propagates_unchanged_and_releases_the_writer():
    w = WorkbookWriter()
    w.start_sheet({"name": "Data"})

    def hook():
        w.finish()  # raises RuntimeError: the writer is busy

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        w.write_table([{"type": "string"}], [("kept",), _Row(("lost",), hook), ("never",)])
    w.write_row(GOOD_B)
    assert w.finish() == oneshot([{"name": "Data", "rows": [row(S("kept")), GOOD_B]}])


def test_call_from_another_thread_during_a_call_is_refused():
    w = WorkbookWriter()
    w.start_sheet({"name": "Data"})
    seen = []

    def other_thread():
        try:
            w.end_sheet()
        except RuntimeError as err:
            seen.append(str(err))

    def rows():
        yield ("a",)
        t = threading.Thread(target=other_thread)
        t.start()
        t.join()  # releases the interpreter lock while the writer is busy
        yield ("b",)

    w.write_table([{"type": "string"}], rows())
    assert seen == ["Already borrowed"]
    w.write_row(GOOD_B)  # the sheet is still open
    assert w.finish() == oneshot([{"name": "Data", "rows": [row(S("a")), row(S("b")), GOOD_B]}])


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: WorkbookWriter(5), "argument 'locale': "),
        (lambda: WorkbookWriter(locale=b"en-US"), "argument 'locale': "),
        (lambda: WorkbookWriter(opts=[]), "argument 'opts': "),
        (lambda: WorkbookWriter(None, {"meta": None}), ""),
        (lambda: WorkbookWriter(None, {"meta": {"title": 1}}), ""),
        (lambda: WorkbookWriter(None, {"password": None}), ""),
        (lambda: WorkbookWriter(None, None, None), ""),
        (lambda: WorkbookWriter(colour="red"), ""),
        (lambda: create_writer([]), "argument 'opts': "),
        (lambda: create_writer({"locale": 5}), ""),
        (lambda: create_writer({"locale": None}), ""),
        (lambda: create_writer({"meta": []}), ""),
        (lambda: create_writer({}, {}), ""),
        (lambda: create_writer(locale="de-DE"), ""),
    ],
)
def test_constructor_argument_faults_are_type_errors(make, message):
    with pytest.raises(TypeError) as info:
        make()
    assert str(info.value).startswith(message)


def test_methods_take_keywords_and_refuse_bad_call_shapes():
    w = WorkbookWriter()
    w.start_sheet(sheet={"name": "A"})
    w.write_row(row=GOOD_A)
    w.write_rows_json(rows_json=json.dumps([GOOD_B]))
    w.write_table(columns=[{"type": "string"}], rows=[("c",)])
    for bad in [
        lambda: w.start_sheet(),
        lambda: w.write_row(GOOD_A, rows=1),
        lambda: w.write_table([{"type": "string"}]),
        lambda: w.write_table(columns=[], rows=[], extra=1),
        lambda: w.end_sheet(1),
        lambda: w.finish(None),
    ]:
        with pytest.raises(TypeError):
            bad()
    w.end_sheet()
    assert w.finish() == oneshot([{"name": "A", "rows": [GOOD_A, GOOD_B, row(S("c"))]}])


def test_text_signatures():
    assert WorkbookWriter.__text_signature__ == "(locale=None, opts=None)"
    assert create_writer.__text_signature__ == "(opts=None)"
    assert WorkbookWriter.__module__ == "sorvo_xlsx" and WorkbookWriter.__name__ == "WorkbookWriter"
    for name, params in [
        ("start_sheet", "sheet"),
        ("write_row", "row"),
        ("write_rows_json", "rows_json"),
        ("write_table", "columns, rows"),
        ("write_arrow", "data, *, header=True, columns=None"),
        ("end_sheet", ""),
        ("finish", ""),
    ]:
        expected = f"($self, {params})" if params else "($self)"
        assert getattr(WorkbookWriter, name).__text_signature__ == expected


def test_type_stubs_match_the_runtime_signatures():
    import ast
    import inspect
    import pathlib

    stub = ast.parse((pathlib.Path(sx.__file__).parent / "__init__.pyi").read_text())
    found = {}
    for node in stub.body:
        if isinstance(node, ast.FunctionDef) and node.name == "create_writer":
            found["create_writer"] = (create_writer, node)
        if isinstance(node, ast.ClassDef) and node.name == "WorkbookWriter":
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    target = WorkbookWriter if item.name == "__new__" else getattr(WorkbookWriter, item.name)
                    found[item.name] = (target, item)
    assert set(found) == {"create_writer", "__new__", "start_sheet", "write_row", "write_rows_json",
                          "write_table", "write_arrow", "end_sheet", "finish"}
    for target, node in found.values():
        runtime = [(p.name, p.default) for p in inspect.signature(target).parameters.values() if p.name != "self"]
        stubbed = [a.arg for a in node.args.args + node.args.kwonlyargs if a.arg not in ("self", "cls")]
        assert [n for n, _ in runtime] == stubbed
        defaults = len(node.args.defaults) + len([d for d in node.args.kw_defaults if d is not None])
        assert len([d for _, d in runtime if d is not inspect.Parameter.empty]) == defaults


def test_password_never_returns_an_unencrypted_package():
    w = WorkbookWriter(opts={"password": "secret"})
    w.start_sheet({"name": "A"})
    w.write_row(row(S("confidential")))
    try:
        data, _ = w.finish()
    except SorvoXlsxError as err:
        assert err.code == "Encryption"
    else:
        assert not zipfile.is_zipfile(io.BytesIO(data)) and data[:2] != b"PK"
        assert b"confidential" not in data
    with raises_sorvo(*FINISHED):
        w.finish()


def test_empty_password_writes_the_plain_package():
    w = create_writer({"password": ""})
    w.start_sheet({"name": "A"})
    w.write_row(GOOD_A)
    assert w.finish() == oneshot([{"name": "A", "rows": [GOOD_A]}])


def test_dropping_an_active_writer_is_harmless():
    for _ in range(3):
        w = WorkbookWriter()
        w.start_sheet({"name": "A"})
        w.write_rows_json(json.dumps([GOOD_A] * 100))
        w.write_table([{"type": "string"}], [("x",)] * 100)
        del w
    w = WorkbookWriter()
    w.start_sheet({"name": "A"})
    w.write_row(GOOD_A)
    assert w.finish() == oneshot([{"name": "A", "rows": [GOOD_A]}])


# Real consumers: openpyxl and calamine read a workbook streamed through every
# input path and see what was written.
TABLE_TYPES = [
    {"type": "string"},
    {"type": "boolean"},
    {"type": "number", "format": {"decimals": 2}},
    {"type": "currency", "currency": {"code": "EUR", "locale": "de-DE"}},
    {"type": "percent", "decimals": 0},
    {"type": "date", "format": {"kind": "datetime"}},
    {"type": "date"},
]
TABLE_ROWS = [
    ("alpha", True, 1234.5, 1999, 0.25, "2023-03-15T06:00:00", 45000.0),
    ("beta", False, -7, -5, 1.5, 45000.5, "1970-01-01"),
    (None, None, None, None, None, None, None),
]


def _consumer_workbook():
    w = create_writer({"locale": "en-US", "meta": {"title": "Streamed"}})
    w.start_sheet({"name": "Rows", "freeze": {"rows": 1}, "merges": ["A1:B1"], "columns": [{"width": 20}]})
    w.write_row(row(S("Header", style={"font": {"bold": True}, "fill": "#FFEE00"})))
    w.write_row(
        row(
            N(3.25, format={"decimals": 1}),
            {"type": "currency", "value": 123456, "currency": {"code": "USD"}},
            {"type": "date", "value": "2024-02-29", "format": {"kind": "month-year"}},
            {"type": "boolean", "value": True},
            isTotal=True,
        )
    )
    w.start_sheet({"name": "Table"})
    w.write_table(TABLE_TYPES, iter(TABLE_ROWS))
    w.start_sheet({"name": "Chunk"})
    w.write_rows_json(json.dumps([row(S("x")), row({"type": "percent", "value": 0.125, "decimals": 1})]))
    w.write_rows_json(json.dumps([row(N(42))]))
    return w.finish()[0]


def test_openpyxl_reads_a_streamed_workbook():
    import datetime as dt

    import openpyxl

    wb = openpyxl.load_workbook(io.BytesIO(_consumer_workbook()))
    assert wb.sheetnames == ["Rows", "Table", "Chunk"]
    assert wb.properties.title == "Streamed"

    ws = wb["Rows"]
    assert ws["A1"].value == "Header" and ws["A1"].font.b and ws["A1"].fill.fgColor.rgb.endswith("FFEE00")
    assert ws.freeze_panes == "A2" and [str(r) for r in ws.merged_cells.ranges] == ["A1:B1"]
    assert ws.column_dimensions["A"].width == 20
    a2, b2, c2, d2 = ws["A2"], ws["B2"], ws["C2"], ws["D2"]
    assert (a2.value, a2.number_format) == (3.25, "#,##0.0")
    assert (b2.value, b2.number_format) == (1234.56, '"$"#,##0.00')
    assert c2.is_date and c2.value == dt.datetime(2024, 2, 29) and c2.number_format == "mmm-yy"
    assert d2.value is True and all(c.font.b and c.border.top.style == "thin" for c in (a2, b2, c2, d2))

    ws = wb["Table"]
    got = [[(c.value, c.number_format) for c in r] for r in ws.iter_rows()]
    assert got[0] == [
        ("alpha", "General"),
        (True, "General"),
        (1234.5, "#,##0.00"),
        (19.99, '#,##0.00"€"'),
        (0.25, "0%"),
        (dt.datetime(2023, 3, 15, 6, 0), "m/d/yy h:mm"),
        (dt.datetime(2023, 3, 15), "mm-dd-yy"),
    ]
    assert [v for v, _ in got[1]] == ["beta", False, -7, -0.05, 1.5, dt.datetime(2023, 3, 15, 12, 0), dt.datetime(1970, 1, 1)]
    assert ws.max_row == 3 and all(v is None for v, _ in got[2])

    ws = wb["Chunk"]
    assert [[c.value for c in r] for r in ws.iter_rows()] == [["x"], [0.125], [42]]
    assert ws["A2"].number_format == "0.0%"


def test_calamine_reads_a_streamed_workbook():
    import datetime as dt

    from python_calamine import CalamineWorkbook

    wb = CalamineWorkbook.from_filelike(io.BytesIO(_consumer_workbook()))
    assert wb.sheet_names == ["Rows", "Table", "Chunk"]
    table = wb.get_sheet_by_name("Table").to_python()
    assert table[0][:5] == ["alpha", True, 1234.5, 19.99, 0.25]
    assert table[0][5] == dt.datetime(2023, 3, 15, 6, 0)
    assert table[1][:5] == ["beta", False, -7, -0.05, 1.5]
    assert wb.get_sheet_by_name("Chunk").to_python() == [["x"], [0.125], [42]]


def test_finish_releases_what_the_json_chunks_held():
    # Measured in a fresh process: what the writer keeps once finished, with the
    # writer object still alive and the package dropped.
    script = textwrap.dedent("""
        import gc, json
        import sorvo_xlsx as sx

        def rss():
            with open("/proc/self/status") as f:
                return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS"))

        chunk = json.dumps([{"cells": [{"type": "string", "value": f"text {i}"}, {"type": "number", "value": i * 1.5},
                                       {"type": "date", "value": "2024-01-02"}]} for i in range(200_000)])
        gc.collect()
        before = rss()
        w = sx.WorkbookWriter()
        w.start_sheet({"name": "S"})
        w.write_rows_json(chunk)
        data, _ = w.finish()
        del data
        gc.collect()
        print(len(chunk), rss() - before)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    chunk, kept = map(int, out.stdout.split())
    assert kept < chunk / 2  # the chunk's parser and rows held about four times the chunk
