#!/usr/bin/env bash
# Profiles our side of the write benchmark: builds the extension with symbols
# and frame pointers into a scratch folder, records each of our contenders with
# perf (cpu-clock sampling, DWARF call stacks) and folds the stacks into engine
# phases with perf_phases.py. Results go to bench/out/profile/.
#
# Usage: bench/profile_write.sh [rows] [runs] [extra CXX flags]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-100000}
runs=${2:-8}
flags="-g -fno-omit-frame-pointer ${3:-}"
site=${PROFILE_SITE:-/tmp/site-profile}
out=bench/out/profile
mkdir -p "$out"

command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)" >&2; exit 1; }
rm -rf "$site"
python3 -m pip install --quiet --no-deps --no-build-isolation -C build-dir=build/profile \
  -C install.strip=false -C "cmake.define.CMAKE_CXX_FLAGS=$flags" --target "$site" .

for pair in sorvo_json:py_write_from_json sorvo_dict:py_write; do
  name=${pair%%:*}
  entry=${pair##*:}
  PYTHONPATH="$site" perf record -q -e cpu-clock -F 999 --call-graph dwarf,32768 -o "$out/$name.data" -- \
    python3 bench/bench_write.py --worker "$name" --rows "$rows" --runs "$runs" --path "$out/$name.xlsx" \
    >"$out/$name.json"
  echo "## $name ($entry), $rows rows"
  perf script -i "$out/$name.data" 2>/dev/null | python3 bench/perf_phases.py --entry "$entry" --runs "$runs" |
    tee "$out/$name.md"
  echo
done
