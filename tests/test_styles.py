"""The styles part: fonts, fills, borders, cell formats, number formats, overlay."""

import re

import pytest

import sorvo_xlsx as sx
from helpers import DECL, NS_MAIN, book, cell_xfs, fails, num_fmts, one_cell, row, sheet, sheet_data, sheet_xml, styles_xml

FONT0 = '<font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/></font>'
FILLS0 = '<fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
BORDER0 = "<border><left/><right/><top/><bottom/><diagonal/></border>"
XF0 = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
TAIL = ('<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>')
STYLE_XFS = '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
THIN_TOP = '<border><left/><right/><top style="thin"><color rgb="FF000000"/></top><bottom/><diagonal/></border>'


def styled(style, c=None):
    c = dict(c or {"type": "string", "value": "x"})
    c["style"] = style
    return one_cell(c)


def styles_of(workbook):
    return styles_xml(sx.write(workbook))


def fragments(styles, name, tag):
    """The entries inside <name count="n">…</name>, checking the count."""
    m = re.search(rf'<{name} count="(\d+)">(.*?)</{name}>', styles)
    assert m, name
    count, body = int(m.group(1)), m.group(2)
    found = re.findall(rf"<{tag}>.*?</{tag}>", body)
    assert len(found) == count and "".join(found) == body
    return found


def s_attrs(data, sheet_number=1):
    """The s index of every cell of a sheet, in order (0 when absent)."""
    cells = re.findall(r"<c r=\"[A-Z]+\d+\"( s=\"(\d+)\")?", sheet_xml(data, sheet_number))
    return [int(s) if s else 0 for _, s in cells]


# -- whole part -----------------------------------------------------------------

def test_styles_of_an_unstyled_workbook():
    assert styles_of(book(sheet(rows=[("text", 1.5, True, None)]))) == (
        DECL + f'<styleSheet xmlns="{NS_MAIN}"><fonts count="1">{FONT0}</fonts><fills count="2">{FILLS0}</fills>'
        f'<borders count="1">{BORDER0}</borders>{STYLE_XFS}<cellXfs count="1">{XF0}</cellXfs>{TAIL}'
    )


def test_styles_of_a_mixed_workbook():
    fancy = {"font": {"bold": True, "color": "#1f4e79"}, "fill": "#ffff00",
             "border": {"bottom": {"style": "double"}}, "align": {"horizontal": "center"}}
    data = sx.write(book(sheet(rows=[row(
        {"type": "number", "value": 1, "format": {"decimals": 2}},
        {"type": "string", "value": "x", "style": fancy},
        {"type": "date", "value": "2023-03-15"},
        {"type": "currency", "value": 100, "currency": {"code": "EUR"}},
        {"type": "number", "value": 2, "format": {"decimals": 2}},
    )])))
    assert styles_xml(data) == (
        DECL + f'<styleSheet xmlns="{NS_MAIN}">'
        '<numFmts count="2"><numFmt numFmtId="164" formatCode="#,##0.00"/>'
        '<numFmt numFmtId="165" formatCode="&quot;€&quot;#,##0.00"/></numFmts>'
        f'<fonts count="2">{FONT0}<font><b/><sz val="11"/><color rgb="FF1F4E79"/><name val="Calibri"/>'
        '<family val="2"/></font></fonts>'
        f'<fills count="3">{FILLS0}<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/>'
        '<bgColor indexed="64"/></patternFill></fill></fills>'
        f'<borders count="2">{BORDER0}<border><left/><right/><top/><bottom style="double"><color rgb="FF000000"/>'
        '</bottom><diagonal/></border></borders>'
        f'{STYLE_XFS}<cellXfs count="5">{XF0}'
        '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1"'
        ' applyAlignment="1"><alignment horizontal="center"/></xf>'
        '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
        f'</cellXfs>{TAIL}'
    )
    assert s_attrs(data) == [1, 2, 3, 4, 1]


# -- fonts, fills, borders, alignment -----------------------------------------------

