"""The command line as a user runs it: `python -m sorvo_xlsx ...` in a subprocess, on real files."""

import io
import json
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import msoffcrypto
import openpyxl
import pytest
from msoffcrypto.exceptions import InvalidKeyError

import sorvo_xlsx

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def run(*args, input=None, cwd=None):
    """Runs the program; `input` is bytes or text for standard input (closed when None)."""
    if isinstance(input, str):
        input = input.encode()
    return subprocess.run([sys.executable, "-m", "sorvo_xlsx", *map(str, args)], input=input or b"",
                          capture_output=True, cwd=cwd, timeout=120)


def ok(r):
    assert r.returncode == 0, r.stderr.decode()
    return r


def one_line_error(r, status=1):
    err = r.stderr.decode()
    assert r.returncode == status, err
    assert "Traceback" not in err
    assert err.count("\n") == 1 and err.startswith("error: "), err
    return err.strip()


def decrypt(data, password):
    office = msoffcrypto.OfficeFile(io.BytesIO(data))
    office.load_key(password=password, verify_password=True)
    out = io.BytesIO()
    office.decrypt(out, verify_integrity=True)
    return out.getvalue()


def values(path_or_bytes, sheet=None):
    src = io.BytesIO(path_or_bytes) if isinstance(path_or_bytes, bytes) else path_or_bytes
    wb = openpyxl.load_workbook(src)
    ws = wb[sheet] if sheet else wb.worksheets[0]
    return ws, [[c.value for c in row] for row in ws.iter_rows()]


# -- help and usage -----------------------------------------------------------

def test_help_lists_each_command_with_an_example():
    out = ok(run("--help")).stdout.decode()
    for command, example in [("write", "sorvo-xlsx write report.json"),
                             ("parse", "sorvo-xlsx parse report.xlsx"),
                             ("from-csv", "sorvo-xlsx from-csv orders.csv")]:
        assert command in out and example in out


@pytest.mark.parametrize("args", [
    (),                                            # no command
    ("frobnicate",),
    ("parse", "x.xlsx", "--format", "xml"),
    ("from-csv", "x.csv", "--delimiter", ";;"),
    ("write", "-"),                                # standard input needs -o
    ("write", "book.xlsx"),                        # default output would be the input itself
    ("write", "in.json", "--password", "s3cret"),  # no password on the command line
])
def test_usage_faults_exit_2(args, tmp_path):
    r = run(*args, cwd=tmp_path)
    assert r.returncode == 2
    assert b"usage:" in r.stderr and b"Traceback" not in r.stderr


# -- write --------------------------------------------------------------------

def test_write_example_report_to_default_name_and_back(tmp_path):
    src = tmp_path / "report.json"
    src.write_bytes((EXAMPLES / "report.json").read_bytes())
    r = ok(run("write", src))
    out = tmp_path / "report.xlsx"
    assert str(out) in r.stderr.decode()
    ws, rows = values(out)
    assert rows[0] == ["Invoice", "Customer", "Date", "Amount", "Status"]
    assert ws["A1"].font.b and ws.freeze_panes == "A2"
    assert ws["C2"].is_date and ws["D2"].value == 12499
    assert rows[-1][0] == "Total" and rows[-1][3] == pytest.approx(sum(r[3] for r in rows[1:-1]))

    md = ok(run("parse", out, "--format", "md")).stdout.decode()
    assert md.splitlines()[2] == "| INV-1001 | Northwind Traders | 2026-01-15 | 12499 | paid |"


def test_write_prints_lints_and_reads_stdin_to_stdout(tmp_path):
    book = {"sheets": [{"name": "A", "columns": [{"width": 300}],
                        "rows": [{"cells": [{"type": "string", "value": "héllo"}]}]}]}
    r = ok(run("write", "-", "-o", "-", input=json.dumps(book, ensure_ascii=False)))
    assert r.stderr.decode() == "warning: ClampedColumnWidth: column width 300 clamped to 255\n"
    assert r.stdout[:2] == b"PK"
    assert values(r.stdout)[1] == [["héllo"]]


