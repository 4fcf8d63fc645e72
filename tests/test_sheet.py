"""Worksheet XML: head, panes, columns, rows and cells, merges, and lints."""

import re

import pytest

import sorvo_xlsx as sx
from helpers import (DECL, NS_MAIN, book, cell_xfs, fails, lints, one_cell, row, sheet, sheet_data, sheet_xml,
                     styles_xml)

EMPTY_VIEW = '<sheetViews><sheetView workbookViewId="0"></sheetView></sheetViews>'


def xml_of(**sheet_fields):
    return sheet_xml(sx.write(book(sheet(**sheet_fields))))


def cell_xml(c, **sheet_fields):
    """The one <c> element written for cell `c` in A1."""
    data = sheet_data(sheet_xml(sx.write(one_cell(c, **sheet_fields))))
    assert data.startswith('<row r="1">') and data.endswith("</row>")
    return data[len('<row r="1">'):-len("</row>")]


def value_of(c):
    m = re.fullmatch(r'<c r="A1"><v>([^<]*)</v></c>', cell_xml(c))
    assert m, cell_xml(c)
    return m.group(1)


def inline(text, ref="A1", style=""):
    s = f' s="{style}"' if style else ""
    return f'<c r="{ref}"{s} t="inlineStr"><is><t xml:space="preserve">{text}</t></is></c>'


# -- whole parts ----------------------------------------------------------------

def test_empty_sheet():
    assert xml_of() == (
        DECL + f'<worksheet xmlns="{NS_MAIN}"><dimension ref="A1"/>{EMPTY_VIEW}'
        '<sheetFormatPr defaultRowHeight="15"/><sheetData></sheetData></worksheet>'
    )


def test_small_sheet_with_every_part():
    data = sx.write(book({
        "name": "S",
        "columns": [{}, {"width": 20, "outlineLevel": 1},
                    {"width": 12.5, "hidden": True, "key": "k", "style": {"fill": "#FFFF00"}}],
        "rows": [
            row("Name", 1234.5, False),
            row(height=12.75, outlineLevel=1),
            row(None, None, None, None),
        ],
        "merges": ["A1:B1"],
        "freeze": {"rows": 1},
        "outline": {"columnsCollapsed": True},
    }))
    assert sheet_xml(data) == (
        DECL + f'<worksheet xmlns="{NS_MAIN}">'
        '<sheetPr><outlinePr summaryBelow="1" summaryRight="1"/></sheetPr>'
        '<dimension ref="A1:D3"/>'
        '<sheetViews><sheetView workbookViewId="0">'
        '<pane ySplit="1" topLeftCell="A2" activePane="bottomRight" state="frozen"/>'
        '<selection pane="bottomRight" activeCell="A2" sqref="A2"/>'
        '</sheetView></sheetViews>'
        '<sheetFormatPr defaultRowHeight="15"/>'
        '<cols><col min="1" max="1" width="8.43"/>'
        '<col min="2" max="2" width="20" customWidth="1" outlineLevel="1" hidden="1"/>'
        '<col min="3" max="3" width="12.5" customWidth="1" hidden="1"/></cols>'
        '<sheetData>'
        f'<row r="1">{inline("Name")}<c r="B1"><v>1234.5</v></c><c r="C1" s="1" t="b"><v>0</v></c></row>'
        '<row r="2" ht="12.75" customHeight="1" outlineLevel="1"></row>'
        '<row r="3"><c r="A3"/><c r="B3"/><c r="C3" s="1"/><c r="D3"/></row>'
        '</sheetData>'
        '<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>'
        '</worksheet>'
    )


# -- head -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "rows, ref",
    [
        ([], "A1"),
        ([(), ()], "A1:A2"),
        ([(1,), (1, 2, 3, 4, 5), (1, 2)], "A1:E3"),
        ([(None,) * 27], "A1:AA1"),
    ],
)
def test_dimension(rows, ref):
    assert f'<dimension ref="{ref}"/>' in xml_of(rows=rows)


