"""Fixtures shared by several test files."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from helpers import native_env

ROOT = Path(__file__).resolve().parents[1]
NATIVE_DRIVERS = ("crc32_driver", "zip64_driver", "compound_file_driver")


@pytest.fixture(scope="session")
def native_drivers(tmp_path_factory):
    """The drivers of tests/native, built once per session by the project's
    own CMake build with AddressSanitizer and UndefinedBehaviorSanitizer.
    Maps each driver's name to its path."""
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    if not any(shutil.which(c) for c in ("c++", "g++", "clang++")):
        pytest.skip("no C++ compiler is installed")
    build = tmp_path_factory.mktemp("native-drivers")
    steps = [["cmake", "-S", str(ROOT), "-B", str(build), "-DSORVO_TEST_DRIVERS=ON", "-DSORVO_SANITIZE=ON"],
             ["cmake", "--build", str(build), "--parallel", str(os.cpu_count() or 1),
              "--target", *NATIVE_DRIVERS]]
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True, env=native_env())
        assert done.returncode == 0, f"{' '.join(step)} failed:\n{done.stdout}\n{done.stderr}"
    return {name: build / name for name in NATIVE_DRIVERS}
