"""Writes a small seed corpus for the fuzz targets.

Usage: make_seeds.py PARSE_DIR PARTS_DIR INFLATE_DIR

Package seeds come from the producers that are installed (XlsxWriter,
openpyxl, sorvo_xlsx) and from hand-built archives; DEFLATE seeds are zlib
streams of a few kinds. Seeds are made fresh each run, never committed.
"""

import datetime
import io
import os
import sys
import zlib
import zipfile

WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="S" sheetId="1" r:id="rId1"/><sheet name="T" sheetId="2" r:id="rId2"/></sheets></workbook>'
)
MAC_WORKBOOK = WORKBOOK.replace("<sheets>", '<workbookPr date1904="true"/><sheets>')
RELS = (
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>'
    '<Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/></Relationships>'
)
STRINGS = (
    '<sst><si><t>a&amp;b</t></si><si><r><t>ri</t></r><r><t>ch</t></r></si><si/><si><t/></si>'
    '<si><t>a_x0001_b_x005F_x0041__xD83D__xDE00__xDE00__x00</t></si></sst>'
)
STYLES = (
    '<styleSheet><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm"/>'
    '<numFmt numFmtId="165" formatCode="#,##0;[Red]-#,##0"/></numFmts>'
    '<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>'
)
SHEET1 = (
    '<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c>'
    '<c r="D1" s="1"><v>45292.5</v></c><c r="E1" t="b"><v>1</v></c><c r="F1" t="e"><v>#N/A</v></c></row>'
    '<row><c t="inlineStr"><is><t>x,y</t></is></c><c s="2"><v>1e3</v></c><c s="3"><v>-7</v></c>'
    '<c t="str"><f>A1</f><v>f</v></c><c r="XFD2"/></row></sheetData></worksheet>'
)
SHEET2 = (
    '<worksheet><sheetData><row><c><v>NaN</v></c><c><v> 1</v></c><c r="B9" t="s"><v>2</v></c></row>'
    '<row r="4"><c t="s"><v>4</v></c><c t="inlineStr"><is><t>_x000D__x005f_</t></is></c></row>'
    '<row><c r="C7" t="str"><v>x_x0009_y</v></c></row></sheetData></worksheet>'
)


def hand_built(compression, workbook=WORKBOOK):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", RELS)
        z.writestr("xl/sharedStrings.xml", STRINGS)
        z.writestr("xl/styles.xml", STYLES)
        z.writestr("xl/worksheets/sheet1.xml", SHEET1)
        z.writestr("xl/worksheets/sheet2.xml", SHEET2)
    return buf.getvalue()


def with_limits_to_pass():
    """A package with an entry that inflates a thousandfold and five sheets
    naming one worksheet part: inputs at the reader's limits."""
    buf = io.BytesIO()
    workbook = WORKBOOK.replace(
        '<sheet name="T" sheetId="2" r:id="rId2"/>',
        "".join(f'<sheet name="T{i}" sheetId="{i + 2}" r:id="rId1"/>' for i in range(5)))
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", RELS)
        z.writestr("xl/worksheets/sheet1.xml", SHEET1)
        z.writestr("docProps/zeros.bin", b"\0" * (1 << 20))
    return buf.getvalue()


def from_xlsxwriter():
    import xlsxwriter

    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    ws = wb.add_worksheet("Data")
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_row(0, 0, ["s", 1.5, True])
    ws.write_datetime(1, 0, datetime.datetime(2024, 1, 1, 12), date)
    ws.write_rich_string(1, 1, "a", wb.add_format({"bold": True}), "b")
    ws.write_formula(1, 2, "=1/0", None, "#DIV/0!")
    ws.write_string(4, 1, "ctl\x01 _x0041_ line\r\n")  # escaped as _xHHHH_, two rows left out
    wb.close()
    return buf.getvalue()


def from_openpyxl():
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["t", 2, False, datetime.date(2023, 3, 15)])
    ws["B3"] = "far"
    buf = io.BytesIO()
    wb.save(buf)
    return buf.getvalue()


def from_sorvo():
    import sorvo_xlsx

    return sorvo_xlsx.write(
        {
            "sheets": [
                {
                    "name": "W",
                    "rows": [
                        {
                            "cells": [
                                {"type": "string", "value": "q\"<"},
                                {"type": "date", "value": "2023-03-15T06:00:00"},
                                {"type": "blank"},
                                {"type": "number", "value": 0.5, "format": {"negative": "red"}},
                            ]
                        }
                    ],
                }
            ]
        }
    )


def deflate_seeds():
    text = (SHEET1 * 3).encode()
    seeds = []
    for level in (0, 1, 6, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        seeds.append(c.compress(text) + c.flush())
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
    seeds.append(c.compress(text) + c.flush())
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 9, zlib.Z_HUFFMAN_ONLY)
    seeds.append(c.compress(os.urandom(64) + b"a" * 300) + c.flush())
    return seeds


def main():
    parse_dir, parts_dir, inflate_dir = sys.argv[1:4]
    for d in (parse_dir, parts_dir, inflate_dir):
        os.makedirs(d, exist_ok=True)
    # Parts seeds: workbook, relationships, shared strings, styles, sheet, split by 0xFF.
    parts = [WORKBOOK, RELS, STRINGS, STYLES, SHEET1]
    with open(os.path.join(parts_dir, "parts.bin"), "wb") as f:
        f.write(b"\xff".join(p.encode() for p in parts))
    with open(os.path.join(parts_dir, "parts-sheet2.bin"), "wb") as f:
        f.write(b"\xff".join(p.encode() for p in parts[:4] + [SHEET2]))
    with open(os.path.join(parts_dir, "parts-1904.bin"), "wb") as f:
        f.write(b"\xff".join(p.encode() for p in [MAC_WORKBOOK] + parts[1:4] + [SHEET2]))
    seeds = {
        "stored.xlsx": hand_built(zipfile.ZIP_STORED),
        "deflated.xlsx": hand_built(zipfile.ZIP_DEFLATED),
        "date1904.xlsx": hand_built(zipfile.ZIP_STORED, MAC_WORKBOOK),
        "limits.xlsx": with_limits_to_pass(),
    }
    for name, make in (("xlsxwriter.xlsx", from_xlsxwriter), ("openpyxl.xlsx", from_openpyxl), ("sorvo.xlsx", from_sorvo)):
        try:
            seeds[name] = make()
        except ImportError:
            print(f"make_seeds: {name} skipped (producer not installed)")
    for name, data in seeds.items():
        with open(os.path.join(parse_dir, name), "wb") as f:
            f.write(data)
    for i, data in enumerate(deflate_seeds()):
        with open(os.path.join(inflate_dir, f"stream{i}.bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