def test_write_password_from_stdin_decrypts_with_msoffcrypto(tmp_path):
    src = EXAMPLES / "report.json"
    out = tmp_path / "secret.xlsx"
    ok(run("write", src, "-o", out, "--password", input="pä ss word\n"))
    data = out.read_bytes()
    assert data[:8] == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    plain = decrypt(data, "pä ss word")          # the whole line but its newline
    assert values(plain)[1][1][1] == "Northwind Traders"
    with pytest.raises(InvalidKeyError):
        decrypt(data, "pä ss word\n")

    # JSON on standard input too: the password is its first line.
    text = src.read_text()
    ok(run("write", "-", "-o", out, "--password", input="k3y\r\n" + text))
    assert values(decrypt(out.read_bytes(), "k3y"))[1][0][0] == "Invoice"

    # The encrypted file is refused by parse with a clear line.
    err = one_line_error(run("parse", out))
    assert "password-protected" in err


@pytest.mark.parametrize("stdin", ["", "\n"])
def test_write_refuses_a_missing_or_empty_password(tmp_path, stdin):
    out = tmp_path / "x.xlsx"
    err = one_line_error(run("write", EXAMPLES / "report.json", "-o", out, "--password", input=stdin))
    assert "password" in err
    assert not out.exists()


@pytest.mark.parametrize("text, expected", [
    ('{"sheets": [}', "error: InvalidJson: invalid JSON syntax at line 1 column 13"),
    ('{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "numbr"}]}]}]}',
     "error: SchemaViolation: unknown variant `numbr`"),
    ("[1, 2]", "error: SchemaViolation: "),
    ('{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "number", "value": NaN}]}]}]}',
     "error: InvalidJson: invalid JSON syntax at line 1 column "),
    ('{"sheets": []}', "error: EmptyWorkbook: "),
    ('{"sheets": [{"name": "Q1/Q2"}]}', 'error: InvalidSheetName: sheet name "Q1/Q2"'),
])
def test_write_bad_json_is_one_line_with_code_and_message(tmp_path, text, expected):
    src = tmp_path / "bad.json"
    src.write_text(text)
    err = one_line_error(run("write", src))
    assert err.startswith(expected), err
    if "SchemaViolation" in expected:
        assert " at line 1 column " in err            # located in the text
    assert not (tmp_path / "bad.xlsx").exists()


# -- parse --------------------------------------------------------------------

@pytest.fixture
def two_sheets(tmp_path):
    path = tmp_path / "two.xlsx"
    path.write_bytes(sorvo_xlsx.write({"sheets": [
        {"name": "First", "rows": [{"cells": [{"type": "string", "value": "a,b"}, {"type": "number", "value": 2.5}]}]},
        {"name": "Second", "rows": [{"cells": [{"type": "boolean", "value": True},
                                               {"type": "date", "value": "2026-03-01"}]}]},
    ]}))
    return path


@pytest.mark.parametrize("args, expected", [
    ((), '{"sheets":[{"name":"First","rows":[["a,b",2.5]]},{"name":"Second","rows":[[true,"2026-03-01"]]}]}\n'),
    (("--sheet", "Second"), '{"sheets":[{"name":"Second","rows":[[true,"2026-03-01"]]}]}\n'),
    (("--format", "csv"), '"a,b",2.5\n'),
    (("--format", "csv", "--sheet", "Second"), "TRUE,2026-03-01\n"),
    (("--format", "md", "--sheet", "Second"), "| TRUE | 2026-03-01 |\n| --- | --- |\n"),
])
def test_parse_formats_to_stdout(two_sheets, args, expected):
    assert ok(run("parse", two_sheets, *args)).stdout.decode() == expected


def test_parse_typed_to_file_writes_back_through_write(two_sheets, tmp_path):
    typed = tmp_path / "typed.json"
    ok(run("parse", two_sheets, "--typed", "-o", typed))
    assert json.loads(typed.read_text())["sheets"][1]["rows"][0]["cells"][0] == {"type": "boolean", "value": True}
    ok(run("write", typed, "-o", tmp_path / "again.xlsx"))
    again = ok(run("parse", tmp_path / "again.xlsx")).stdout
    assert again == ok(run("parse", two_sheets)).stdout