def pane(x, y, cell):
    split = (f' xSplit="{x}"' if x else "") + (f' ySplit="{y}"' if y else "")
    return (f'<sheetViews><sheetView workbookViewId="0"><pane{split} topLeftCell="{cell}" activePane="bottomRight"'
            f' state="frozen"/><selection pane="bottomRight" activeCell="{cell}" sqref="{cell}"/>'
            "</sheetView></sheetViews>")


@pytest.mark.parametrize(
    "freeze, view, found",
    [
        ({"rows": 1}, pane(0, 1, "A2"), []),
        ({"cols": 1}, pane(1, 0, "B1"), []),
        ({"rows": 2, "cols": 1}, pane(1, 2, "B3"), []),
        ({"rows": 0, "cols": 0}, EMPTY_VIEW, []),
        ({}, EMPTY_VIEW, []),
        ({"rows": 16384, "cols": 16383}, pane(16383, 16384, "XFD16385"), []),
        # The top-left unfrozen cell stays on the sheet: column XFD at most.
        ({"rows": 16384, "cols": 16384}, pane(16383, 16384, "XFD16385"), ["freeze split 16384 clamped to 16383"]),
        ({"rows": 20000, "cols": 20000}, pane(16383, 16384, "XFD16385"),
         ["freeze split 20000 clamped to 16384", "freeze split 20000 clamped to 16383"]),
        ({"rows": 4294967295}, pane(0, 16384, "A16385"), ["freeze split 4294967295 clamped to 16384"]),
        ({"cols": 16385}, pane(16383, 0, "XFD1"), ["freeze split 16385 clamped to 16383"]),
    ],
)
def test_frozen_panes(freeze, view, found):
    data, got = sx.write_full(book(sheet(freeze=freeze)))
    assert view in sheet_xml(data)
    assert got == [{"code": "ClampedFreeze", "message": m} for m in found]


@pytest.mark.parametrize(
    "column, element, found",
    [
        ({}, '<col min="1" max="1" width="8.43"/>', []),
        ({"key": "id", "style": {"fill": "#000000"}, "hidden": False}, '<col min="1" max="1" width="8.43"/>', []),
        ({"width": 12}, '<col min="1" max="1" width="12" customWidth="1"/>', []),
        ({"width": 12.5}, '<col min="1" max="1" width="12.5" customWidth="1"/>', []),
        ({"width": 0}, '<col min="1" max="1" width="0" customWidth="1"/>', []),
        ({"width": 255}, '<col min="1" max="1" width="255" customWidth="1"/>', []),
        ({"width": 0.0000001}, '<col min="1" max="1" width="0.0000001" customWidth="1"/>', []),
        ({"width": 300}, '<col min="1" max="1" width="255" customWidth="1"/>',
         [("ClampedColumnWidth", "column width 300 clamped to 255")]),
        ({"width": 300.5}, '<col min="1" max="1" width="255" customWidth="1"/>',
         [("ClampedColumnWidth", "column width 300.5 clamped to 255")]),
        ({"width": -2.5}, '<col min="1" max="1" width="0" customWidth="1"/>',
         [("ClampedColumnWidth", "column width -2.5 clamped to 0")]),
        ({"width": -1}, '<col min="1" max="1" width="0" customWidth="1"/>',
         [("ClampedColumnWidth", "column width -1 clamped to 0")]),
        ({"outlineLevel": 0}, '<col min="1" max="1" width="8.43"/>', []),
        ({"outlineLevel": 7}, '<col min="1" max="1" width="8.43" outlineLevel="7"/>', []),
        ({"outlineLevel": 8}, '<col min="1" max="1" width="8.43" outlineLevel="7"/>',
         [("ClampedOutlineLevel", "outline level 8 clamped to 7")]),
        ({"width": 1000, "outlineLevel": 4294967295, "hidden": True},
         '<col min="1" max="1" width="255" customWidth="1" outlineLevel="7" hidden="1"/>',
         [("ClampedColumnWidth", "column width 1000 clamped to 255"),
          ("ClampedOutlineLevel", "outline level 4294967295 clamped to 7")]),
    ],
)
def test_column_definitions(column, element, found):
    data, got = sx.write_full(book(sheet(columns=[column])))
    assert f"<cols>{element}</cols>" in sheet_xml(data)
    assert got == [{"code": c, "message": m} for c, m in found]