@pytest.mark.parametrize(
    "font, fragment",
    [
        ({}, None),
        ({"bold": False, "italic": False, "size": 11, "name": "Calibri"}, None),
        ({"bold": True}, '<font><b/><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/></font>'),
        ({"italic": True, "bold": True},
         '<font><b/><i/><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/></font>'),
        ({"size": 10.5}, '<font><sz val="10.5"/><color theme="1"/><name val="Calibri"/><family val="2"/></font>'),
        ({"size": 12}, '<font><sz val="12"/><color theme="1"/><name val="Calibri"/><family val="2"/></font>'),
        ({"color": "#1f4e79"},
         '<font><sz val="11"/><color rgb="FF1F4E79"/><name val="Calibri"/><family val="2"/></font>'),
        ({"name": 'A&B "x" <y>'},
         '<font><sz val="11"/><color theme="1"/><name val="A&amp;B &quot;x&quot; &lt;y&gt;"/><family val="2"/></font>'),
    ],
)
def test_fonts(font, fragment):
    styles = styles_of(styled({"font": font}))
    fonts = fragments(styles, "fonts", "font")
    xfs = cell_xfs(styles)
    if fragment is None:
        assert fonts == [FONT0] and xfs == [XF0]
    else:
        assert fonts == [FONT0, fragment]
        assert xfs[1] == '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'


def test_fill_spellings_share_one_fill():
    data = sx.write(book(sheet(rows=[row(*[{"type": "blank", "style": {"fill": f}}
                                            for f in ("#ff0000", "#FF0000", "ff0000", "#Ff0000")])])))
    styles = styles_xml(data)
    assert fragments(styles, "fills", "fill")[2:] == [
        '<fill><patternFill patternType="solid"><fgColor rgb="FFFF0000"/><bgColor indexed="64"/></patternFill></fill>'
    ]
    assert cell_xfs(styles)[1:] == ['<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/>']
    assert s_attrs(data) == [1, 1, 1, 1]


@pytest.mark.parametrize(
    "border, fragment",
    [
        ({"top": {"style": "thin"}}, THIN_TOP),
        ({"left": {"style": "medium", "color": "#00ff00"}, "right": {"style": "thick", "color": "0000FF"},
          "top": {"style": "double", "color": "#abcdef"}, "bottom": {"style": "thin", "color": "#123456"}},
         '<border><left style="medium"><color rgb="FF00FF00"/></left><right style="thick"><color rgb="FF0000FF"/>'
         '</right><top style="double"><color rgb="FFABCDEF"/></top><bottom style="thin"><color rgb="FF123456"/>'
         '</bottom><diagonal/></border>'),
        ({"bottom": {"style": "thick"}, "top": {"color": "bad"}},
         '<border><left/><right/><top/><bottom style="thick"><color rgb="FF000000"/></bottom><diagonal/></border>'),
        ({}, None),
        ({"top": {}, "left": {"color": "#ff0000"}}, None),
    ],
)
def test_borders(border, fragment):
    styles = styles_of(styled({"border": border}))
    borders = fragments(styles, "borders", "border")
    if fragment is None:
        assert borders == [BORDER0] and cell_xfs(styles) == [XF0]
    else:
        assert borders == [BORDER0, fragment]
        assert cell_xfs(styles)[1] == '<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0" applyBorder="1"/>'


@pytest.mark.parametrize(
    "align, tail",
    [
        ({}, "<alignment/>"),
        ({"wrap": False}, "<alignment/>"),
        ({"vertical": "middle", "wrap": True}, '<alignment vertical="center" wrapText="1"/>'),
        ({"horizontal": "left", "vertical": "top"}, '<alignment horizontal="left" vertical="top"/>'),
        ({"wrap": True, "vertical": "bottom", "horizontal": "right"},
         '<alignment horizontal="right" vertical="bottom" wrapText="1"/>'),
    ],
)
def test_alignment(align, tail):
    assert cell_xfs(styles_of(styled({"align": align})))[1] == (
        f'<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1">{tail}</xf>'
    )


