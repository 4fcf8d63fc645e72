"""Building from source: a missing native library stops CMake with one
message that names it and says how to install it, before anything compiles."""

import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]

pytestmark = pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")


def configure(tmp_path, *options):
    return subprocess.run(["cmake", "-S", str(REPO), "-B", str(tmp_path / "build"), *options],
                          capture_output=True, text=True)


def test_configure_finds_every_library_here(tmp_path):
    out = configure(tmp_path)
    assert out.returncode == 0, out.stderr
    assert "sorvo-xlsx links simdjson" in out.stdout


@pytest.mark.parametrize("options, missing, debian, fedora, brew", [
    (["-DCMAKE_DISABLE_FIND_PACKAGE_simdjson=ON"], "simdjson", "libsimdjson-dev", "simdjson-devel", "simdjson"),
    # Nothing under a root that holds nothing: all of them at once, in one message.
    (["-DCMAKE_FIND_ROOT_PATH=/nonexistent", "-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY",
      "-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY", "-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY"],
     "simdjson, OpenSSL 3 libcrypto, utf8proc, ISA-L, libdeflate, zlib",
     "libsimdjson-dev libssl-dev libutf8proc-dev libisal-dev libdeflate-dev zlib1g-dev",
     "simdjson-devel openssl-devel utf8proc-devel isa-l-devel libdeflate-devel zlib-devel",
     "simdjson openssl@3 utf8proc isa-l libdeflate zlib"),
])
def test_a_missing_library_is_named_with_the_commands_that_install_it(tmp_path, options, missing, debian, fedora,
                                                                        brew):
    out = configure(tmp_path, *options)
    assert out.returncode != 0
    message = " ".join(out.stderr.split())
    assert f"sorvo-xlsx cannot be built: missing {missing}." in message
    assert "scripts/install-deps.sh" in message
    assert f"Debian/Ubuntu: sudo apt-get install {debian} " in message
    assert f"Fedora: sudo dnf install {fedora} " in message
    assert f"Homebrew: brew install {brew} " in message
    # One message, and nothing was built.
    assert out.stderr.count("CMake Error") == 1
    assert not list((tmp_path / "build").rglob("*.o"))
