#!/usr/bin/env bash
# Builds the reader's fuzz targets (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs them for SECONDS in total (default 60):
# 40% on whole packages, 40% on XML parts stored in a package that the target
# builds, 20% on the DEFLATE decoder checked against zlib. Exits non-zero on
# any finding; the input that caused it is left in build/fuzz/ and belongs in
# tests/data/fuzz/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

fuzz/build.sh parse_fuzzer parts_fuzzer inflate_fuzzer

out=build/fuzz
work=fuzz/corpus-work
mkdir -p "$work/parse" "$work/parts" "$work/inflate"
python3 fuzz/make_seeds.py "$work/seeds-parse" "$work/seeds-parts" "$work/seeds-inflate"
regressions=()
[ -d tests/data/fuzz ] && regressions=(tests/data/fuzz)

parse_time=$(( seconds * 2 / 5 ))
parts_time=$(( seconds * 2 / 5 ))
inflate_time=$(( seconds - parse_time - parts_time ))
common=(-dict=fuzz/xlsx.dict -max_len=16384 -timeout=20 -rss_limit_mb=2560 -artifact_prefix="$out/"
        -print_final_stats=1)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$out/parse_fuzzer" -max_total_time="$parse_time" "${common[@]}" \
  "$work/parse" "$work/seeds-parse" "${regressions[@]}"
"$out/parts_fuzzer" -max_total_time="$parts_time" "${common[@]}" "$work/parts" "$work/seeds-parts"
"$out/inflate_fuzzer" -max_total_time="$inflate_time" -max_len=8192 -timeout=20 -artifact_prefix="$out/" \
  -print_final_stats=1 "$work/inflate" "$work/seeds-inflate"