def test_collapsed_outline_hides_grouped_columns_only():
    cols = [{"outlineLevel": 1}, {}, {"outlineLevel": 0}, {"outlineLevel": 9, "width": 20}]
    xml = xml_of(columns=cols, outline={"columnsCollapsed": True})
    assert (
        '<cols><col min="1" max="1" width="8.43" outlineLevel="1" hidden="1"/>'
        '<col min="2" max="2" width="8.43"/><col min="3" max="3" width="8.43"/>'
        '<col min="4" max="4" width="20" customWidth="1" outlineLevel="7" hidden="1"/></cols>'
    ) in xml


@pytest.mark.parametrize("outline", [{}, {"columnsCollapsed": False}])
def test_outline_without_collapse_writes_properties_and_hides_nothing(outline):
    xml = xml_of(columns=[{"outlineLevel": 2}], outline=outline)
    assert f'<worksheet xmlns="{NS_MAIN}"><sheetPr><outlinePr summaryBelow="1" summaryRight="1"/></sheetPr>' \
        '<dimension ' in xml
    assert '<cols><col min="1" max="1" width="8.43" outlineLevel="2"/></cols>' in xml


def test_no_outline_no_sheet_properties():
    assert "<sheetPr>" not in xml_of(columns=[{"outlineLevel": 2}])
    assert "<cols>" not in xml_of()


# -- rows -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "fields, start, found",
    [
        ({}, '<row r="1">', []),
        ({"height": 20}, '<row r="1" ht="20" customHeight="1">', []),
        ({"height": 12.75}, '<row r="1" ht="12.75" customHeight="1">', []),
        ({"height": 0}, '<row r="1" ht="0" customHeight="1">', []),
        ({"height": 409}, '<row r="1" ht="409" customHeight="1">', []),
        ({"outlineLevel": 0}, '<row r="1">', []),
        ({"outlineLevel": 3}, '<row r="1" outlineLevel="3">', []),
        ({"outlineLevel": 9, "height": 15}, '<row r="1" ht="15" customHeight="1" outlineLevel="7">',
         ["outline level 9 clamped to 7"]),
        ({"isTotal": False}, '<row r="1">', []),
    ],
)
def test_row_attributes(fields, start, found):
    data, got = sx.write_full(book(sheet(rows=[row(**fields)])))
    assert sheet_data(sheet_xml(data)) == start + "</row>"
    assert got == [{"code": "ClampedOutlineLevel", "message": m} for m in found]


@pytest.mark.parametrize("height, shown", [(-5, "-5"), (409.25, "409.25"), (1000.5, "1000.5"), (-1e-300, "-0." + "0" * 299 + "1")])
def test_row_height_outside_0_to_409_points_fails(height, shown):
    rows = [row("a"), row("b"), row("c", height=height)]
    message = fails("SchemaViolation", sx.write, book(sheet(rows=rows)))
    assert message == f"height {shown} of row 3 is outside 0 to 409 points"


def test_rows_and_cells_are_positional():
    wide = row(*[None] * 16384)
    xml = sheet_data(xml_of(rows=[(), ("a",), wide]))
    assert xml.startswith(f'<row r="1"></row><row r="2">{inline("a", "A2")}</row><row r="3"><c r="A3"/>')
    refs = re.findall(r'<c r="([A-Z]+)3"/>', xml)
    assert len(refs) == 16384
    assert [refs[i] for i in (0, 25, 26, 701, 702, 16383)] == ["A", "Z", "AA", "ZZ", "AAA", "XFD"]


def test_sheet_limits_hold_exactly():
    data = sx.write(book(sheet(rows=[{"cells": []}] * 1048576)))
    assert '<dimension ref="A1:A1048576"/>' in sheet_xml(data)


