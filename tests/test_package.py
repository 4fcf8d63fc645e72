"""The package: OPC parts, the stored ZIP layout, determinism, passwords."""

import io
import json
import random
import struct
import subprocess
import zipfile
import zlib

import pytest

import sorvo_xlsx as sx
from helpers import DECL, NS_MAIN, book, native_env, parts, row, sheet

NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types"
NS_PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
NS_CORE = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
NS_DC = "http://purl.org/dc/elements/1.1/"
NS_EXT = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"
RT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
RT_CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
CT = "application/vnd.openxmlformats-officedocument."

FIXED = ["[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "docProps/app.xml",
         "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml"]


def text(data, name):
    return parts(data)[name].decode("utf-8")


def sheets(*names):
    return book(*[sheet(n) for n in names])


# -- parts ----------------------------------------------------------------------

def test_entry_order():
    assert list(parts(sx.write(sheets("A")))) == FIXED + ["xl/worksheets/sheet1.xml"]
    names = [f"S{i}" for i in range(1, 13)]
    assert list(parts(sx.write(sheets(*names)))) == FIXED + [f"xl/worksheets/sheet{i}.xml" for i in range(1, 13)]


def test_content_types():
    overrides = "".join(
        f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="{CT}spreadsheetml.worksheet+xml"/>'
        for i in (1, 2, 3)
    )
    assert text(sx.write(sheets("A", "B", "C")), "[Content_Types].xml") == (
        DECL + f'<Types xmlns="{NS_CT}">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        f'<Override PartName="/xl/workbook.xml" ContentType="{CT}spreadsheetml.sheet.main+xml"/>'
        f'<Override PartName="/xl/styles.xml" ContentType="{CT}spreadsheetml.styles+xml"/>'
        f"{overrides}"
        '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
        f'<Override PartName="/docProps/app.xml" ContentType="{CT}extended-properties+xml"/>'
        "</Types>"
    )


def test_package_relationships():
    assert text(sx.write(sheets("A")), "_rels/.rels") == (
        DECL + f'<Relationships xmlns="{NS_PKG_REL}">'
        f'<Relationship Id="rId1" Type="{RT}officeDocument" Target="xl/workbook.xml"/>'
        f'<Relationship Id="rId2" Type="{RT_CORE}" Target="docProps/core.xml"/>'
        f'<Relationship Id="rId3" Type="{RT}extended-properties" Target="docProps/app.xml"/>'
        "</Relationships>"
    )


def test_workbook_part_and_its_relationships():
    data = sx.write(sheets("a&b<c>", "It's \"q\"", "Ω"))
    assert text(data, "xl/workbook.xml") == (
        DECL + f'<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_R}"><sheets>'
        '<sheet name="a&amp;b&lt;c&gt;" sheetId="1" r:id="rId1"/>'
        '<sheet name="It&apos;s &quot;q&quot;" sheetId="2" r:id="rId2"/>'
        '<sheet name="Ω" sheetId="3" r:id="rId3"/>'
        "</sheets></workbook>"
    )
    assert text(data, "xl/_rels/workbook.xml.rels") == (
        DECL + f'<Relationships xmlns="{NS_PKG_REL}">'
        + "".join(f'<Relationship Id="rId{i}" Type="{RT}worksheet" Target="worksheets/sheet{i}.xml"/>' for i in (1, 2, 3))
        + f'<Relationship Id="rId4" Type="{RT}styles" Target="styles.xml"/>'
        "</Relationships>"
    )


CORE_OPEN = DECL + f'<cp:coreProperties xmlns:cp="{NS_CORE}" xmlns:dc="{NS_DC}">'
APP_OPEN = DECL + f'<Properties xmlns="{NS_EXT}"><Application>sorvo-xlsx</Application>'


@pytest.mark.parametrize(
    "meta, core, app",
    [
        (None, "", ""),
        ({}, "", ""),
        ({"author": "Ann"}, "<dc:creator>Ann</dc:creator>", ""),
        ({"title": ""}, "<dc:title></dc:title>", ""),
        ({"company": 'A "B" & C'}, "", "<Company>A &quot;B&quot; &amp; C</Company>"),
        ({"company": "X", "subject": "S", "author": "A", "title": "T"},
         "<dc:title>T</dc:title><dc:creator>A</dc:creator><dc:subject>S</dc:subject>", "<Company>X</Company>"),
        ({"title": "<b>\x01\x02 ünï\tcode 'q'</b>"},
         "<dc:title>&lt;b&gt; ünï\tcode &apos;q&apos;&lt;/b&gt;</dc:title>", ""),
    ],
)
def test_document_properties(meta, core, app):
    data = sx.write(sheets("A"), None if meta is None else {"meta": meta})
    assert text(data, "docProps/core.xml") == CORE_OPEN + core + "</cp:coreProperties>"
    assert text(data, "docProps/app.xml") == APP_OPEN + app + "</Properties>"


# -- the ZIP layout ---------------------------------------------------------------

