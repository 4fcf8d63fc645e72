#!/usr/bin/env bash
# Builds and installs the package with its test extras, runs the test suite,
# then runs it again against an AddressSanitizer + UndefinedBehaviorSanitizer
# build of the extension. Any failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
python3 -m pip install --quiet --upgrade pip scikit-build-core
python3 -m pip install --quiet ".[test]"
python3 -m pytest -q "$@"

echo "== sanitizer run =="
asan_dir=build/asan-site
rm -rf "$asan_dir"
SORVO_SANITIZE=ON python3 -m pip install --quiet --no-deps --no-build-isolation \
  -C build-dir=build/asan -C cmake.build-type=Debug --target "$asan_dir" .
libasan=$(g++ -print-file-name=libasan.so)
# The C++ runtime is preloaded too: AddressSanitizer finds the __cxa_throw it
# intercepts only when libstdc++ is there as it starts, and the engine throws
# (and catches) on its allocation and size-limit paths.
libstdcxx=$(g++ -print-file-name=libstdc++.so)
# The clean-root test tries the release wheel, not this build: left out here.
env -u SORVO_WHEEL PYTHONPATH="$PWD/$asan_dir" LD_PRELOAD="$libasan $libstdcxx" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  python3 -m pytest -q -p no:cacheprovider "$@"
