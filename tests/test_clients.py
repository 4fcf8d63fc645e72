"""Real consumers open what we write: openpyxl always, LibreOffice and Gnumeric when installed."""

import csv
import datetime
import io
import os
import shutil
import subprocess

import openpyxl
import pytest

import sorvo_xlsx as sx
from helpers import book, row, sheet

REPORT = {
    "locale": "en-US",
    "sheets": [
        {
            "name": "Report",
            "columns": [
                {"width": 30, "style": {"font": {"name": "Arial"}}},
                {"width": 12.5, "outlineLevel": 1},
                {"hidden": True},
                {"outlineLevel": 2, "width": 9},
            ],
            "rows": [
                {"cells": [
                    {"type": "string", "value": "Item <&> \"q\"", "style": {
                        "font": {"bold": True, "italic": True, "size": 14, "color": "#1F4E79"},
                        "fill": "#FFFF00",
                        "align": {"horizontal": "center", "vertical": "middle", "wrap": True},
                        "border": {"top": {"style": "thin"}, "bottom": {"style": "double", "color": "#FF0000"},
                                   "left": {"style": "medium"}, "right": {"style": "thick", "color": "#00FF00"}},
                    }},
                    {"type": "string", "value": "Amount"},
                    {"type": "string", "value": "Hidden"},
                    {"type": "string", "value": "Ünïcödé\ttab"},
                ], "height": 30},
                {"cells": [
                    {"type": "number", "value": 1234.5, "format": {"decimals": 2}},
                    {"type": "currency", "value": 1999, "currency": {"code": "EUR", "locale": "de-DE"}},
                    {"type": "percent", "value": 0.25},
                    {"type": "date", "value": "2023-03-15"},
                    {"type": "date", "value": "2023-03-15T12:30", "format": {"kind": "datetime"}},
                    {"type": "boolean", "value": True},
                    {"type": "blank"},
                    {"type": "number", "value": -7, "format": {"negative": "parens", "grouped": False}},
                ], "outlineLevel": 1},
                {"cells": [{"type": "string", "value": "Total"}, {"type": "number", "value": 42}], "isTotal": True},
            ],
            "merges": ["C3:D4"],
            "freeze": {"rows": 2, "cols": 1},
        },
        {"name": "Second", "rows": [{"cells": [{"type": "string", "value": "x"}]}]},
    ],
}


# Repaired values: every one of them is clamped or dropped with a lint.
CLAMPED = book(sheet(
    "S",
    columns=[{"outlineLevel": 9, "width": 400}, {}],
    rows=[row("a", outlineLevel=12)],
    outline={"columnsCollapsed": True},
    freeze={"rows": 30000},
    merges=["A1:B1", "A1:B1"],
))

LARGE = book(sheet("Big", rows=[row(i, f"r{i}", i % 2 == 0, {"type": "date", "value": 45000 + i})
                                for i in range(2000)]))

# Every cell type and number format, text that needs quoting, and a second sheet.
VALUES = book(
    sheet("Values", rows=[
        row("Name", 'a,b "q"', "Ünï\nline", "<&>"),
        row(1234.5, -0.25, True, False, None, 7),
        row({"type": "number", "value": 1234.5, "format": {"decimals": 2}},
            {"type": "number", "value": -5, "format": {"decimals": 1, "negative": "parens"}},
            {"type": "currency", "value": 1999, "currency": {"code": "USD"}},
            {"type": "currency", "value": 250, "currency": {"code": "EUR", "decimals": 1}},
            {"type": "percent", "value": 0.125, "decimals": 1}),
        row({"type": "date", "value": "2023-03-15", "format": {"raw": "yyyy-mm-dd"}},
            {"type": "date", "value": "2023-03-15T12:30", "format": {"raw": "yyyy-mm-dd hh:mm"}},
            {"type": "date", "value": 45000.25, "format": {"raw": "yyyy-mm-dd hh:mm"}},
            {"type": "date", "value": "2023-02-31", "format": {"raw": "yyyy-mm-dd"}}),
    ]),
    sheet("Other", rows=[row("x", 2)]),
)


@pytest.fixture(scope="module")
def report():
    data = sx.write(REPORT, {"meta": {"title": "Q1", "author": "Ann", "subject": "Sales"}})
    return openpyxl.load_workbook(io.BytesIO(data))


def test_openpyxl_reads_sheets_and_properties(report):
    assert report.sheetnames == ["Report", "Second"]
    assert (report.properties.title, report.properties.creator, report.properties.subject) == ("Q1", "Ann", "Sales")
    assert report["Second"]["A1"].value == "x"


