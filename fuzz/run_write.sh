#!/usr/bin/env bash
# Builds the workbook-JSON fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs it for the given number of seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh clang libclang-rt-14-dev

out=build/fuzz-write
mkdir -p "$out" "$out/corpus"
sources=$(ls core/base/*.cpp core/model/*.cpp core/pipeline/*.cpp core/worksheet/*.cpp core/xml/*.cpp core/style/*.cpp core/package/*.cpp core/encrypt/*.cpp core/unicode/*.cpp)
if [ ! -x "$out/fuzz_write_json" ] || [ -n "$(find core fuzz/fuzz_write_json.cpp -newer "$out/fuzz_write_json" -name '*.[ch]*' | head -1)" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
    fuzz/fuzz_write_json.cpp $sources \
    -lsimdjson -lcrypto -lutf8proc -lisal -ldeflate -lz -pthread -o "$out/fuzz_write_json"
fi
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$out/fuzz_write_json" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" fuzz/seeds-write
