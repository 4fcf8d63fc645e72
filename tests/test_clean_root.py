"""The wheel on a clean system: a minimal Debian root made by debootstrap
(python3 and its venv module, no compiler, no -dev packages, no glib), the
wheel installed into a venv there, the demo and a short self-check run in it.

Needs root, debootstrap and a wheel named by SORVO_WHEEL (`make test` builds
one with `make wheel` when debootstrap is installed). The root is built once
into build/debroot by scripts/clean-root.sh and kept; the venv in it is made
anew on every run.
"""

import io
import json
import os
import shutil
import subprocess
import zipfile
from pathlib import Path

import msoffcrypto
import olefile
import openpyxl
import pytest

import sorvo_xlsx

REPO = Path(__file__).resolve().parents[1]
ROOT = REPO / "build" / "debroot"
VENV = "/opt/sorvo-check"
WORK = "/tmp/sorvo-check"
PASSWORD = "Grüße \U0001F511"
# What the installed module may load from the system: the C and C++ runtimes.
SYSTEM_LIBRARIES = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                    "ld-linux-x86-64.so.2", "libpthread.so.0", "libdl.so.2", "librt.so.1"}


def chroot(*args, check=True):
    out = subprocess.run(["chroot", str(ROOT), *args], capture_output=True, text=True,
                         env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": "/root"})
    if check and out.returncode != 0:
        pytest.fail(f"{' '.join(args)} failed ({out.returncode}):\n{out.stdout}\n{out.stderr}")
    return out


@pytest.fixture(scope="module")
def wheel():
    name = os.environ.get("SORVO_WHEEL")
    if not name:
        pytest.skip("SORVO_WHEEL names no wheel (make test builds one when debootstrap is installed)")
    path = Path(name)
    assert path.is_file() and "manylinux" in path.name, f"not a manylinux wheel: {name}"
    return path


@pytest.fixture(scope="module")
def installed(wheel):
    if shutil.which("debootstrap") is None:
        pytest.skip("debootstrap is not installed")
    if os.geteuid() != 0:
        pytest.skip("a chroot needs root")
    subprocess.run([str(REPO / "scripts" / "clean-root.sh"), str(ROOT)], check=True, timeout=1800)
    for folder in (VENV, WORK):
        shutil.rmtree(ROOT / folder.lstrip("/"), ignore_errors=True)
    work = ROOT / WORK.lstrip("/")
    (work / "out").mkdir(parents=True)
    shutil.copy(wheel, work / wheel.name)
    shutil.copy(REPO / "examples" / "report.json", work / "report.json")
    shutil.copy(REPO / "tests" / "clean_root_check.py", work / "check.py")
    chroot("/usr/bin/python3", "-m", "venv", VENV)
    chroot(f"{VENV}/bin/pip", "install", "--quiet", "--no-index", f"{WORK}/{wheel.name}")
    return work


def test_the_root_has_no_compiler_headers_or_glib(installed):
    packages = chroot("dpkg-query", "-W", "-f", "${Package}\n").stdout.split()
    assert "python3" in packages and "python3-venv" in packages
    offenders = [p for p in packages if p.endswith("-dev") or p in ("gcc", "g++", "cpp") or p.startswith("libglib")]
    assert offenders == []


def test_the_module_loads_nothing_but_the_c_and_cxx_runtimes(installed):
    module = chroot(f"{VENV}/bin/python", "-c", "import sorvo_xlsx._sorvo_xlsx as m; print(m.__file__)").stdout.strip()
    lines = chroot("ldd", module).stdout.splitlines()
    assert lines and not any("not found" in line for line in lines)
    package_dir = str(Path(module).parent.parent)
    for line in lines:
        name = line.split()[0]
        target = line.split("=>")[1].split()[0] if "=>" in line else name
        # Anything else is a library the wheel carries.
        assert Path(name).name in SYSTEM_LIBRARIES or target.startswith(package_dir), line


def test_the_demo_writes_a_workbook_and_prints_it_back(installed):
    chroot(f"{VENV}/bin/python", "-m", "sorvo_xlsx", "write", f"{WORK}/report.json", "-o", f"{WORK}/out/report.xlsx")
    shown = chroot(f"{VENV}/bin/python", "-m", "sorvo_xlsx", "parse", f"{WORK}/out/report.xlsx", "--format", "md").stdout
    data = (installed / "out" / "report.xlsx").read_bytes()
    # The same workbook as this machine's build writes (the command line
    # compresses with "fast" by default), shown the same way.
    report = json.loads((REPO / "examples" / "report.json").read_text(encoding="utf-8"))
    assert data == sorvo_xlsx.write(report, {"compression": "fast"})
    assert shown == sorvo_xlsx.parse(data, format="md")
    assert shown.startswith("| ")


def test_styled_and_encrypted_writes_and_a_parse_round_trip(installed):
    result = json.loads(chroot(f"{VENV}/bin/python", f"{WORK}/check.py", f"{WORK}/out").stdout)
    assert result["signature"] == "d0cf11e0a1b11ae1" and result["version"] == [3, 9]
    assert result["directory"] == ["Root Entry", "EncryptionInfo", "EncryptedPackage"]
    assert result["round_trip"] is True
    assert result["compressed_round_trip"] == [True, True]
    assert result["markdown"].splitlines()[:3] == ["| Region | Revenue |", "| --- | --- |", "| Süd | 12540 |"]
    assert result["faults"] == [["DuplicateSheetName", 'duplicate sheet name "οδος"'], None,
                                ["DuplicateSheetName", 'duplicate sheet name "E\\u{301}"']]

    # What the root wrote, read by real consumers here.
    styled = (installed / "out" / "styled.xlsx").read_bytes()
    sheet = openpyxl.load_workbook(io.BytesIO(styled))["Straße"]
    assert [[c.value for c in r] for r in sheet.iter_rows()] == [["Region", "Revenue"], ["Süd", 12540], ["Nord", 2.5]]
    assert sheet["A1"].font.b and sheet["A1"].fill.fgColor.rgb.lower().endswith("1f4e79")
    assert sheet.freeze_panes == "A2"

    for name in ("fast.xlsx", "small.xlsx", "streamed.xlsx"):
        with zipfile.ZipFile(installed / "out" / name) as z:
            assert z.testzip() is None
            assert {i.compress_type for i in z.infolist()} == {zipfile.ZIP_DEFLATED}
    for name in ("fast.xlsx", "small.xlsx"):
        again = openpyxl.load_workbook(installed / "out" / name)["Straße"]
        assert [[c.value for c in r] for r in again.iter_rows()] == [["Region", "Revenue"], ["Süd", 12540],
                                                                      ["Nord", 2.5]]
    streamed = openpyxl.load_workbook(installed / "out" / "streamed.xlsx", read_only=True)["Rows"]
    rows = list(streamed.iter_rows(values_only=True))
    assert len(rows) == 100_000 and rows[-1] == (99_999, "row 99999")

    locked = (installed / "out" / "locked.xlsx").read_bytes()
    ole = olefile.OleFileIO(io.BytesIO(locked), raise_defects=olefile.DEFECT_INCORRECT)
    assert ole.parsing_issues == []
    assert sorted(ole.listdir()) == [["EncryptedPackage"], ["EncryptionInfo"]]
    ole.close()
    office = msoffcrypto.OfficeFile(io.BytesIO(locked))
    office.load_key(password=PASSWORD, verify_password=True)
    decrypted = io.BytesIO()
    office.decrypt(decrypted, verify_integrity=True)
    assert decrypted.getvalue() == styled
