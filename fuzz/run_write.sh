#!/usr/bin/env bash
# Builds the workbook-JSON fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs it for the given number of seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

fuzz/build.sh fuzz_write_json

out=build/fuzz-write
mkdir -p "$out/corpus"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
build/fuzz/fuzz_write_json -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" fuzz/seeds-write
