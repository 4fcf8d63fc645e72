#!/usr/bin/env bash
# Builds the named fuzz targets of CMakeLists.txt (SORVO_FUZZ: clang with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang libclang-rt-14-dev

cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DSORVO_FUZZ=ON >/dev/null
cmake --build build/fuzz --parallel "$(nproc)" --target "$@"
