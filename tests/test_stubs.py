"""The type stubs against the installed package: stubtest compares them with the runtime,
and mypy checks a typed usage file (and rejects a wrong one) through them."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

TYPING = Path(__file__).resolve().parent / "typecheck"


def run_mypy(*args, cwd):
    env = dict(os.environ, MYPY_CACHE_DIR=str(cwd / ".mypy_cache"))
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)


def test_stubs_match_the_runtime(tmp_path):
    r = run_mypy("mypy.stubtest", "sorvo_xlsx", "--allowlist", str(TYPING / "stubtest-allowlist.txt"),
                 cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr


def test_typed_usage_checks_and_misuse_is_caught(tmp_path):
    r = run_mypy("mypy", "--strict", str(TYPING / "usage.py"), cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr

    bad = tmp_path / "bad.py"
    bad.write_text(
        "import sorvo_xlsx\n"
        "sorvo_xlsx.parse('text')\n"
        "sorvo_xlsx.parse(b'', format='xml')\n"
        "sorvo_xlsx.write({}, {'pasword': 'x'})\n"
        "n: int = sorvo_xlsx.write({})\n"
        "sorvo_xlsx.parse(b'', limits={'output': 1})\n"
        "sorvo_xlsx.write({}, {'compression': 'best'})\n"
        "b: bytes = sorvo_xlsx.write({}, {'output': 'x.xlsx'})\n"
        "sorvo_xlsx.parse_arrow(b'', sheet=1.5)\n"
        "sorvo_xlsx.parse_arrow(b'').num_rows = 3\n"
        "sorvo_xlsx.parse_arrow(b'', limits={'output': 1})\n"
    )
    r = run_mypy("mypy", "--strict", str(bad), cwd=tmp_path)
    assert r.returncode == 1
    errors = [line for line in r.stdout.splitlines() if ": error:" in line]
    assert [e.split(":")[1] for e in errors] == ["2", "3", "4", "5", "6", "7", "8", "9", "10", "11"], r.stdout