def test_openpyxl_reads_values(report):
    ws = report["Report"]
    assert [c.value for c in ws[1]][:4] == ['Item <&> "q"', "Amount", "Hidden", "Ünïcödé\ttab"]
    second = [c.value for c in ws[2]]
    assert second[:3] == [1234.5, 19.99, 0.25]
    assert second[3] == datetime.datetime(2023, 3, 15)
    assert second[4] == datetime.datetime(2023, 3, 15, 12, 30)
    assert second[5:] == [True, None, -7]
    assert [c.value for c in ws[3]][:2] == ["Total", 42]


def test_openpyxl_reads_number_formats(report):
    ws = report["Report"]
    assert [c.number_format for c in ws[2]] == [
        "#,##0.00", '#,##0.00"€"', "0.00%", "mm-dd-yy", "m/d/yy h:mm", "General", "General", "0;(0)",
    ]
    assert ws["A1"].number_format == "General"


def test_openpyxl_reads_styles(report):
    ws = report["Report"]
    a1 = ws["A1"]
    assert (a1.font.b, a1.font.i, a1.font.sz, a1.font.color.rgb, a1.font.name) == (True, True, 14, "FF1F4E79", "Arial")
    assert (a1.fill.fill_type, a1.fill.fgColor.rgb) == ("solid", "FFFFFF00")
    assert (a1.alignment.horizontal, a1.alignment.vertical, a1.alignment.wrap_text) == ("center", "center", True)
    edges = {side: getattr(a1.border, side) for side in ("left", "right", "top", "bottom")}
    assert {s: (e.style, e.color.rgb) for s, e in edges.items()} == {
        "left": ("medium", "FF000000"), "right": ("thick", "FF00FF00"),
        "top": ("thin", "FF000000"), "bottom": ("double", "FFFF0000"),
    }
    # The column font reaches other cells of column A; column B has none.
    assert (ws["A2"].font.name, ws["A2"].font.b) == ("Arial", False)
    assert (ws["B1"].font.name, ws["B1"].fill.fill_type) == ("Calibri", None)
    # Total row: bold with a thin top border.
    for ref in ("A3", "B3"):
        assert (ws[ref].font.b, ws[ref].border.top.style, ws[ref].border.bottom.style) == (True, "thin", None)


def test_openpyxl_reads_layout(report):
    ws = report["Report"]
    assert [str(r) for r in ws.merged_cells.ranges] == ["C3:D4"]
    assert ws.freeze_panes == "B3"
    dims = ws.column_dimensions
    assert (dims["A"].width, dims["B"].width, dims["D"].width) == (30, 12.5, 9)
    assert (dims["B"].outline_level, dims["D"].outline_level, dims["A"].outline_level) == (1, 2, 0)
    assert (dims["C"].hidden, dims["A"].hidden) == (True, False)
    assert (ws.row_dimensions[1].height, ws.row_dimensions[2].outline_level) == (30, 1)
    assert ws.row_dimensions[3].height is None


def test_openpyxl_reads_a_collapsed_outline_and_clamped_values():
    data, found = sx.write_full(CLAMPED)
    assert [f["code"] for f in found] == ["ClampedFreeze", "ClampedColumnWidth", "ClampedOutlineLevel",
                                          "ClampedOutlineLevel", "DroppedDuplicateMerge"]
    ws = openpyxl.load_workbook(io.BytesIO(data))["S"]
    dims = ws.column_dimensions
    assert (dims["A"].outline_level, dims["A"].hidden, dims["A"].width) == (7, True, 255)
    assert dims["B"].hidden is False
    assert ws.row_dimensions[1].outline_level == 7
    assert [str(r) for r in ws.merged_cells.ranges] == ["A1:B1"]
    assert ws.freeze_panes == "A16385"


def test_openpyxl_reads_a_large_sheet():
    ws = openpyxl.load_workbook(io.BytesIO(sx.write(LARGE)), read_only=True)["Big"]
    seen = list(ws.iter_rows(values_only=True))
    assert len(seen) == 2000
    assert seen[1999] == (1999, "r1999", False, datetime.datetime(2023, 3, 15) + datetime.timedelta(days=1999))


# -- LibreOffice ------------------------------------------------------------------

SOFFICE = shutil.which("soffice")
needs_soffice = pytest.mark.skipif(SOFFICE is None, reason="LibreOffice (soffice) is not installed")

# UTF-8, comma-separated, every sheet to its own file, cells as shown in en-US.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false,false,-1"


def soffice_convert(data, tmp_path, target):
    """Converts a written workbook with LibreOffice; returns the output folder."""
    source = tmp_path / "book.xlsx"
    source.write_bytes(data)
    out = tmp_path / "out"
    # The office suite must not inherit a sanitizer preloaded into this process.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    subprocess.run(
        [SOFFICE, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless",
         "--convert-to", target, "--outdir", str(out), str(source)],
        check=True, capture_output=True, timeout=180, env=env,
    )
    return out