def test_row_beyond_the_sheet_limit_fails():
    message = fails("SchemaViolation", sx.write, book(sheet(rows=[{"cells": []}] * 1048577)))
    assert "1048577" in message and "1048576" in message


def test_cell_beyond_the_last_column_fails():
    message = fails("SchemaViolation", sx.write, book(sheet(rows=[(), row(*[None] * 16385)])))
    assert "XFE2" in message or "16385" in message
    assert "XFD" in message or "16384" in message


# -- cells ----------------------------------------------------------------------

@pytest.mark.parametrize(
    "c, expected",
    [
        ("Hi", inline("Hi")),
        ("", inline("")),
        ('<a & "b" \'c\'>', inline("&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;")),
        ("a\x01b\x0cc\x1f", inline("abc")),
        ("t\tl\nc\r", inline("t\tl\nc\r")),
        ("\x00\x01\x02\x0b", inline("")),
        ("\x7f é \U0001F600 \u200b", inline("\x7f é \U0001F600 \u200b")),
        (True, '<c r="A1" t="b"><v>1</v></c>'),
        (False, '<c r="A1" t="b"><v>0</v></c>'),
        (None, '<c r="A1"/>'),
        ({"type": "blank", "style": {"font": {"bold": True}}}, '<c r="A1" s="1"/>'),
        ({"type": "percent", "value": 0.25}, '<c r="A1" s="1"><v>0.25</v></c>'),
        ({"type": "number", "value": 2, "format": {}}, '<c r="A1" s="1"><v>2</v></c>'),
        ({"type": "date", "value": 45000.25}, '<c r="A1" s="1"><v>45000.25</v></c>'),
    ],
)
def test_cell_elements(c, expected):
    assert cell_xml(c) == expected


@pytest.mark.parametrize(
    "value, text",
    [
        (3.0, "3"),
        (-2.0, "-2"),
        (-0.0, "0"),
        (0, "0"),
        (2.5, "2.5"),
        (0.1, "0.1"),
        (0.1 + 0.2, "0.30000000000000004"),
        (1e-7, "0.0000001"),
        (-1.5e-10, "-0.00000000015"),
        (1e16, "10000000000000000"),
        (8999999999999999.0, "8999999999999999"),
        (9e15, "9000000000000000"),
        (-9e15, "-9000000000000000"),
        (2**63 - 1, "9223372036854776000"),
        (2**64 - 1, "18446744073709552000"),
        (123456789.125, "123456789.125"),
        (1.5e300, "15" + "0" * 299),
        (5e-324, "0." + "0" * 323 + "5"),
        (1.7976931348623157e308, "17976931348623157" + "0" * 292),
    ],
    ids=lambda v: repr(v)[:24],
)
def test_number_text(value, text):
    assert value_of({"type": "number", "value": value}) == text


def test_number_text_is_the_shortest_round_trip_form():
    # Python's repr is the shortest decimal that reads back to the same float;
    # laid out without exponent it must equal what the writer puts in <v>.
    import random
    from decimal import Decimal

    rng = random.Random(7)
    values = [rng.choice([1, -1]) * rng.random() * 10.0 ** rng.choice([-9, -5, -2, 0, 1, 3, 6, 7, 8, 16, 300])
              for _ in range(3000)]
    values += [round(rng.random() * 1000, rng.randint(1, 8)) for _ in range(3000)]
    rows = [row({"type": "number", "value": v}) for v in values]
    got = re.findall(r"<v>([^<]*)</v>", sheet_data(sheet_xml(sx.write(book(sheet("N", rows=rows))))))
    expected = []
    for v in values:
        text = format(Decimal(repr(v)), "f")
        expected.append(text.rstrip("0").rstrip(".") if "." in text else text)
    assert got == expected


@pytest.mark.parametrize(
    "value, currency, text",
    [
        (1999, {"code": "EUR"}, "19.99"),
        (1999, {"code": "EUR", "decimals": 0}, "1999"),
        (1999, {"code": "EUR", "decimals": 3}, "1.999"),
        (-5, {"code": "USD"}, "-0.05"),
        (0, {"code": "USD"}, "0"),
        (123456789012, {"code": "JPY", "decimals": 4}, "12345678.9012"),
    ],
)
def test_currency_holds_minor_units(value, currency, text):
    m = re.fullmatch(r'<c r="A1" s="1"><v>([^<]*)</v></c>',
                     cell_xml({"type": "currency", "value": value, "currency": currency}))
    assert m and m.group(1) == text