# -- colours ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "colour, quoted",
    [
        ("#ff000", "#ff000"),
        ("red", "red"),
        ("", ""),
        ("##ff0000", "##ff0000"),
        ("#ff00001", "#ff00001"),
        ("#gg0000", "#gg0000"),
        (" #ff0000", " #ff0000"),
        ("#ff0000 ", "#ff0000 "),
        ("#", "#"),
        ("0xff0000", "0xff0000"),
        ("#ＦＦ0000", "#ＦＦ0000"),
        ('#"00000', '#\\"00000'),
    ],
)
@pytest.mark.parametrize(
    "place",
    [
        lambda c: {"fill": c},
        lambda c: {"font": {"color": c}},
        lambda c: {"border": {"right": {"style": "thin", "color": c}}},
    ],
    ids=["fill", "font", "border"],
)
def test_bad_colours(colour, quoted, place):
    message = fails("BadColor", sx.write, styled(place(colour)))
    assert message == f'invalid colour "{quoted}"; expected #rrggbb hex'


def test_bad_colour_in_a_column_style_fails_only_when_a_cell_uses_it():
    column = {"style": {"fill": "nope"}}
    assert sx.write(book(sheet(columns=[column], rows=[(), ()])))[:4] == b"PK\x03\x04"
    fails("BadColor", sx.write, book(sheet(columns=[column], rows=[("x",)])))


# -- number formats ---------------------------------------------------------------------

def number_format_of(c, locale=None):
    """The numFmt id of the cell's format, and its code when custom."""
    workbook = one_cell(c)
    if locale:
        workbook["locale"] = locale
    data = sx.write(workbook)
    styles = styles_xml(data)
    xfs = cell_xfs(styles)
    if len(xfs) == 1:
        assert s_attrs(data) == [0]
        return 0
    assert s_attrs(data) == [1]
    fmt_id = int(re.match(r'<xf numFmtId="(\d+)"', xfs[1]).group(1))
    assert ('applyNumberFormat="1"' in xfs[1]) == (fmt_id != 0)
    customs = num_fmts(styles)
    if fmt_id < 164:
        assert customs == {} and "<numFmts" not in styles
        return fmt_id
    assert list(customs) == [fmt_id] == [164]
    return customs[fmt_id].replace("&quot;", '"')


def num(fmt=None):
    c = {"type": "number", "value": 1.5}
    if fmt is not None:
        c["format"] = fmt
    return c


def pct(decimals=None):
    c = {"type": "percent", "value": 0.5}
    if decimals is not None:
        c["decimals"] = decimals
    return c


def cur(**currency):
    return {"type": "currency", "value": 150, "currency": currency}


def date(fmt=None, value=45000):
    c = {"type": "date", "value": value}
    if fmt is not None:
        c["format"] = fmt
    return c