def soffice_csv(data, tmp_path):
    """{sheet name: rows} as LibreOffice shows the sheets of a written workbook."""
    out = soffice_convert(data, tmp_path, CSV_FILTER)
    sheets = {}
    for path in sorted(out.glob("book-*.csv")):
        with open(path, newline="", encoding="utf-8") as f:
            sheets[path.stem[len("book-"):]] = [r for r in csv.reader(f)]
    return sheets


@needs_soffice
@pytest.mark.parametrize("compression", ["none", "fast", "small"])
def test_libreoffice_shows_the_values(tmp_path, compression):
    shown = soffice_csv(sx.write(VALUES, {"compression": compression}), tmp_path)
    assert list(shown) == ["Other", "Values"]
    assert shown["Other"] == [["x", "2"]]
    values = [r + [""] * (6 - len(r)) for r in shown["Values"]]
    assert values == [
        ["Name", 'a,b "q"', "Ünï\nline", "<&>", "", ""],
        ["1234.5", "-0.25", "TRUE", "FALSE", "", "7"],
        ["1,234.50", "(5.0)", "$19.99", "€25.0", "12.5%", ""],
        ["2023-03-15", "2023-03-15 12:30", "2023-03-15 06:00", "2023-02-31", "", ""],
    ]


@needs_soffice
def test_libreoffice_keeps_layout_and_styles(tmp_path):
    # LibreOffice reads the workbook and saves it again; what it understood
    # survives in its own file. (A headless conversion drops frozen panes
    # whoever wrote the file, so they are not checked here.)
    out = soffice_convert(sx.write(REPORT), tmp_path, "xlsx")
    saved = openpyxl.load_workbook(out / "book.xlsx")
    assert saved.sheetnames == ["Report", "Second"]
    ws = saved["Report"]
    assert [str(r) for r in ws.merged_cells.ranges] == ["C3:D4"]
    assert ws.column_dimensions["C"].hidden is True
    assert ws.column_dimensions["B"].outline_level == 1
    assert ws.row_dimensions[2].outline_level == 1
    assert (ws["A2"].value, ws["B2"].value, ws["H2"].value) == (1234.5, 19.99, -7)
    a1 = ws["A1"]
    assert (a1.value, a1.font.b, a1.font.i, a1.fill.fgColor.rgb) == ('Item <&> "q"', True, True, "FFFFFF00")
    assert (a1.border.bottom.style, a1.alignment.horizontal, a1.alignment.wrap_text) == ("double", "center", True)
    # LibreOffice respells the code; the symbol still follows the number.
    assert ws["B2"].number_format.replace('"', "").replace("\\", "") == "#,##0.00€"


# -- Gnumeric ----------------------------------------------------------------------

SSCONVERT = shutil.which("ssconvert")
needs_ssconvert = pytest.mark.skipif(SSCONVERT is None, reason="Gnumeric (ssconvert) is not installed")


