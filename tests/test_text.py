"""Text as applications read it: characters XML cannot hold, and literal `_xHHHH_` sequences."""

import io
import json

import openpyxl
import pytest
from python_calamine import CalamineWorkbook

import sorvo_xlsx as sx
from helpers import book, fails, part_text, row, sheet, sheet_data, sheet_xml, styles_xml

# U+FFFE and U+FFFF are not XML characters: like control characters, they are dropped.
NONCHARS = "\ufffe\uffff"


def inline(text):
    return f'<c r="A1" t="inlineStr"><is><t xml:space="preserve">{text}</t></is></c>'


def cell_text_xml(text):
    data = sheet_data(sheet_xml(sx.write(book(sheet(rows=[row(text)])))))
    return data[len('<row r="1">'):-len("</row>")]


@pytest.mark.parametrize(
    "text, written",
    [
        ("a\ufffeb\uffffc", "abc"),
        (NONCHARS * 3, ""),
        ("\ufffe\x01\uffff\x1f", ""),
        # Neighbours of the two noncharacters in UTF-8 are kept.
        ("\ufffd\ufeff\uffef\uff21\uf000\U0001fffe\ufdd0", "\ufffd\ufeff\uffef\uff21\uf000\U0001fffe\ufdd0"),
        # A literal escape sequence gets its underscore escaped.
        ("ID_x0041_Z", "ID_x005F_x0041_Z"),
        ("_x005F_", "_x005F_x005F_"),
        ("_x00ff__xABCD_", "_x005F_x00ff__x005F_xABCD_"),
        ("__x0041__", "__x005F_x0041__"),
        # Only a whole sequence counts.
        ("_x004G_ _x0041 _X0041_ x0041_ _x041_ _", "_x004G_ _x0041 _X0041_ x0041_ _x041_ _"),
        ("snake_case_name", "snake_case_name"),
        # A sequence that forms once dropped characters are gone is escaped too.
        ("_\ufffex00\x0141_", "_x005F_x0041_"),
        ("<_x0026_>&", "&lt;_x005F_x0026_&gt;&amp;"),
    ],
)
def test_cell_text(text, written):
    assert cell_text_xml(text) == inline(written)


# Every path that takes text gives the bytes of the same text without the
# noncharacters; the clean text is written through the same path.
def _workbook(text):
    return book(sheet("S" + text, rows=[row("a" + text + "b", 1)]))


def _write(text):
    return sx.write(_workbook(text))


def _json_escaped(text):
    return sx.write_from_json(json.dumps(_workbook(text)))


def _json_utf8(text):
    return sx.write_from_json(json.dumps(_workbook(text), ensure_ascii=False))


def _write_rows(text):
    return sx.write_rows({"sheetName": "S" + text, "rows": [row("a" + text + "b", 1)]})


def _streamed(feed):
    def write(text):
        w = sx.WorkbookWriter()
        w.start_sheet({"name": "S" + text})
        feed(w, text)
        return w.finish()[0]
    return write


PATHS = {
    "write": _write,
    "write_from_json escaped": _json_escaped,
    "write_from_json utf-8": _json_utf8,
    "write_rows": _write_rows,
    "write_row": _streamed(lambda w, t: w.write_row(row("a" + t + "b", 1))),
    "write_rows_json": _streamed(lambda w, t: w.write_rows_json(json.dumps([row("a" + t + "b", 1)]))),
    "write_table": _streamed(lambda w, t: w.write_table([{"type": "string"}, {"type": "number"}], [("a" + t + "b", 1)])),
    "write_table date text": _streamed(
        lambda w, t: w.write_table([{"type": "date"}, {"type": "number"}], [("a" + t + "b", 1)])),
}


@pytest.mark.parametrize("path", PATHS)
def test_every_write_path_drops_noncharacters(path):
    write = PATHS[path]
    data = write(NONCHARS)
    assert data == write("")
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert [c.value for c in ws[1]] == ["ab", 1]