def read_layout(data):
    """Walks the archive record by record, checking every fixed field."""
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]  # noqa: E731
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]  # noqa: E731
    entries = []
    at = 0
    while u32(at) == 0x04034B50:
        name_length, extra = u16(at + 26), u16(at + 28)
        size = u32(at + 18)
        assert (u16(at + 4), u16(at + 6), u16(at + 8), u16(at + 10), u16(at + 12)) == (20, 0, 0, 0, 0x0021)
        assert u32(at + 22) == size and extra == 0
        name = data[at + 30:at + 30 + name_length].decode("ascii")
        body = data[at + 30 + name_length:at + 30 + name_length + size]
        assert u32(at + 14) == zlib.crc32(body)
        entries.append((name, at, u32(at + 14), body))
        at += 30 + name_length + size
    directory = at
    for name, offset, crc, body in entries:
        assert u32(at) == 0x02014B50
        assert (u16(at + 4), u16(at + 6), u16(at + 8), u16(at + 10), u16(at + 12), u16(at + 14)) == (
            20, 20, 0, 0, 0, 0x0021)
        assert (u32(at + 16), u32(at + 20), u32(at + 24)) == (crc, len(body), len(body))
        assert (u16(at + 28), u16(at + 30), u16(at + 32), u16(at + 34), u16(at + 36), u32(at + 38)) == (
            len(name), 0, 0, 0, 0, 0)
        assert u32(at + 42) == offset
        assert data[at + 46:at + 46 + len(name)] == name.encode("ascii")
        at += 46 + len(name)
    assert struct.unpack_from("<IHHHHIIH", data, at) == (
        0x06054B50, 0, 0, len(entries), len(entries), at - directory, directory, 0)
    assert at + 22 == len(data)
    assert len(data) == sum(76 + 2 * len(n) + len(b) for n, _, _, b in entries) + 22
    return {name: body for name, _, _, body in entries}


@pytest.mark.parametrize(
    "workbook, meta",
    [
        (sheets("A"), None),
        (book(sheet("Data", rows=[("x" * 5000, 1.5, True)] * 50, merges=["A1:B2"]), sheet("Two")),
         {"title": "T", "company": "C"}),
    ],
)
def test_zip_layout(workbook, meta):
    data = sx.write(workbook, {"meta": meta} if meta else None)
    stored = read_layout(data)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
        assert [i.compress_type for i in infos] == [zipfile.ZIP_STORED] * len(infos)
        assert [i.date_time for i in infos] == [(1980, 1, 1, 0, 0, 0)] * len(infos)
        assert {i.filename: z.read(i) for i in infos} == stored


def test_crc_of_parts_of_every_length_modulo_the_folding_width():
    # The CRC folds 64 and 16 bytes at a time and finishes byte by byte: parts
    # of every length modulo 64, short and long, must all check.
    for size in [*range(0, 130), 4093, 65536 + 17]:
        read_layout(sx.write(book(sheet("A", rows=[("y" * size,)]))))


def test_crc_paths_agree_with_zlib(native_drivers, tmp_path):
    """Both CRC paths (carry-less multiplication where the processor has it,
    lookup tables) against zlib, unaligned, for every short length and
    continued across a split; built with the sanitizers."""
    exe = native_drivers["crc32_driver"]
    data = random.Random(7).randbytes(200_001)
    (tmp_path / "data").write_bytes(data)
    lengths = [*range(0, 300), 1023, 4096, 65537, 200_000]
    out = subprocess.run([str(exe), str(tmp_path / "data"), *map(str, lengths)], capture_output=True, text=True,
                         check=True, env=native_env()).stdout.split("\n")[:-1]
    body = data[1:]
    assert [tuple(map(int, line.split())) for line in out] == [
        (n, zlib.crc32(body[:n]), zlib.crc32(body[:n]), zlib.crc32(body)) for n in lengths]


def test_every_xml_part_is_one_line_after_the_declaration():
    data = sx.write(book(sheet("A", rows=[("multi\nline",)], columns=[{}], freeze={"rows": 1})),
                    {"meta": {"title": "t"}})
    for name, body in parts(data).items():
        content = body.decode("utf-8")
        assert content.startswith(DECL), name
        rest = content[len(DECL):]
        assert not rest.endswith("\n") and ">\n<" not in rest and "> <" not in rest, name


# -- determinism and passwords -----------------------------------------------------

def test_output_is_deterministic_across_entry_points():
    workbook = book(sheet("A", rows=[row("a", 1, {"type": "date", "value": "2023-03-15"},
                                         {"type": "currency", "value": 5, "currency": {"code": "EUR"}},
                                         {"type": "string", "value": "s", "style": {"fill": "#123456"}})]),
                    sheet("B", merges=["A1:B2"]))
    first = sx.write(workbook)
    assert sx.write(workbook) == first
    assert sx.write_full(workbook)[0] == first
    assert sx.write_from_json(workbook) == first
    assert sx.write_from_json(json.dumps(workbook)) == first
    assert sx.write_from_json(json.dumps(workbook, indent=2)) == first
    assert sx.write(workbook, {"password": ""}) == first


@pytest.mark.parametrize("call", [sx.write, sx.write_full, sx.write_from_json, sx.write_rows])
@pytest.mark.parametrize("password", ["secret", " ", "pässwörd"])
def test_a_password_never_gives_an_unprotected_package(call, password):
    workbook = {"rows": [row("secret data")]} if call is sx.write_rows else book(sheet("A", rows=[("secret data",)]))
    try:
        out = call(workbook, {"password": password})
    except sx.SorvoXlsxError as error:
        assert error.code == "Encryption"
        assert error.message
        return
    data = out[0] if call is sx.write_full else out
    assert not data.startswith(b"PK")
    assert not zipfile.is_zipfile(io.BytesIO(data))
    assert b"secret data" not in data