def serial(days, h=0, m=0, s=0.0):
    return repr(days + (h * 3600 + m * 60 + s) / 86400).removesuffix(".0")


@pytest.mark.parametrize(
    "text, expected",
    [
        ("2023-03-15", "45000"),
        ("+2023-03-15", "45000"),
        ("2023-03-15T12:00", "45000.5"),
        ("2023-03-15T06:00:00", "45000.25"),
        ("2023-03-15T00:00", "45000"),
        ("2023-03-15T10:30:15.5", serial(45000, 10, 30, 15.5)),
        ("2023-03-15T23:59:59.999", serial(45000, 23, 59, 59.999)),
        ("1900-03-01", "61"),
        ("1970-01-01", "25569"),
        ("1900-01-01", "2"),
        ("1899-12-30", "0"),
        ("2024-02-29", "45351"),
        ("2000-02-29", "36585"),
        ("2023-12-31", "45291"),
        ("0002023-003-015", "45000"),
    ],
)
def test_date_text_converts(text, expected):
    assert cell_xml({"type": "date", "value": text}) == f'<c r="A1" s="1"><v>{expected}</v></c>'


@pytest.mark.parametrize(
    "text",
    [
        "2023-03-15 12:00",
        "2023-3-15x",
        "2023-13-01",
        "2023-00-10",
        "2023-01-00",
        "2023-01-32",
        "2023-03-15T12",
        "2023-03-15T",
        "2023-03-15T12:00:00:00",
        "2023-03-15T1a:00",
        "15/03/2023",
        "2023-03",
        "2023-03-15-01",
        "2023--03-15",
        " 2023-03-15",
        "99999999999999999999-01-01",
        "",
        # days that do not exist in their month
        "2023-02-31",
        "2023-04-31",
        "2023-02-29",
        "1900-02-29",
        # times out of range
        "2023-03-15T24:00",
        "2023-03-15T12:60",
        "2023-03-15T12:00:60",
        "2023-03-15T-1:00",
        "2023-03-15T12:-5",
        "2023-03-15T12:00:-0.5",
    ],
)
def test_date_text_that_does_not_convert_is_a_string(text):
    assert cell_xml({"type": "date", "value": text, "format": {"kind": "datetime"}}) == inline(text)
    # The effective style stays; the number format becomes General.
    styled = {"type": "date", "value": text, "style": {"font": {"bold": True}}}
    data = sx.write(one_cell(styled))
    assert sheet_data(sheet_xml(data)) == f'<row r="1">{inline(text, style="1")}</row>'
    assert cell_xfs(styles_xml(data))[1] == '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'