def test_parse_reads_stdin(two_sheets):
    r = ok(run("parse", "-", "--format", "csv", input=two_sheets.read_bytes()))
    assert r.stdout == b'"a,b",2.5\n'


@pytest.mark.parametrize("make_input, args, expected", [
    (lambda p: p / "missing.xlsx", ("parse",), "error: cannot read '{}': No such file or directory"),
    (lambda p: p / "missing.json", ("write",), "error: cannot read '{}': No such file or directory"),
    (lambda p: p / "missing.csv", ("from-csv",), "error: cannot read '{}': No such file or directory"),
    (lambda p: p, ("parse",), "error: cannot read '{}': it is a directory"),
    (lambda p: p / "notes.txt", ("parse",), "error: SchemaViolation: malformed OPC zip container"),
    (lambda p: p / "latin1.json", ("write",), "error: '{}' is not UTF-8 text (byte 0xe9 at offset 2)"),
    (lambda p: p / "latin1.csv", ("from-csv",), "error: '{}' is not UTF-8 text (byte 0xe9)"),
])
def test_unreadable_inputs_are_one_line(tmp_path, make_input, args, expected):
    (tmp_path / "notes.txt").write_text("just text, no zip")
    (tmp_path / "latin1.json").write_bytes(b'{"\xe9": 1}')
    (tmp_path / "latin1.csv").write_bytes(b"a,b\ncaf\xe9,1\n")
    path = make_input(tmp_path)
    err = one_line_error(run(*args, path, "-o", tmp_path / "out.xlsx"))
    assert err == expected.format(path)


@pytest.mark.parametrize("fmt", ["json", "csv", "md"])
def test_parse_unknown_sheet(two_sheets, fmt):
    err = one_line_error(run("parse", two_sheets, "--format", fmt, "--sheet", "Nope"))
    assert err == 'error: SchemaViolation: no sheet named "Nope"'


def test_parse_unwritable_output(two_sheets, tmp_path):
    err = one_line_error(run("parse", two_sheets, "-o", tmp_path / "no-such-dir" / "out.json"))
    assert err.startswith("error: cannot write ") and "No such file or directory" in err


# -- compression ----------------------------------------------------------------

def entry_methods(path):
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        return {i.compress_type for i in z.infolist()}


@pytest.mark.parametrize("command, source", [("write", "book.json"), ("from-csv", "book.csv")])
def test_compression_defaults_to_fast_at_the_prompt(command, source, tmp_path):
    (tmp_path / "book.json").write_text(json.dumps({"sheets": [{"name": "S", "rows": [
        {"cells": [{"type": "string", "value": f"row {i}"}, {"type": "number", "value": i}]} for i in range(3000)]}]}))
    (tmp_path / "book.csv").write_text("a,b\n" + "".join(f"row {i},{i}\n" for i in range(3000)))
    sizes = {}
    for compression in (None, "none", "fast", "small"):
        out = tmp_path / f"{compression}.xlsx"
        ok(run(command, tmp_path / source, "-o", out, *(["--compression", compression] if compression else [])))
        sizes[compression] = out.stat().st_size
        deflated = compression != "none"
        assert entry_methods(out) == {zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED}
    assert (tmp_path / "None.xlsx").read_bytes() == (tmp_path / "fast.xlsx").read_bytes()
    assert sizes["small"] < sizes["fast"] < sizes["none"]
    if command == "write":
        assert (tmp_path / "none.xlsx").read_bytes() == sorvo_xlsx.write_from_json((tmp_path / source).read_text())
    err = run(command, tmp_path / source, "-o", tmp_path / "x.xlsx", "--compression", "zip")
    assert err.returncode == 2 and b"invalid choice: 'zip'" in err.stderr


