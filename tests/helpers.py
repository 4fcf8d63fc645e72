"""Shared helpers: small workbook builders and readers of written packages."""

import io
import os
import re
import zipfile

import pytest

import sorvo_xlsx as sx

DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
POSITION = re.compile(r" at line (\d+) column (\d+)$")


# -- building input -----------------------------------------------------------

def cell(value):
    """A cell record from a plain value; dicts are taken as cell records."""
    if isinstance(value, dict):
        return value
    if value is None:
        return {"type": "blank"}
    if isinstance(value, bool):
        return {"type": "boolean", "value": value}
    if isinstance(value, (int, float)):
        return {"type": "number", "value": value}
    return {"type": "string", "value": value}


def row(*cells, **fields):
    return {"cells": [cell(c) for c in cells], **fields}


def sheet(name="S", rows=(), **fields):
    """A sheet; `rows` items are row dicts or tuples of plain cell values."""
    return {"name": name, "rows": [r if isinstance(r, dict) else row(*r) for r in rows], **fields}


def book(*sheets, **fields):
    return {"sheets": list(sheets) or [sheet()], **fields}


def one_cell(c, **sheet_fields):
    """A workbook whose only sheet holds one row with the cell `c`."""
    return book(sheet(rows=[row(c)], **sheet_fields))


# -- reading output -----------------------------------------------------------

def parts(data):
    """The entries of a written package as {name: bytes}, in archive order."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        return {name: z.read(name) for name in z.namelist()}


def part_text(data, name):
    return parts(data)[name].decode("utf-8")


def sheet_xml(data, number=1):
    return part_text(data, f"xl/worksheets/sheet{number}.xml")


def styles_xml(data):
    return part_text(data, "xl/styles.xml")


def sheet_data(xml):
    """The text between <sheetData> and </sheetData>."""
    return xml.split("<sheetData>", 1)[1].split("</sheetData>", 1)[0]


def cell_xfs(styles):
    """The <xf> entries of cellXfs, in index order."""
    inner = styles.split("<cellXfs ", 1)[1].split("</cellXfs>", 1)[0]
    return re.findall(r"<xf [^>]*/>|<xf [^>]*[^/]>.*?</xf>", inner.split(">", 1)[1])


def num_fmts(styles):
    """{id: code} of the custom number formats (codes still XML-escaped)."""
    return {int(i): c for i, c in re.findall(r'<numFmt numFmtId="(\d+)" formatCode="([^"]*)"/>', styles)}


def lints(workbook):
    return sx.write_full(workbook)[1]


# -- faults -------------------------------------------------------------------

def fails(code, call, *args, **kwargs):
    """Runs `call`, which must raise exactly SorvoXlsxError with `code`; returns its message."""
    with pytest.raises(sx.SorvoXlsxError) as info:
        call(*args, **kwargs)
    error = info.value
    assert type(error) is sx.SorvoXlsxError
    assert error.code == code, error.message
    assert error.args == (error.message,)
    assert str(error) == error.message
    return error.message


def split_position(message):
    """(description, (line, column)) of a JSON-text fault message."""
    m = POSITION.search(message)
    assert m, f"no position in {message!r}"
    return message[: m.start()], (int(m.group(1)), int(m.group(2)))


# -- native programs ----------------------------------------------------------

def native_env(**extra):
    """The environment for compilers and native drivers: the sanitizer run
    preloads its runtime into Python, which they must not inherit."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(extra)
    return env
