"""Big exports: compressed packages, output to files and file objects, ZIP64
records, and the bounded memory of a streaming writer with an output."""

import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import zipfile

import msoffcrypto
import openpyxl
import pytest

import sorvo_xlsx as sx
from helpers import book, native_env, row, sheet

ROOT = pathlib.Path(__file__).resolve().parent.parent
COMPRESSIONS = ["none", "fast", "small"]
TABLE = [{"type": "string"}, {"type": "number"}, {"type": "date"}, {"type": "boolean"}]


def table_rows(n, start=0):
    return [(f"name {i} <&>", i * 1.5, 45000 + i % 1000, i % 3 == 0) for i in range(start, start + n)]


def table_book(n, name="Data"):
    cells = [row(s, x, {"type": "date", "value": d}, b) for s, x, d, b in table_rows(n)]
    return book(sheet(name, rows=cells))


def streamed(opts, n, name="Data"):
    w = sx.WorkbookWriter(opts=opts)
    w.start_sheet({"name": name})
    w.write_table(TABLE, table_rows(n))
    return w.finish()


def methods(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        return {info.compress_type for info in z.infolist()}


# Every write entry point, as (name, call(opts) -> package bytes or None).
CALLS = {
    "write": lambda opts: sx.write(table_book(50), opts),
    "write_full": lambda opts: sx.write_full(table_book(50), opts)[0],
    "write_from_json": lambda opts: sx.write_from_json(table_book(50), opts),
    "write_from_json text": lambda opts: sx.write_from_json(json.dumps(table_book(50)), opts),
    "write_rows": lambda opts: sx.write_rows({"sheetName": "Data", "rows": table_book(50)["sheets"][0]["rows"]},
                                             opts),
    "WorkbookWriter": lambda opts: streamed(opts, 50)[0],
    "create_writer": lambda opts: _create_writer(opts),
    "write_arrow": lambda opts: sx.write_arrow(_arrow_table(50), opts, sheet_name="Data"),
}


def _arrow_table(n):
    import pyarrow as pa

    rows = table_rows(n)
    return pa.table({"name": [r[0] for r in rows], "x": [r[1] for r in rows], "flag": [r[3] for r in rows]})


def _create_writer(opts):
    w = sx.create_writer(opts)
    w.start_sheet({"name": "Data"})
    w.write_table(TABLE, table_rows(50))
    return w.finish()[0]


# -- compression ------------------------------------------------------------------

@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_every_entry_point_compresses_and_reads_back_the_same(call):
    plain = call(None)
    assert call({"compression": "none"}) == plain
    assert methods(plain) == {zipfile.ZIP_STORED}
    for compression in ("fast", "small"):
        packed = call({"compression": compression})
        assert methods(packed) == {zipfile.ZIP_DEFLATED}
        assert call({"compression": compression}) == packed
        assert len(packed) < len(plain)
        with zipfile.ZipFile(io.BytesIO(packed)) as z, zipfile.ZipFile(io.BytesIO(plain)) as p:
            assert [(i.filename, z.read(i)) for i in z.infolist()] == [(i.filename, p.read(i)) for i in p.infolist()]
        assert sx.parse(packed, typed=True) == sx.parse(plain, typed=True)


@pytest.mark.parametrize("value, error, message", [
    ("zip", sx.SorvoXlsxError, 'unknown compression "zip" (opts["compression"] takes "none", "fast" or "small")'),
    ("FAST", sx.SorvoXlsxError, 'unknown compression "FAST" (opts["compression"] takes "none", "fast" or "small")'),
    ("", sx.SorvoXlsxError, 'unknown compression "" (opts["compression"] takes "none", "fast" or "small")'),
    (None, TypeError, "opts[\"compression\"]: 'NoneType' object cannot be converted to 'PyString'"),
    (6, TypeError, "opts[\"compression\"]: 'int' object cannot be converted to 'PyString'"),
])
@pytest.mark.parametrize("call", [CALLS["write"], CALLS["write_rows"], CALLS["WorkbookWriter"]],
                         ids=["write", "write_rows", "WorkbookWriter"])
def test_unknown_compression_is_refused(call, value, error, message):
    with pytest.raises(error) as info:
        call({"compression": value})
    assert str(info.value) == message
    if error is sx.SorvoXlsxError:
        assert info.value.code == "SchemaViolation"


@pytest.mark.parametrize("compression", COMPRESSIONS)
def test_sheets_of_many_chunks_stream_to_the_bytes_of_a_one_shot_write(compression):
    # About 8 MB of sheet text: blocks, chunks and rows that cross them. The
    # streamed rows arrive in uneven batches; the package must not change.
    n = 120_000
    w = sx.WorkbookWriter(opts={"compression": compression})
    w.start_sheet({"name": "Data"})
    rows = table_rows(n)
    at = 0
    for size in (1, 7, 5000, 33333, n):
        w.write_table(TABLE, rows[at:at + size])
        at += size
    w.start_sheet({"name": "Small", "merges": ["A1:B2"]})
    w.write_row(row("x"))
    data, _ = w.finish()
    workbook = table_book(n)
    workbook["sheets"].append(sheet("Small", rows=[row("x")], merges=["A1:B2"]))
    assert data == sx.write(workbook, {"compression": compression})
    assert sx.write_from_json(json.dumps(workbook), {"compression": compression}) == data
    if compression != "none":
        assert methods(data) == {zipfile.ZIP_DEFLATED}
        ws = openpyxl.load_workbook(io.BytesIO(data), read_only=True)["Data"]
        last = list(ws.iter_rows(min_row=n, max_row=n, values_only=True))[0]
        assert last[:2] == (f"name {n - 1} <&>", (n - 1) * 1.5)


def test_small_is_smaller_than_fast():
    fast, small = (sx.write(table_book(20000), {"compression": c}) for c in ("fast", "small"))
    assert len(small) < len(fast)


# -- output -----------------------------------------------------------------------

class Pipe:
    """A writable binary object that cannot seek or tell, taking at most
    `step` bytes per write() call, as a raw pipe may."""

    def __init__(self, step=None):
        self.chunks = []
        self.step = step

    def write(self, data):
        data = bytes(data)[: self.step]
        self.chunks.append(data)
        return len(data)

    def value(self):
        return b"".join(self.chunks)


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("compression", COMPRESSIONS)
def test_output_takes_the_bytes_the_call_would_return(call, compression, tmp_path):
    expected = call({"compression": compression})
    target = tmp_path / "out.xlsx"
    assert call({"compression": compression, "output": str(target)}) is None
    assert target.read_bytes() == expected
    target.write_bytes(b"old content, longer than nothing")
    assert call({"compression": compression, "output": target}) is None
    assert target.read_bytes() == expected
    pipe = Pipe(step=1000)
    assert call({"compression": compression, "output": pipe}) is None
    assert pipe.value() == expected
    buffer = io.BytesIO()
    assert call({"compression": compression, "output": buffer}) is None
    assert buffer.getvalue() == expected


def test_write_full_and_finish_return_none_beside_the_lints(tmp_path):
    workbook = book(sheet("A", columns=[{"width": 300}], rows=[row(1)]))
    assert sx.write_full(workbook, {"output": tmp_path / "a.xlsx"}) == (None, sx.write_full(workbook)[1])
    w = sx.WorkbookWriter(opts={"output": tmp_path / "b.xlsx"})
    w.start_sheet({"name": "A", "columns": [{"width": 300}]})
    w.write_row(row(1))
    data, lints = sx.write_full(workbook)
    assert w.finish() == (None, lints)
    assert (tmp_path / "b.xlsx").read_bytes() == data


@pytest.mark.parametrize("compression", COMPRESSIONS)
def test_protected_output_decrypts_to_the_package(compression, tmp_path):
    expected = sx.write(table_book(300), {"compression": compression})
    target = tmp_path / "p.xlsx"
    sx.write(table_book(300), {"compression": compression, "password": "pw", "output": target})
    w = sx.WorkbookWriter(opts={"compression": compression, "password": "pw", "output": Pipe()})
    w.start_sheet({"name": "Data"})
    w.write_table(TABLE, table_rows(300))
    assert w.finish() == (None, [])
    office = msoffcrypto.OfficeFile(io.BytesIO(target.read_bytes()))
    office.load_key(password="pw")
    plain = io.BytesIO()
    office.decrypt(plain)
    assert plain.getvalue() == expected


@pytest.mark.parametrize("value, message", [
    (5, "opts[\"output\"]: 'int' object is neither a path nor a writable binary file object"),
    (None, "opts[\"output\"]: 'NoneType' object is neither a path nor a writable binary file object"),
    (object(), "opts[\"output\"]: 'object' object is neither a path nor a writable binary file object"),
])
def test_output_must_be_a_path_or_a_file_object(value, message):
    for call in (CALLS["write"], CALLS["WorkbookWriter"]):
        with pytest.raises(TypeError) as info:
            call({"output": value})
        assert str(info.value) == message


def test_output_path_faults_are_os_errors_naming_the_file(tmp_path):
    missing = tmp_path / "no such folder" / "x.xlsx"
    for call in (CALLS["write"], CALLS["write_rows"], CALLS["WorkbookWriter"]):
        with pytest.raises(FileNotFoundError) as info:
            call({"output": missing})
        assert info.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        sx.write(table_book(1), {"output": tmp_path})
    # A streaming writer opens its path at once, before any row is sent.
    with pytest.raises(FileNotFoundError):
        sx.WorkbookWriter(opts={"output": str(missing)})


def test_a_write_that_fails_leaves_an_existing_file_alone(tmp_path):
    target = tmp_path / "keep.xlsx"
    target.write_bytes(b"precious")
    with pytest.raises(sx.SorvoXlsxError):
        sx.write(book(sheet("bad/name")), {"output": target})
    with pytest.raises(sx.SorvoXlsxError):
        sx.write_rows({"rows": [row({"type": "string", "value": "x", "style": {"fill": "#12"}})]},
                      {"output": target})
    assert target.read_bytes() == b"precious"


def test_a_writer_that_does_not_finish_its_package_removes_its_file(tmp_path):
    target = tmp_path / "half.xlsx"
    w = sx.WorkbookWriter(opts={"output": target, "compression": "fast"})
    w.start_sheet({"name": "Data"})
    w.write_table(TABLE, table_rows(100_000))
    assert target.exists()
    del w
    assert not target.exists()
    w = sx.WorkbookWriter(opts={"output": target})
    with pytest.raises(sx.SorvoXlsxError) as info:
        w.finish()  # no sheet: nothing to write
    assert info.value.code == "EmptyWorkbook"
    assert not target.exists()


def test_a_write_that_fails_part_way_removes_its_file(tmp_path):
    # A file-size limit makes the write fail once the first megabyte is out
    # (for the streaming writer, in its spool file beside the target).
    script = textwrap.dedent(f"""
        import resource, signal, sys
        sys.path.insert(0, {str(ROOT / 'tests')!r})
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        import sorvo_xlsx as sx
        from test_export import table_book, TABLE, table_rows
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))
        target = sys.argv[1] + "/out.xlsx"
        try:
            sx.write(table_book(100_000), {{"output": target}})
        except OSError as e:
            print("one-shot", e.errno, e.filename == target)
        w = sx.WorkbookWriter(opts={{"output": target}})
        try:
            w.start_sheet({{"name": "Data"}})
            w.write_table(TABLE, table_rows(100_000))
            w.finish()
        except OSError as e:
            print("stream", e.errno, e.filename in (target, sys.argv[1]))
        finally:
            w = None
        import os
        print(os.listdir(sys.argv[1]))
    """)
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True, check=True)
    assert out.stdout.split("\n") == ["one-shot 27 True", "stream 27 True", "[]", ""]  # EFBIG