def test_from_csv_to_an_unwritable_path_leaves_nothing(tmp_path):
    src = tmp_path / "a.csv"
    src.write_text("a\n1\n")
    err = one_line_error(run("from-csv", src, "-o", tmp_path / "no-such-dir" / "out.xlsx"))
    assert err == f"error: cannot write '{tmp_path / 'no-such-dir' / 'out.xlsx'}': No such file or directory"
    err = one_line_error(run("from-csv", src, "-o", tmp_path))
    assert err == f"error: cannot write '{tmp_path}': it is a directory"
    err = one_line_error(run("from-csv", src, "-o", tmp_path / "b.xlsx", "--sheet", "a/b"))
    assert err.startswith("error: InvalidSheetName")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.csv"]


# -- from-csv -----------------------------------------------------------------

def test_from_csv_mixed_values(tmp_path):
    src = tmp_path / "orders.csv"
    src.write_text(
        "id,amount,zip,note,flag\n"
        "1,12.50,01234,first,yes\n"
        "2,-3,98765,\"with, comma\",\n"
        "3,1e3,00000,42,no\n"
        "4,,12345,\"line\nbreak\",\n"
        "5,n/a,1234567890123456789,7.25,\n"        # text in a number column; an id too long for a double
        "6,0.1,-0,  8 ,x,extra\n",                  # a cell beyond the header
        encoding="utf-8",
    )
    r = ok(run("from-csv", src))
    assert "6 rows" in r.stderr.decode()
    ws, rows = values(tmp_path / "orders.xlsx")
    assert ws.title == "orders" and ws.freeze_panes == "A2"
    assert all(c.font.b for c in ws[1][:5])
    assert rows == [
        ["id", "amount", "zip", "note", "flag", None],
        [1, 12.5, "01234", "first", "yes", None],
        [2, -3, 98765, "with, comma", None, None],
        [3, 1000, "00000", 42, "no", None],
        [4, None, 12345, "line\nbreak", None, None],
        [5, "n/a", "1234567890123456789", 7.25, None, None],
        [6, 0.1, 0, 8, "x", "extra"],
    ]
    assert not ws["A2"].font.b


def test_from_csv_keeps_numbers_beyond_a_double_as_text(tmp_path):
    # Read as numbers they would become infinity or 0.
    src = tmp_path / "far.csv"
    src.write_text("n,m\n1e400,1\n-1E+999,2\n1e-400,3\n0e-400,4\n2.5e3,5\n")
    ok(run("from-csv", src))
    assert values(tmp_path / "far.xlsx")[1] == [["n", "m"], ["1e400", 1], ["-1E+999", 2], ["1e-400", 3], [0, 4],
                                                [2500, 5]]


def test_from_csv_value_kinds_hold_past_the_sampled_rows(tmp_path):
    n = 2500
    lines = ["n,s"] + [f"{i},k{i}" for i in range(n)]
    lines[1800] = "late text,17"                # after the rows that chose the column types
    src = tmp_path / "big.csv"
    src.write_text("\n".join(lines) + "\n")
    ok(run("from-csv", src, "--sheet", "Data"))
    ws, rows = values(tmp_path / "big.xlsx", "Data")
    assert len(rows) == n + 1
    assert rows[1800] == ["late text", 17]
    assert rows[1799] == [1798, "k1798"] and rows[-1] == [n - 1, f"k{n - 1}"]


@pytest.mark.parametrize("delimiter, sep", [(";", ";"), ("\\t", "\t"), ("tab", "\t")])
def test_from_csv_stdin_to_stdout_with_delimiter(delimiter, sep):
    text = "\ufeff" + sep.join(["name", "price"]) + "\n" + sep.join(["Käse", "3,5"]) + "\n" + sep.join(["Brot", "2"]) + "\n"
    r = ok(run("from-csv", "-", "-o", "-", "--delimiter", delimiter, input=text))
    ws, rows = values(r.stdout)
    assert ws.title == "Sheet1"
    assert rows == [["name", "price"], ["Käse", "3,5" if sep == "\t" else "3,5"], ["Brot", 2]]


