#!/usr/bin/env bash
# Measures the DEFLATE libraries on the sheet XML of the write benchmark's
# workbook (default 100,000 rows) and prints the size XlsxWriter's file has
# for the same data: the figures behind the choice of ISA-L for "fast" and
# libdeflate for "small". Needs the package installed (pip install ".[bench]").
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$rows" "$work" <<'PY'
import io, os, sys, zipfile
sys.path.insert(0, "bench")
import bench_write
import sorvo_xlsx
rows = bench_write.make_rows(int(sys.argv[1]))
data = sorvo_xlsx.write(bench_write.workbook_dict(rows))
with zipfile.ZipFile(io.BytesIO(data)) as z:
    open(os.path.join(sys.argv[2], "sheet1.xml"), "wb").write(z.read("xl/worksheets/sheet1.xml"))
path = os.path.join(sys.argv[2], "xlsxwriter.xlsx")
bench_write.prepare("xlsxwriter", rows).run(path)
print(f"XlsxWriter's file for the same data: {os.path.getsize(path) / 1e6:.2f} MB")
PY
g++ -std=c++20 -O2 -I. bench/deflate_choice.cpp core/package/deflate.cpp -lisal -ldeflate -lz -o "$work/deflate_choice"
"$work/deflate_choice" "$work/sheet1.xml"