@pytest.mark.parametrize(
    "c, locale, expected",
    [
        (num(), None, 0),
        (num({}), None, "#,##0"),
        (num({"decimals": 2, "negative": "red"}), None, "#,##0.00;[Red]-#,##0.00"),
        (num({"grouped": False, "decimals": 3}), None, "0.000"),
        (num({"raw": "0.0E+00", "decimals": 5}), None, "0.0E+00"),
        (num({"negative": "parens"}), None, "#,##0;(#,##0)"),
        (num({"negative": "red-parens", "decimals": 1}), None, "#,##0.0;[Red](#,##0.0)"),
        (num({"negative": "minus", "grouped": False}), None, "0"),
        (num({"decimals": 30}), None, "#,##0." + "0" * 30),
        (num({"raw": '0.00" kg"'}), None, '0.00" kg"'),
        (num({"raw": "<&>"}), None, "&lt;&amp;&gt;"),
        ({"type": "string", "value": "x"}, None, 0),
        ({"type": "boolean", "value": True}, None, 0),
        ({"type": "blank"}, None, 0),
        (pct(), None, 10),
        (pct(2), None, 10),
        (pct(0), None, 9),
        (pct(1), None, "0.0%"),
        (pct(3), None, "0.000%"),
        (pct(30), None, "0." + "0" * 30 + "%"),
        (date(), None, 14),
        (date({}), None, 14),
        (date({"kind": "date"}), None, 14),
        (date({"kind": "datetime"}), None, 22),
        (date({"kind": "month-year"}), None, 17),
        (date({"raw": "yyyy-mm-dd", "kind": "datetime"}), None, "yyyy-mm-dd"),
        (date({"kind": "datetime"}, "2023-03-15T12:00"), None, 22),
        (date({"kind": "datetime"}, "not a date"), None, 0),
        (cur(code="USD"), None, '"$"#,##0.00'),
        (cur(code="USD"), "de-DE", '#,##0.00"$"'),
        (cur(code="EUR"), "de-DE", '#,##0.00"€"'),
        (cur(code="EUR"), "fr-CA", '"€"#,##0.00'),
        (cur(code="USD", symbol=False), None, '"USD "#,##0.00'),
        (cur(code="USD", symbol=False), "de-DE", '#,##0.00"USD "'),
        (cur(code="GBP", decimals=0, negative="parens"), None, '"£"#,##0;("£"#,##0)'),
        (cur(code="CHF"), "de-CH", '#,##0.00"CHF"'),
        (cur(code="EUR", negative="red-parens"), "es-ES", '#,##0.00"€";[Red](#,##0.00"€")'),
        (cur(code="USD", negative="red"), None, '"$"#,##0.00;[Red]-"$"#,##0.00'),
        (cur(code="usd"), None, '"usd"#,##0.00'),
        (cur(code="EUR"), "de", '"€"#,##0.00'),
        (cur(code="EUR"), "de-de", '"€"#,##0.00'),
        (cur(code="EUR"), "sr-Latn-RS", '"€"#,##0.00'),
        (cur(code="EUR"), "de_DE", '"€"#,##0.00'),
        (cur(code="EUR"), "de-AT-1996", '#,##0.00"€"'),
        (cur(code="EUR"), "-DE", '#,##0.00"€"'),
        (cur(code="EUR", locale="en-US"), "de-DE", '"€"#,##0.00'),
        (cur(code="EUR", locale="de-DE"), None, '#,##0.00"€"'),
        (cur(code="EUR", locale="fr"), "fr-FR", '"€"#,##0.00'),
        (cur(code="JPY", decimals=0), None, '"¥"#,##0'),
        (cur(code="CNY"), None, '"¥"#,##0.00'),
        (cur(code="BRL"), "pt-BR", '"R$"#,##0.00'),
        (cur(code="MXN"), None, '"$"#,##0.00'),
        (cur(code="CLP"), None, '"$"#,##0.00'),
        (cur(code="EURO"), None, '"EURO"#,##0.00'),
        (cur(code=""), None, '""#,##0.00'),
        (cur(code="SEK", decimals=1), "sv-SE", '#,##0.0"SEK"'),
        (cur(code="NOK", symbol=True, decimals=2, negative="minus"), "nb-NO", '#,##0.00"NOK"'),
    ],
)
def test_number_format_choice(c, locale, expected):
    assert number_format_of(c, locale) == expected


def test_currency_uses_en_us_without_a_locale():
    assert number_format_of(cur(code="EUR")) == '"€"#,##0.00'


@pytest.mark.parametrize(
    "c, decimals",
    [
        (num({"decimals": 31}), 31),
        (num({"decimals": 4294967295, "grouped": False}), 4294967295),
        (pct(31), 31),
        (pct(4294967295), 4294967295),
        (cur(code="EUR", decimals=31), 31),
        (cur(code="EUR", decimals=4294967295), 4294967295),
    ],
)
def test_decimals_above_30_fail(c, decimals):
    assert str(decimals) in fails("SchemaViolation", sx.write, one_cell(c))


@pytest.mark.parametrize(
    "currency, quoted",
    [
        ({"code": 'US"D'}, 'US\\"D'),
        ({"code": '"', "symbol": False}, '\\"'),
        ({"code": 'X"', "locale": "de-DE", "negative": "red"}, 'X\\"'),
    ],
)
def test_currency_code_with_a_double_quote_fails(currency, quoted):
    # The code stands between double quotes in the format code.
    message = fails("SchemaViolation", sx.write, one_cell(cur(**currency)))
    assert message == f'currency code "{quoted}" contains a forbidden character (")'
    w = sx.WorkbookWriter()
    w.start_sheet({"name": "S"})
    with pytest.raises(sx.SorvoXlsxError) as info:
        w.write_table([{"type": "currency", "currency": currency}], [(150,)])
    assert info.value.message == message