def test_from_csv_empty_file_and_bad_sheet_name(tmp_path):
    src = tmp_path / "empty.csv"
    src.write_text("")
    ok(run("from-csv", src))
    assert values(tmp_path / "empty.xlsx")[1] == []
    err = one_line_error(run("from-csv", src, "--sheet", "a/b"))
    assert err.startswith('error: InvalidSheetName: sheet name "a/b"')


def test_from_csv_sheet_name_from_the_file_name(tmp_path):
    # Forbidden characters become "_", apostrophes leave both ends of the cut name.
    src = tmp_path / ("'q[1]" + "a" * 25 + "'tail.csv")
    src.write_text("x\n1\n")
    ok(run("from-csv", src, "-o", tmp_path / "out.xlsx"))
    assert values(tmp_path / "out.xlsx")[0].title == "q_1_" + "a" * 25


def test_from_csv_and_write_drop_what_xml_cannot_hold(tmp_path):
    src = tmp_path / "odd.csv"
    src.write_text("na\ufffeme,n\n\uffffa,1\nb,2\n", encoding="utf-8")
    ok(run("from-csv", src))
    assert values(tmp_path / "odd.xlsx")[1] == [["name", "n"], ["a", 1], ["b", 2]]
    text = json.dumps({"sheets": [{"name": "S\ufffe", "rows": [{"cells": [{"type": "string", "value": "x\uffffy"}]}]}]})
    r = ok(run("write", "-", "-o", "-", input=text))
    ws, rows = values(r.stdout)
    assert (ws.title, rows) == ("S", [["xy"]])