# -- merges ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "merges, tail, found",
    [
        ([], "</sheetData></worksheet>", []),
        (["A1:B2", "C1:D1", "A1:B2"],
         '</sheetData><mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="C1:D1"/></mergeCells></worksheet>',
         ["duplicate merge A1:B2 dropped"]),
        # Corners in any order and leading zeros are written in normal form.
        (["C1:A1", "A3:A2", "C5:A4", "B7:D6", "A08:B08", "A9:A9", "XFD1048576:XFC1048575"],
         '</sheetData><mergeCells count="7"><mergeCell ref="A1:C1"/><mergeCell ref="A2:A3"/>'
         '<mergeCell ref="A4:C5"/><mergeCell ref="B6:D7"/><mergeCell ref="A8:B8"/><mergeCell ref="A9:A9"/>'
         '<mergeCell ref="XFC1048575:XFD1048576"/></mergeCells></worksheet>',
         []),
        # Duplicates are compared in normal form; the lint names the later text.
        (["A1:B2", "B2:A1", "A01:B2", "A2:B1", "C1:C1"],
         '</sheetData><mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="C1:C1"/></mergeCells></worksheet>',
         ["duplicate merge B2:A1 dropped", "duplicate merge A01:B2 dropped", "duplicate merge A2:B1 dropped"]),
        # Ranges that touch without sharing a cell.
        (["A1:B2", "C1:D2", "A3:D3", "E1:E3"],
         '</sheetData><mergeCells count="4"><mergeCell ref="A1:B2"/><mergeCell ref="C1:D2"/>'
         '<mergeCell ref="A3:D3"/><mergeCell ref="E1:E3"/></mergeCells></worksheet>',
         []),
        (["A1:A1", "A1:A1", "A1:A1"],
         '</sheetData><mergeCells count="1"><mergeCell ref="A1:A1"/></mergeCells></worksheet>',
         ["duplicate merge A1:A1 dropped"] * 2),
    ],
)
def test_merges(merges, tail, found):
    data, got = sx.write_full(book(sheet(merges=merges)))
    assert sheet_xml(data).endswith(tail)
    assert got == [{"code": "DroppedDuplicateMerge", "message": m} for m in found]


@pytest.mark.parametrize(
    "bad, quoted",
    [
        ("a1:b2", "a1:b2"),
        ("A1", "A1"),
        ("A1:B2:C3", "A1:B2:C3"),
        ("A1:B", "A1:B"),
        ("A0:B2", "A0:B2"),
        ("$A$1:$B$2", "$A$1:$B$2"),
        ("A1-B2", "A1-B2"),
        ("", ""),
        (":", ":"),
        ("A1:", "A1:"),
        ("AAAA1:B2", "AAAA1:B2"),
        ("A1 :B2", "A1 :B2"),
        ("A1:B2 ", "A1:B2 "),
        ("1A:B2", "1A:B2"),
        ("A4294967296:B1", "A4294967296:B1"),
        ("A+1:B2", "A+1:B2"),
        ("Ä1:B2", "Ä1:B2"),
        ('A1:"B2', 'A1:\\"B2'),
        ("A1:B2\n", "A1:B2\\n"),
    ],
)
def test_invalid_merge_range(bad, quoted):
    workbook = book(sheet(merges=["C1:D1", "C1:D1", bad], columns=[{"width": 999}]))
    assert fails("BadCellRef", sx.write_full, workbook) == f'invalid merge range "{quoted}"'


@pytest.mark.parametrize("bad", ["A1:XFE1", "XFE1:A1", "A1:A1048577", "A1048577:A1", "ZZZ1:A4294967295",
                                 "XFD1048576:XFE1048577"])
def test_merge_range_off_the_sheet(bad):
    message = fails("BadCellRef", sx.write, book(sheet(merges=["A1:XFD1", bad])))
    assert message == f'merge range "{bad}" exceeds the sheet limits (A1:XFD1048576)'


@pytest.mark.parametrize(
    "merges, later, earlier",
    [
        (["A1:B2", "B2:C3"], "B2:C3", "A1:B2"),  # one shared corner
        (["A1:D4", "C3:B2"], "C3:B2", "A1:D4"),  # inside, named as written
        (["B1:B9", "A5:C5"], "A5:C5", "B1:B9"),  # a cross, no corner inside the other
        (["A1:A1", "A1:B1"], "A1:B1", "A1:A1"),
        (["A1:A1048576", "XFD1:XFD1", "A1:XFD1"], "A1:XFD1", "A1:A1048576"),
        # The first range that overlaps an earlier one is reported, with the
        # first range it overlaps, whatever the geometry of the others.
        (["E5:F6", "A1:B2", "C3:D4", "Z9:Z9", "B2:C3", "A1:Z26"], "B2:C3", "A1:B2"),
        (["A1:C3", "X1:X1", "C3:D4", "B2:B2"], "C3:D4", "A1:C3"),
    ],
)
def test_overlapping_merges(merges, later, earlier):
    message = fails("BadCellRef", sx.write, book(sheet(merges=merges)))
    assert message == f'merge range "{later}" overlaps merge range "{earlier}"'


