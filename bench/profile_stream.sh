#!/usr/bin/env bash
# Profiles the streaming writer's two fast paths (write_table and
# write_rows_json) as bench_stream.py runs them: builds the extension with
# symbols and frame pointers into a scratch folder, then
#  - records each with perf (cpu-clock sampling, DWARF call stacks) and folds
#    the stacks into engine phases with perf_phases.py;
#  - counts instructions with callgrind inside the write calls and finish
#    (stable on a busy machine, unlike times) and lists the costliest
#    functions, inclusive and self.
# Results go to bench/out/profile-stream/.
#
# Usage: bench/profile_stream.sh [rows] [runs] [callgrind rows]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-200000}
runs=${2:-5}
cg_rows=${3:-50000}
site=${PROFILE_SITE:-/tmp/site-profile-stream}
out=bench/out/profile-stream
mkdir -p "$out"
# The interpreter itself, not a launcher script, so that valgrind runs Python.
py=$(python3 -c 'import sys; print(sys.executable)')

command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 1; }
rm -rf "$site"
python3 -m pip install --quiet --no-deps --no-build-isolation -C build-dir=build/profile-stream \
  -C install.strip=false -C "cmake.define.CMAKE_CXX_FLAGS=-g -fno-omit-frame-pointer" --target "$site" .

for pair in sorvo_table:write_table sorvo_json:write_rows_json; do
  name=${pair%%:*}
  entry=${pair##*:}
  PYTHONPATH="$site" perf record -q -e cpu-clock -F 999 --call-graph dwarf,32768 -o "$out/$name.data" -- \
    python3 bench/bench_stream.py --worker "$name" --rows "$rows" --runs "$runs" --path "$out/$name.xlsx" \
    >"$out/$name.json"
  echo "## perf: $name ($entry + finish), $rows rows"
  perf script -i "$out/$name.data" 2>/dev/null |
    python3 bench/perf_phases.py --entry "$entry" --entry finish --runs "$runs" | tee "$out/$name.md"
  echo

  # Instruction counts: collection is switched on only inside the binding's
  # write call and finish, so input building and the file write stay out.
  # Whole names: a pattern that also matched a lambda inside the function
  # would switch collection off again on entering it.
  args='(_object*, _object* const*, long, _object*)'
  PYTHONPATH="$site" valgrind --tool=callgrind --collect-atstart=no \
    --toggle-collect="sorvo::py::(anonymous namespace)::$entry$args" \
    --toggle-collect="sorvo::py::(anonymous namespace)::finish$args" \
    --callgrind-out-file="$out/$name.callgrind" -q -- \
    "$py" bench/bench_stream.py --worker "$name" --rows "$cg_rows" --runs 1 --path "$out/$name-cg.xlsx" \
    >/dev/null
  echo "## callgrind: $name, $cg_rows rows"
  python3 bench/callgrind_phases.py "$out/$name.callgrind" --cells $((cg_rows * 10)) | tee "$out/$name-cg.md"
  echo
done