def test_from_csv_progress_only_on_a_terminal(tmp_path):
    pty = pytest.importorskip("pty")
    import os

    src = tmp_path / "large.csv"
    line = "12345,some text that pads the line out,3.25\n"
    src.write_text("a,b,c\n" + line * (5 * 1024 * 1024 // len(line)))    # above the 4 MB threshold
    args = [sys.executable, "-m", "sorvo_xlsx", "from-csv", str(src), "-o", str(tmp_path / "large.xlsx")]

    piped = subprocess.run(args, capture_output=True, timeout=120)
    assert piped.returncode == 0 and b"%" not in piped.stderr

    leader, follower = pty.openpty()
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    seen = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:                         # the program closed its end
            break
        if not chunk:
            break
        seen += chunk
    os.close(leader)
    assert proc.wait(timeout=120) == 0
    assert b"(100%)" in seen and b"\r" in seen


def test_write_password_prompt_on_a_terminal_does_not_echo(tmp_path):
    pty = pytest.importorskip("pty")
    import os

    out = tmp_path / "secret.xlsx"
    pid, fd = pty.fork()                         # the child's terminal is ours to type on
    if pid == 0:
        os.execv(sys.executable, [sys.executable, "-m", "sorvo_xlsx", "write",
                                  str(EXAMPLES / "report.json"), "-o", str(out), "--password"])
    seen = b""
    while b"Password:" not in seen:
        seen += os.read(fd, 1024)
    os.write(fd, b"typed secret\n")
    while True:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(fd)
    assert os.waitpid(pid, 0)[1] == 0, seen
    assert b"typed secret" not in seen and b"wrote " in seen
    assert values(decrypt(out.read_bytes(), "typed secret"))[1][0][0] == "Invoice"


# -- output safety --------------------------------------------------------------

BIG_BOOK = {"sheets": [{"name": "S", "rows": [{"cells": [{"type": "string", "value": f"row {i} " * 8}]}
                                            for i in range(3000)]}]}


def _inputs(tmp_path):
    src = tmp_path / "big.json"
    src.write_text(json.dumps(BIG_BOOK))
    csv_src = tmp_path / "big.csv"
    csv_src.write_text("".join(f"{i},row {i} text\n" for i in range(3000)))
    xlsx_src = tmp_path / "big.xlsx"
    xlsx_src.write_bytes(sorvo_xlsx.write(BIG_BOOK))
    return {"write": src, "from-csv": csv_src, "parse": xlsx_src}


def run_limited(args, cwd, max_bytes):
    """Runs the program with files limited to `max_bytes` (writing past it fails with EFBIG)."""
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (max_bytes, max_bytes))

    return subprocess.run([sys.executable, "-m", "sorvo_xlsx", *map(str, args)], stdin=subprocess.DEVNULL,
                          capture_output=True, cwd=cwd, timeout=120, preexec_fn=limit)


@pytest.mark.parametrize("command", ["write", "from-csv", "parse"])
@pytest.mark.parametrize("existing", [True, False])
def test_a_failing_write_leaves_the_old_file_and_no_temporary_file(tmp_path, command, existing):
    src = _inputs(tmp_path)[command]
    out = tmp_path / "out" / "result.xlsx"
    out.parent.mkdir()
    old = b"the good file that was here"
    if existing:
        out.write_bytes(old)
        out.chmod(0o640)
    r = run_limited([command, src, "-o", out], tmp_path, 20_000)
    err = one_line_error(r)
    assert err == f"error: cannot write '{out}': File too large"
    assert sorted(p.name for p in out.parent.iterdir()) == (["result.xlsx"] if existing else [])
    if existing:
        assert out.read_bytes() == old and out.stat().st_mode & 0o777 == 0o640

    # Without the limit the file is replaced whole, keeping its permissions.
    ok(run(command, src, "-o", out))
    assert sorted(p.name for p in out.parent.iterdir()) == ["result.xlsx"]
    assert out.read_bytes()[:2] == (b'{"' if command == "parse" else b"PK")
    if existing:
        assert out.stat().st_mode & 0o777 == 0o640


def test_output_through_a_symbolic_link_replaces_the_file_it_names(tmp_path):
    src = _inputs(tmp_path)["write"]
    real = tmp_path / "real.xlsx"
    real.write_bytes(b"old")
    link = tmp_path / "link.xlsx"
    link.symlink_to(real)
    ok(run("write", src, "-o", link))
    assert link.is_symlink() and real.read_bytes()[:2] == b"PK"


@pytest.mark.parametrize("command", ["write", "from-csv", "parse"])
@pytest.mark.parametrize("spelling", ["same", "dotted", "relative", "symlink", "hardlink"])
def test_output_naming_the_input_is_refused(tmp_path, command, spelling):
    src = _inputs(tmp_path)[command]
    before = src.read_bytes()
    (tmp_path / "sub").mkdir()
    output = {
        "same": str(src),
        "dotted": str(tmp_path / "sub" / ".." / src.name),
        "relative": f"./{src.name}",
        "symlink": str(tmp_path / "sub" / "alias"),
        "hardlink": str(tmp_path / "sub" / "twin"),
    }[spelling]
    if spelling == "symlink":
        os.symlink(src, output)
    if spelling == "hardlink":
        os.link(src, output)
    r = run(command, src, "-o", output, cwd=tmp_path)
    assert r.returncode == 2 and b"Traceback" not in r.stderr
    assert f"-o {output!r} is the input file".encode() in r.stderr
    assert src.read_bytes() == before


@pytest.mark.parametrize("text", [
    "[" * 100_000 + "]" * 100_000,
    '{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "string", "value": ' + "[" * 100_000 + "]" * 100_000,
    '{"sheets": [{"name": "A", "name": "B"}]}',
    '{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "number", "value": 1e400}]}]}]}',
    '{"sheets": [{"name": "A", "rows": [{"cells": [{"type": "number", "value": -Infinity}]}]}]}',
], ids=["deep array", "deep value", "duplicate key", "number out of range", "infinity"])
def test_write_fails_as_write_from_json_does_in_one_line(tmp_path, text):
    src = tmp_path / "in.json"
    src.write_text(text)
    err = one_line_error(run("write", src))
    with pytest.raises(sorvo_xlsx.SorvoXlsxError) as info:
        sorvo_xlsx.write_from_json(text)
    assert err == f"error: {info.value.code}: {info.value.message}"
    assert not (tmp_path / "in.xlsx").exists()