@pytest.mark.parametrize(
    "code, expected",
    [
        ("A\\B;[C]@_*%#0<", '"A\\B;[C]@_*%#0&lt;"#,##0.00'),  # all literal inside the quotes
        ("", '""#,##0.00'),
    ],
)
def test_currency_code_characters_other_than_a_double_quote_are_kept(code, expected):
    assert number_format_of(cur(code=code)) == expected


@pytest.mark.parametrize("size", [1, 409, 10.5])
def test_font_sizes_within_1_to_409_points(size):
    assert f'<sz val="{size}"/>' in styles_of(styled({"font": {"size": size}}))


@pytest.mark.parametrize("size, shown", [(0, "0"), (0.5, "0.5"), (409.5, "409.5"), (-12, "-12"), (1e300, "1" + "0" * 300)])
def test_font_sizes_outside_1_to_409_points_fail(size, shown):
    message = fails("SchemaViolation", sx.write, styled({"font": {"size": size}}))
    assert message == f"font size {shown} is outside 1 to 409 points"
    # A column style is checked where a cell uses it, as colours are.
    column = book(sheet(columns=[{"style": {"font": {"size": size}}}], rows=[row(None)]))
    assert fails("SchemaViolation", sx.write, column) == message
    assert sx.write(book(sheet(columns=[{}, {"style": {"font": {"size": size}}}], rows=[row(None)])))


def test_custom_ids_in_order_of_first_use_across_sheets():
    first = sheet("A", rows=[row(num({"decimals": 1}), num({"decimals": 1}), pct(0), num({"decimals": 3}))])
    second = sheet("B", rows=[row(num({"decimals": 3}), date({"raw": "d/m"}), num({"decimals": 1}))])
    data = sx.write(book(first, second))
    styles = styles_xml(data)
    assert num_fmts(styles) == {164: "#,##0.0", 165: "#,##0.000", 166: "d/m"}
    assert '<numFmts count="3">' in styles
    assert s_attrs(data, 1) == [1, 1, 2, 3]
    assert s_attrs(data, 2) == [3, 4, 1]


def test_the_same_format_with_and_without_style_are_different_cell_formats():
    data = sx.write(book(sheet(rows=[
        row(num({"decimals": 2}), {**num({"decimals": 2}), "style": {"font": {"italic": True}}},
            num({"decimals": 2}), {**num({"decimals": 2}), "style": {"font": {"italic": True}}}),
    ])))
    assert s_attrs(data) == [1, 2, 1, 2]
    assert num_fmts(styles_xml(data)) == {164: "#,##0.00"}


def format_of(styles, s):
    fmt_id = int(re.match(r'<xf numFmtId="(\d+)"', cell_xfs(styles)[s]).group(1))
    return num_fmts(styles)[fmt_id].replace("&quot;", '"') if fmt_id >= 164 else fmt_id


def test_alternating_formats_in_one_column_keep_their_indices():
    # Rows rotate the formats through the columns: every cell must get the
    # index of its own format, never the one last seen in its column.
    formats = [num({"decimals": 2}), num({"decimals": 3}), pct(1), pct(0),
               cur(code="EUR"), cur(code="USD"), num(), num({"decimals": 2}), cur(code="EUR", decimals=0)]
    cells = [[formats[(i + j) % len(formats)] for j in range(3)] for i in range(len(formats) * 2)]
    data = sx.write(book(sheet(rows=[row(*r) for r in cells])))
    styles = styles_xml(data)
    got = [format_of(styles, s) for s in s_attrs(data)]
    assert got == [number_format_of(c) for r in cells for c in r]


# -- the style overlay ---------------------------------------------------------------

def fonts_borders_fills_of(data, s):
    styles = styles_xml(data)
    xf = cell_xfs(styles)[s]
    ids = dict(re.findall(r'(fontId|fillId|borderId)="(\d+)"', xf))
    return (fragments(styles, "fonts", "font")[int(ids["fontId"])],
            fragments(styles, "fills", "fill")[int(ids["fillId"])],
            fragments(styles, "borders", "border")[int(ids["borderId"])])


BOLD = '<font><b/><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/></font>'
NO_FILL = '<fill><patternFill patternType="none"/></fill>'


def fill(argb):
    return f'<fill><patternFill patternType="solid"><fgColor rgb="{argb}"/><bgColor indexed="64"/></patternFill></fill>'