def test_noncharacters_are_dropped_from_every_text_written():
    dirty = {
        "name": "Ari\ufffeal",
        "code": "X\uffffY",
        "raw": "0.0\ufffe\" u\"",
        "meta": "Q\uffff1",
    }
    clean = {k: v.replace("\ufffe", "").replace("\uffff", "") for k, v in dirty.items()}

    def write(t):
        cells = [
            {"type": "string", "value": "f", "style": {"font": {"name": t["name"]}}},
            {"type": "currency", "value": 1, "currency": {"code": t["code"]}},
            {"type": "currency", "value": 1, "currency": {"code": t["code"], "symbol": False}},
            {"type": "number", "value": 1, "format": {"raw": t["raw"]}},
            {"type": "date", "value": 45000, "format": {"raw": t["raw"]}},
        ]
        opts = {"meta": {"title": t["meta"], "author": t["meta"], "subject": t["meta"], "company": t["meta"]}}
        return sx.write(book(sheet(rows=[row(*cells)])), opts)

    data = write(dirty)
    assert data == write(clean)
    assert '<name val="Arial"/>' in styles_xml(data)
    assert 'formatCode="0.0&quot; u&quot;"' in styles_xml(data)
    assert "<dc:title>Q1</dc:title>" in part_text(data, "docProps/core.xml")
    assert "<Company>Q1</Company>" in part_text(data, "docProps/app.xml")
    wb = openpyxl.load_workbook(io.BytesIO(data))
    assert wb.properties.title == "Q1"
    ws = wb.active
    assert (ws["A1"].font.name, ws["B1"].number_format, ws["C1"].number_format) == (
        "Arial", '"XY"#,##0.00', '"XY "#,##0.00')


@pytest.mark.parametrize(
    "names, code, message",
    [
        ([NONCHARS], "InvalidSheetName", 'sheet name "\\u{fffe}\\u{ffff}" is empty once its control characters are dropped'),
        (["ab", "A\ufffeB"], "DuplicateSheetName", 'duplicate sheet name "A\\u{fffe}B"'),
        (["\uffff'x"], "InvalidSheetName", 'sheet name "\\u{ffff}\'x" must not begin or end with an apostrophe'),
    ],
)
def test_sheet_names_are_checked_as_written(names, code, message):
    assert fails(code, sx.write, book(*[sheet(n) for n in names])) == message
    w = sx.WorkbookWriter()
    with pytest.raises(sx.SorvoXlsxError) as info:
        for n in names:
            w.start_sheet({"name": n})
    assert (info.value.code, info.value.message) == (code, message)


# -- literal _xHHHH_ ----------------------------------------------------------------

LITERALS = ["ID_x0041_Z", "_x005F_", "_x000D_ and _x000a_", "a_x0041_\ufffe_x0042_"]


def test_literal_escape_sequences_in_every_string_value():
    # Cell text, sheet names, format codes and font names are strings that
    # applications decode; document properties are plain text.
    cells = [{"type": "string", "value": "ID_x0041_Z", "style": {"font": {"name": "F_x0041_"}}},
             {"type": "number", "value": 5, "format": {"raw": '"N_x0041_"0'}},
             {"type": "currency", "value": 100, "currency": {"code": "C_x0041_"}}]
    data = sx.write(book(sheet("S_x0041_", rows=[row(*cells)])), {"meta": {"title": "T_x0041_"}})
    assert '<sheet name="S_x005F_x0041_" sheetId="1" r:id="rId1"/>' in part_text(data, "xl/workbook.xml")
    styles = styles_xml(data)
    assert '<name val="F_x005F_x0041_"/>' in styles
    assert 'formatCode="&quot;N_x005F_x0041_&quot;0"' in styles
    assert 'formatCode="&quot;C_x005F_x0041_&quot;#,##0.00"' in styles
    assert "<dc:title>T_x0041_</dc:title>" in part_text(data, "docProps/core.xml")


@pytest.mark.parametrize("text", LITERALS)
def test_calamine_reads_literal_sequences_back_exactly(text):
    # (openpyxl does not decode inline strings at all, so it shows the escape.)
    data = sx.write(book(sheet(rows=[row(text, "after")])))
    rows = CalamineWorkbook.from_filelike(io.BytesIO(data)).get_sheet_by_index(0).to_python()
    assert rows == [[text.replace("\ufffe", ""), "after"]]