def test_a_file_object_that_fails_raises_its_own_exception():
    class Full:
        def __init__(self):
            self.taken = 0

        def write(self, data):
            if self.taken + len(data) > 1000:
                raise OSError(28, "No space left on device")
            self.taken += len(data)
            return len(data)

    for call in (CALLS["write"], CALLS["WorkbookWriter"]):
        with pytest.raises(OSError, match="No space left"):
            call({"output": Full(), "compression": "fast"})
    with pytest.raises(OSError, match="took 0 of"):
        sx.write(table_book(10), {"output": Pipe(step=0)})


# -- ZIP64 ------------------------------------------------------------------------

@pytest.fixture(scope="module")
def zip64_driver(native_drivers):
    """The ZIP writer alone with lowered classic limits, built with the sanitizers."""
    return native_drivers["zip64_driver"]


ZIP64_CASES = {  # (largest classic size, largest classic offset, most classic entries)
    "sizes": (1000, 10**12, 60000),
    "offsets": (10**12, 1000, 60000),
    "entry count": (10**12, 10**12, 3),
    "all": (1000, 1000, 3),
}
REPORT = book(sheet("A", rows=[row(f"x{i}", i, i % 2 == 0) for i in range(300)]), sheet("B", rows=[row("b")]))


def rezip(driver, tmp_path, limits, compression):
    """Our parts of REPORT archived again by the driver with `limits`."""
    with zipfile.ZipFile(io.BytesIO(sx.write(REPORT))) as z:
        args = []
        for i, name in enumerate(z.namelist()):
            (tmp_path / f"part{i}").write_bytes(z.read(name))
            args += [name, str(tmp_path / f"part{i}")]
    out = tmp_path / "zip64.xlsx"
    subprocess.run([str(driver), str(out), *map(str, limits), compression, *args], check=True, env=native_env())
    data = out.read_bytes()
    assert (tmp_path / "zip64.xlsx.memory").read_bytes() == data  # the in-memory path lays it out the same
    return data