def test_total_row_is_bold_with_a_thin_top_border():
    data = sx.write(book(sheet(rows=[row("a", "b", 1, None, isTotal=True)])))
    s = s_attrs(data)
    assert s[0] == s[1] != 0
    for index in s:
        assert fonts_borders_fills_of(data, index) == (BOLD, NO_FILL, THIN_TOP)


@pytest.mark.parametrize(
    "column_style, cell_style, is_total, expected",
    [
        # a cell style turns bold off but keeps the total row's top line
        (None, {"font": {"bold": False}}, True, (FONT0, NO_FILL, THIN_TOP)),
        # the column's fill survives the total row
        ({"fill": "#00FF00"}, None, True, (BOLD, fill("FF00FF00"), THIN_TOP)),
        # column fill plus cell font
        ({"fill": "#00FF00"}, {"font": {"bold": True}}, False, (BOLD, fill("FF00FF00"), BORDER0)),
        # the cell's own top edge replaces the thin line, whole
        (None, {"border": {"top": {"style": "thick"}}}, True,
         (BOLD, NO_FILL, '<border><left/><right/><top style="thick"><color rgb="FF000000"/></top><bottom/><diagonal/>'
                         '</border>')),
        # other edges add to the total row's top line
        (None, {"border": {"bottom": {"style": "double", "color": "#0000FF"}}}, True,
         (BOLD, NO_FILL, '<border><left/><right/><top style="thin"><color rgb="FF000000"/></top><bottom style="double">'
                         '<color rgb="FF0000FF"/></bottom><diagonal/></border>')),
        # an upper edge without colour leaves the edge without colour
        ({"border": {"top": {"style": "thick", "color": "#FF0000"}}}, {"border": {"top": {"style": "thin"}}}, False,
         (FONT0, NO_FILL, THIN_TOP)),
        # font fields overlay one by one
        ({"font": {"name": "Arial", "size": 14, "color": "#FF0000"}}, {"font": {"bold": True, "size": 9}}, False,
         ('<font><b/><sz val="9"/><color rgb="FFFF0000"/><name val="Arial"/><family val="2"/></font>', NO_FILL, BORDER0)),
        # the cell's fill replaces the column's
        ({"fill": "#00FF00"}, {"fill": "#0000FF"}, False, (FONT0, fill("FF0000FF"), BORDER0)),
    ],
)
def test_style_overlay(column_style, cell_style, is_total, expected):
    c = {"type": "string", "value": "x"}
    if cell_style is not None:
        c["style"] = cell_style
    columns = [{"style": column_style}] if column_style is not None else []
    data = sx.write(book(sheet(columns=columns, rows=[row(c, isTotal=is_total)])))
    assert fonts_borders_fills_of(data, s_attrs(data)[0]) == expected


def test_alignment_overlays_field_by_field():
    columns = [{"style": {"align": {"horizontal": "center", "vertical": "top"}}}]
    data = sx.write(book(sheet(columns=columns, rows=[row({"type": "blank", "style": {"align": {"wrap": True,
                                                                                               "vertical": "bottom"}}})])))
    assert cell_xfs(styles_xml(data))[1].endswith(
        'applyAlignment="1"><alignment horizontal="center" vertical="bottom" wrapText="1"/></xf>')


def test_column_style_reaches_only_its_column():
    columns = [{"style": {"fill": "#00FF00"}}, {}]
    data = sx.write(book(sheet(columns=columns, rows=[("a", "b", "c"), (1, 2)])))
    assert s_attrs(data) == [1, 0, 0, 1, 0]


def test_style_indices_are_shared_across_sheets():
    bold = {"type": "string", "value": "x", "style": {"font": {"bold": True}}}
    italic = {"type": "string", "value": "x", "style": {"font": {"italic": True}}}
    data = sx.write(book(sheet("A", rows=[row(bold)]), sheet("B", rows=[row(italic, bold)])))
    assert s_attrs(data, 1) == [1]
    assert s_attrs(data, 2) == [2, 1]
    assert sheet_data(sheet_xml(data, 2)).startswith('<row r="1"><c r="A1" s="2" t="inlineStr">')