def ssconvert_csv(data, tmp_path):
    """The sheets of a written workbook as Gnumeric reads them: one list of
    rows per sheet, in order, values unformatted (dates as yyyy/mm/dd) and
    trailing empty cells left out. Gnumeric must not warn about the file."""
    source = tmp_path / "book.xlsx"
    source.write_bytes(data)
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    env.update(HOME=str(home), TMPDIR=str(home), XDG_CACHE_HOME=str(home / "cache"),
               XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"), LC_ALL="C.UTF-8")
    out = subprocess.run(
        [SSCONVERT, "--export-file-per-sheet", "--export-type=Gnumeric_stf:stf_csv", str(source),
         str(tmp_path / "sheet-%n.csv")],
        capture_output=True, text=True, timeout=180, env=env,
    )
    said = out.stderr + out.stdout
    assert out.returncode == 0, said
    assert [line for line in said.splitlines() if "CRITICAL" in line or "WARNING" in line] == []
    sheets = []
    for n in range(len(list(tmp_path.glob("sheet-*.csv")))):
        with open(tmp_path / f"sheet-{n}.csv", newline="", encoding="utf-8") as f:
            rows = [r for r in csv.reader(f)]
        while rows and not any(rows[-1]):
            rows.pop()
        sheets.append([r[:max((i + 1 for i, v in enumerate(r) if v), default=0)] for r in rows])
    return sheets


def _large_csv():
    epoch = datetime.date(1899, 12, 30)
    return [[str(i), f"r{i}", "TRUE" if i % 2 == 0 else "FALSE",
             (epoch + datetime.timedelta(days=45000 + i)).strftime("%Y/%m/%d")] for i in range(2000)]


# Each feature file of these tests and the sheets Gnumeric reads from it.
GNUMERIC_READS = {
    "report": (REPORT, [
        [
            ['Item <&> "q"', "Amount", "Hidden", "Ünïcödé\ttab"],
            ["1234.5", "19.99", "0.25", "2023/03/15", "2023/03/15 12:30:00", "TRUE", "", "-7"],
            ["Total", "42"],
        ],
        [["x"]],
    ]),
    "clamped": (CLAMPED, [[["a"]]]),
    "large": (LARGE, [_large_csv()]),
    "values": (VALUES, [
        [
            ["Name", 'a,b "q"', "Ünï\nline", "<&>"],
            ["1234.5", "-0.25", "TRUE", "FALSE", "", "7"],
            ["1234.5", "-5", "19.99", "25", "0.125"],
            ["2023/03/15", "2023/03/15 12:30:00", "2023/03/15 06:00:00", "2023-02-31"],
        ],
        [["x", "2"]],
    ]),
}


@needs_ssconvert
@pytest.mark.parametrize("name", GNUMERIC_READS)
def test_gnumeric_reads_the_values(name, tmp_path):
    workbook, sheets = GNUMERIC_READS[name]
    assert ssconvert_csv(sx.write(workbook), tmp_path) == sheets


# -- what applications accept ------------------------------------------------------

def ssconvert(data, tmp_path, target):
    """Converts a written workbook with Gnumeric; returns the output path. Gnumeric
    reports what it cannot read on standard error and carries on, so any line
    there fails the check."""
    source = tmp_path / "gnumeric.xlsx"
    source.write_bytes(data)
    out = tmp_path / f"gnumeric-out.{target}"
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    done = subprocess.run([SSCONVERT, str(source), str(out)], capture_output=True, timeout=180, env=env)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stderr.decode().strip() == ""
    return out


# Text that applications would misread, merges given in any corner order, and
# a pane frozen at the last column.
LITERALS = ["ID_x0041_Z", "_x005F_", "a_x000D_b", "_x0041_"]
CONFORMANCE = book(
    sheet("Text_x0041_", rows=[
        row(*LITERALS),
        row("a\ufffeb", "c\uffffd", "after"),
        row({"type": "number", "value": 5, "format": {"raw": '"N_x0041_"0'}},
            {"type": "currency", "value": 1234, "currency": {"code": "C_x0041_"}},
            {"type": "currency", "value": 1234, "currency": {"code": "A\\B;[C]@_*%#0'"}}),
    ]),
    sheet("Merged", rows=[row("m", None, None, "n"), row("o")], merges=["C1:A1", "B3:A2", "A1:C1"],
          freeze={"cols": 16384}),
)


def test_openpyxl_reads_what_applications_would_misread():
    data, found = sx.write_full(CONFORMANCE)
    assert [f["message"] for f in found] == ["freeze split 16384 clamped to 16383", "duplicate merge A1:C1 dropped"]
    wb = openpyxl.load_workbook(io.BytesIO(data))
    # openpyxl does not decode inline strings, so the text is checked with the
    # applications below; what it reads is the rest.
    assert [c.value for c in wb["Merged"][1]] == ["m", None, None, "n"]
    assert [c.value for c in wb.worksheets[0][2]][:3] == ["ab", "cd", "after"]
    ws = wb["Merged"]
    assert sorted(str(r) for r in ws.merged_cells.ranges) == ["A1:C1", "A2:B3"]
    assert ws.freeze_panes == "XFD1"


@needs_soffice
def test_libreoffice_reads_what_applications_would_misread(tmp_path):
    data = sx.write(CONFORMANCE)
    shown = soffice_csv(data, tmp_path)
    assert list(shown) == ["Merged", "Text_x0041_"]
    assert shown["Text_x0041_"] == [LITERALS, ["ab", "cd", "after", ""], ["N_x0041_5", "C_x0041_12.34", "A\\B;[C]@_*%#0'12.34", ""]]
    (tmp_path / "again").mkdir()
    saved = openpyxl.load_workbook(soffice_convert(data, tmp_path / "again", "xlsx") / "book.xlsx")
    assert sorted(str(r) for r in saved["Merged"].merged_cells.ranges) == ["A1:C1", "A2:B3"]


@needs_ssconvert
def test_gnumeric_reads_what_applications_would_misread(tmp_path):
    data = sx.write(CONFORMANCE)
    with open(ssconvert(data, tmp_path, "csv"), newline="", encoding="utf-8") as f:
        shown = list(csv.reader(f))  # the first sheet
    # Gnumeric decodes no _xHHHH_ sequence, literal or not; it shows the text as stored.
    assert shown[0] == [t.replace("_x", "_x005F_x", 1) for t in LITERALS]
    assert shown[1][:3] == ["ab", "cd", "after"]
    ws = openpyxl.load_workbook(ssconvert(data, tmp_path, "xlsx"))["Merged"]
    assert sorted(str(r) for r in ws.merged_cells.ranges) == ["A1:C1", "A2:B3"]
    assert [c.value for c in ws[1]] == ["m", None, None, "n"]