@pytest.mark.parametrize("compression", ["none", "fast"])
@pytest.mark.parametrize("case", ZIP64_CASES)
def test_zip64_records_read_back_everywhere(zip64_driver, tmp_path, case, compression):
    data = rezip(zip64_driver, tmp_path, ZIP64_CASES[case], compression)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        infos = z.infolist()
        # Only entries that pass a limit take ZIP64 (version 4.5).
        assert {i.filename for i in infos if i.extract_version == 45} == {
            i.filename for i in infos
            if (case in ("sizes", "all") and max(i.file_size, i.compress_size) > 1000)
            or (case in ("offsets", "all") and i.header_offset > 1000)}
    assert sx.parse(data, typed=True) == sx.parse(sx.write(REPORT), typed=True)
    ws = openpyxl.load_workbook(io.BytesIO(data))["A"]
    assert [c.value for c in ws[300]] == ["x299", 299, False]
    if shutil.which("ssconvert"):
        source = tmp_path / "book.xlsx"
        source.write_bytes(data)
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
        subprocess.run(["ssconvert", str(source), str(tmp_path / "book.csv")], check=True, capture_output=True,
                       env=env, timeout=120)
        assert (tmp_path / "book.csv").read_text().splitlines()[-1] == "x299,299,FALSE"