@pytest.mark.parametrize(
    "merges, message, found",
    [
        # The earliest fault in list order wins, whatever its kind; lints of
        # ranges before it are made, none after it.
        (["A1:B1", "A1:B1", "B1:C1", "A1:B1", "nope"], 'merge range "B1:C1" overlaps merge range "A1:B1"',
         ["duplicate merge A1:B1 dropped"]),
        (["A1:B1", "A1:B1", "nope", "B1:C1"], 'invalid merge range "nope"', ["duplicate merge A1:B1 dropped"]),
        (["A1:B1", "A1:XFE1", "A1:B1", "B1:C1"], 'merge range "A1:XFE1" exceeds the sheet limits (A1:XFD1048576)',
         []),
    ],
)
def test_first_merge_fault_in_list_order(merges, message, found):
    w = sx.WorkbookWriter()
    w.start_sheet(sheet(merges=merges))
    with pytest.raises(sx.SorvoXlsxError) as info:
        w.end_sheet()
    assert (info.value.code, info.value.message) == ("BadCellRef", message)
    w.start_sheet(sheet("Next"))
    assert w.finish()[1] == [{"code": "DroppedDuplicateMerge", "message": m} for m in found]


def test_many_merges_are_checked_in_one_sweep():
    # 100,000 disjoint ranges in a staggered layout that a pairwise check
    # would compare ten billion times; then one overlap at the very end.
    def two_rows(column, top):
        letters = chr(65 + column // 26 - 1) * (column >= 26) + chr(65 + column % 26)
        return f"{letters}{top}:{letters}{top + 1}"
    merges = [two_rows(k % 500, 2 * (k // 500) + 1 + k % 2) for k in range(100_000)]
    data, got = sx.write_full(book(sheet(merges=merges)))
    assert got == []
    assert sheet_xml(data).count("<mergeCell ref=") == 100_000
    message = fails("BadCellRef", sx.write, book(sheet(merges=merges + ["A2:B2"])))
    assert message == 'merge range "A2:B2" overlaps merge range "A1:A2"'


# -- lints ----------------------------------------------------------------------

def test_lint_order_across_a_workbook():
    first = {
        "name": "One",
        "merges": ["A1:B1", "A1:B1"],
        "rows": [row(outlineLevel=8), row(), row(outlineLevel=10)],
        "columns": [{"width": -1, "outlineLevel": 9}, {"outlineLevel": 11}, {"width": 256}],
        "freeze": {"rows": 70000, "cols": 80000},
    }
    second = {"name": "Two", "freeze": {"cols": 16385}, "columns": [{"width": 500}]}
    assert lints(book(first, second)) == [
        {"code": "ClampedFreeze", "message": "freeze split 70000 clamped to 16384"},
        {"code": "ClampedFreeze", "message": "freeze split 80000 clamped to 16383"},
        {"code": "ClampedColumnWidth", "message": "column width -1 clamped to 0"},
        {"code": "ClampedOutlineLevel", "message": "outline level 9 clamped to 7"},
        {"code": "ClampedOutlineLevel", "message": "outline level 11 clamped to 7"},
        {"code": "ClampedColumnWidth", "message": "column width 256 clamped to 255"},
        {"code": "ClampedOutlineLevel", "message": "outline level 8 clamped to 7"},
        {"code": "ClampedOutlineLevel", "message": "outline level 10 clamped to 7"},
        {"code": "DroppedDuplicateMerge", "message": "duplicate merge A1:B1 dropped"},
        {"code": "ClampedFreeze", "message": "freeze split 16385 clamped to 16383"},
        {"code": "ClampedColumnWidth", "message": "column width 500 clamped to 255"},
    ]


def test_fault_after_lints_returns_only_the_error():
    first = sheet("One", columns=[{"width": 300}], freeze={"rows": 99999})
    last = sheet("Two", rows=[row({"type": "blank", "style": {"fill": "nope"}})])
    assert fails("BadColor", sx.write_full, book(first, last)) == 'invalid colour "nope"; expected #rrggbb hex'
