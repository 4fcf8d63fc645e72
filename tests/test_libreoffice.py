"""LibreOffice opens what we write as a user would, driven through its UNO API:
password-protected files with their password, and cells that show what the
README says they show.

LibreOffice runs headless for the whole module; a small script under the
system's Python (which has `uno`) opens files in it and reads cells.
"""

import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
from pathlib import Path

import pytest

import sorvo_xlsx as sx
from helpers import book, row, sheet

SOFFICE = shutil.which("soffice")
SYSTEM_PYTHON = "/usr/bin/python3"
DRIVER = Path(__file__).with_name("uno_driver.py")
README = Path(__file__).resolve().parents[1] / "README.md"


def office_env(home):
    """The environment of LibreOffice and the driver: no sanitizer or Python
    path of this process, its own home, and an English (US) locale, in which
    LibreOffice formats numbers with "," for thousands and "." for decimals."""
    drop = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONPATH", "PYTHONHOME")
    env = {k: v for k, v in os.environ.items() if k not in drop}
    env.update(HOME=str(home), TMPDIR=str(home), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


def has_uno():
    if SOFFICE is None or not os.access(SYSTEM_PYTHON, os.X_OK):
        return False
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run([SYSTEM_PYTHON, "-I", "-c", "import uno"], capture_output=True, env=env).returncode == 0


pytestmark = pytest.mark.skipif(not has_uno(), reason="LibreOffice (soffice) or Python-UNO under /usr/bin/python3 "
                                                      "is not installed")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process):
    # LibreOffice runs in its own process group: the launcher and the office.
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=15)
    except ProcessLookupError:
        pass
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


@pytest.fixture(scope="module")
def office(tmp_path_factory):
    """Runs the driver's requests against one LibreOffice; returns its results."""
    root = tmp_path_factory.mktemp("office")
    (root / "home").mkdir()
    env = office_env(root / "home")
    log_path = root / "soffice.log"
    port = free_port()
    with open(log_path, "wb") as log:
        process = subprocess.Popen(
            [SOFFICE, f"-env:UserInstallation={(root / 'profile').as_uri()}", "--headless", "--invisible",
             "--norestore", "--nologo", "--nodefault", f"--accept=socket,host=127.0.0.1,port={port};urp;"],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env, start_new_session=True)

    def run(requests):
        out = subprocess.run([SYSTEM_PYTHON, "-I", str(DRIVER), str(port)], input=json.dumps(requests),
                             capture_output=True, text=True, env=env, timeout=300)
        assert out.returncode == 0, f"{out.stderr}\nLibreOffice said: {log_path.read_text(errors='replace')}"
        return json.loads(out.stdout)

    try:
        run([])  # waits for LibreOffice to answer
        yield run
    finally:
        stop(process)


def open_in_office(office, path, cells, **request):
    return office([{"path": str(path), "cells": cells, **request}])[0]


# -- password protection ----------------------------------------------------------

@pytest.mark.parametrize("password", [
    "correct horse",
    "Grüße \U0001F511 \U00010348",  # non-ASCII, and code points above U+FFFF
])
def test_libreoffice_opens_an_encrypted_file_with_its_password_only(office, tmp_path, password):
    path = tmp_path / "locked.xlsx"
    path.write_bytes(sx.write(book(sheet("Locked", rows=[row("Süd \U0001F511", 42)])), {"password": password}))
    right, wrong, none = office([
        {"path": str(path), "password": password, "cells": ["A1", "B1"]},
        {"path": str(path), "password": password[:-1], "cells": ["A1"]},
        {"path": str(path), "cells": ["A1"]},
    ])
    assert right == {"opened": True, "shown": ["Süd \U0001F511", "42"]}
    assert not wrong["opened"] and not none["opened"]


@pytest.mark.parametrize("count, difat_sectors", [(7400, 1), (14100, 2)])
def test_libreoffice_opens_a_large_encrypted_file(office, tmp_path, count, difat_sectors):
    # Over 7 MB the compound file lists its allocation table through DIFAT
    # sectors; over 15 MB through a chain of them.
    rows = [row(f"{i:07d}" + "x" * 1000) for i in range(count)]
    data = sx.write(book(sheet("Big", rows=rows)), {"password": "pw"})
    assert struct.unpack_from("<I", data, 0x48)[0] == difat_sectors
    path = tmp_path / "big.xlsx"
    path.write_bytes(data)
    result = open_in_office(office, path, ["A1", f"A{count}"], password="pw")
    assert result == {"opened": True, "shown": [rows[0]["cells"][0]["value"], rows[-1]["cells"][0]["value"]]}


def test_libreoffice_opens_an_encrypted_stream(office, tmp_path):
    writer = sx.WorkbookWriter(opts={"password": "pw"})
    writer.start_sheet({"name": "Orders"})
    writer.write_table([{"type": "string"}, {"type": "number"}], [("A-1", 1.5), ("A-2", 2.5)])
    writer.end_sheet()
    data, _ = writer.finish()
    path = tmp_path / "stream.xlsx"
    path.write_bytes(data)
    assert open_in_office(office, path, ["A2", "B2"], sheet="Orders", password="pw") == {
        "opened": True, "shown": ["A-2", "2.5"]}


# -- what the README promises -----------------------------------------------------

def readme():
    return README.read_text(encoding="utf-8")


def test_quick_start_shows_what_the_readme_says(office, tmp_path, monkeypatch):
    code = re.search(r"## Quick start\n+```python\n(.*?)```", readme(), re.S).group(1)
    monkeypatch.chdir(tmp_path)
    exec(compile(code, "README.md quick start", "exec"), {})  # writes sales.xlsx
    # The comment on North's revenue (cell C2) says what the cell shows.
    claim = re.search(r"1254000.*# shows (\S+)", code).group(1)
    result = open_in_office(office, tmp_path / "sales.xlsx", ["A2", "C2", "C4"], sheet="Sales")
    assert result == {"opened": True, "shown": ["North", claim, "22,416.50€"]}


def test_percent_shows_what_the_readme_says(office, tmp_path):
    value, claim = re.search(r"`(0\.\d+)` shows as ([^ |]+)", readme()).groups()
    path = tmp_path / "percent.xlsx"
    path.write_bytes(sx.write(book(sheet("P", rows=[row({"type": "percent", "value": float(value)})]))))
    assert open_in_office(office, path, ["A1"]) == {"opened": True, "shown": [claim]}