def test_classic_layout_below_the_limits():
    # The first byte of the classic end record is where the archive ends less 22.
    data = sx.write(REPORT, {"compression": "fast"})
    assert data[-22:-18] == b"PK\x05\x06" and b"PK\x06\x06" not in data and b"PK\x06\x07" not in data
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert {i.extract_version for i in z.infolist()} == {20}


# -- bounded memory ---------------------------------------------------------------

@pytest.mark.skipif("LD_PRELOAD" in os.environ,
                    reason="measured on the release build: a sanitizer's shadow memory and quarantine grow RSS")
@pytest.mark.parametrize("compression", ["none", "fast"])
def test_a_streamed_export_to_a_file_keeps_memory_bounded(compression, tmp_path):
    # One million rows in a fresh process; the growth of its peak RSS over
    # what it had before the writer existed must stay within the writer's
    # 64 MiB (the rows are made one at a time by a generator).
    script = textwrap.dedent("""
        import resource, sys
        import sorvo_xlsx as sx
        compression, target = sys.argv[1], sys.argv[2]
        types = [{"type": "string"}, {"type": "number"}, {"type": "date"}, {"type": "boolean"}]
        rows = ((f"name {i}", i * 1.5, 45000 + i % 1000, i % 3 == 0) for i in range(1_000_000))
        # Warm the paths that allocate once (the writer's first sheet) before measuring.
        sx.write_rows({"rows": [{"cells": [{"type": "number", "value": 1}]}]}, {"compression": compression})
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        w = sx.WorkbookWriter(opts={"compression": compression, "output": target})
        w.start_sheet({"name": "Data"})
        w.write_table(types, rows)
        w.finish()
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
    """)
    target = tmp_path / "big.xlsx"
    out = subprocess.run([sys.executable, "-c", script, compression, str(target)], capture_output=True, text=True,
                         check=True)
    growth_kib = int(out.stdout)
    assert growth_kib < 64 * 1024, f"peak RSS grew by {growth_kib} KiB"
    with zipfile.ZipFile(target) as z:
        info = z.getinfo("xl/worksheets/sheet1.xml")
        assert info.file_size > 50_000_000
        with z.open(info) as f:
            f.seek(info.file_size - 200)
            assert f.read().endswith(b"</sheetData></worksheet>")


# -- memory running out ---------------------------------------------------------

OOM_CHILD = textwrap.dedent("""
    import base64, json, os, resource, sys
    import sorvo_xlsx as sx
    compression, target = sys.argv[1], sys.argv[2]
    # 1 MiB of text that DEFLATE shrinks by a quarter at most.
    text = base64.b64encode(os.urandom(3 << 18)).decode()
    workbook = {"sheets": [{"name": "T", "rows": [{"cells": [{"type": "string", "value": text}] * 25}] * 16}]}
    columns = [{"type": "number"}, {"type": "string"}, {"type": "string"}]
    w = sx.WorkbookWriter(opts={"compression": compression})
    w.start_sheet({"name": "S"})
    w.write_table(columns, [(0, text, text)] * 3)  # the workers are running before the cap
    written = 3
    with open("/proc/self/status") as f:
        in_use = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (in_use + (256 << 20), resource.RLIM_INFINITY))
    try:
        while True:
            w.write_table(columns, [(written, text, text)])
            written += 1
    except MemoryError:
        pass
    one_shot = []
    for opts in ({"compression": compression}, {"compression": compression, "output": target}):
        try:
            sx.write(workbook, opts)
            one_shot.append("written")
        except MemoryError:
            one_shot.append("MemoryError")
    left_behind = os.path.exists(target)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    try:
        data, lints = w.finish()
        rows = sx.parse(data, "csv").splitlines()
        finished = {"rows": len(rows), "intact": all(r.endswith(f",{text},{text}") for r in rows)}
    except MemoryError:
        finished = "MemoryError"
    print(json.dumps({"written": written, "one_shot": one_shot, "left_behind": left_behind,
                      "finished": finished}))
""")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="an address-space cap leaves AddressSanitizer no room")
@pytest.mark.parametrize("compression", ["fast", "small"])
def test_compression_that_runs_out_of_memory_raises_memory_error(compression, tmp_path):
    target = tmp_path / "out.xlsx"
    child = subprocess.run([sys.executable, "-c", OOM_CHILD, compression, str(target)], capture_output=True,
                           text=True, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    result = json.loads(child.stdout)
    # The compressed rows filled the cap (where exactly depends on how the C
    # library lays out its arenas): the writer raised MemoryError, and so did
    # both one-shot writes, leaving no file at the output path.
    assert 10 < result["written"] < 400
    assert result["one_shot"] == ["MemoryError", "MemoryError"]
    assert not result["left_behind"]
    # Memory ran out on the caller's thread (the writer is as it was before
    # the failed row) or on a worker's (the writer keeps failing).
    finished = result["finished"]
    assert finished == "MemoryError" or finished == {"rows": result["written"], "intact": True}


# -- the big one ------------------------------------------------------------------

@pytest.mark.skipif(os.environ.get("SORVO_BIG_TESTS") != "1", reason="set SORVO_BIG_TESTS=1 (minutes, ~6 GB of disk)")
def test_a_full_height_sheet_of_64_text_columns_takes_zip64(tmp_path):
    target = tmp_path / "full.xlsx"
    w = sx.WorkbookWriter(opts={"compression": "fast", "output": target})
    w.start_sheet({"name": "Full"})
    columns = [{"type": "string"}] * 64
    w.write_table(columns, ([f"r{i}c{c}-text" for c in range(64)] for i in range(1_048_576)))
    assert w.finish() == (None, [])
    with zipfile.ZipFile(target) as z:
        info = z.getinfo("xl/worksheets/sheet1.xml")
        assert info.file_size > 2**32 and info.compress_type == zipfile.ZIP_DEFLATED
        assert z.testzip() is None  # decompresses every entry and checks its CRC-32
        with z.open(info) as f:
            f.seek(info.file_size - 4096)
            tail = f.read()
    assert tail.endswith(b'<c r="BL1048576" t="inlineStr"><is><t xml:space="preserve">r1048575c63-text</t></is></c>'
                         b"</row></sheetData></worksheet>")
