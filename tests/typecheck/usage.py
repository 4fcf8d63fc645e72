"""Typed use of the package, checked by mypy against the installed stubs (tests/test_stubs.py)."""

import io
import pathlib
from typing import Iterator

from typing_extensions import assert_type

import sorvo_xlsx
from sorvo_xlsx import LintDict, Options, SorvoXlsxError, WorkbookWriter

workbook = {"sheets": [{"name": "S", "rows": [{"cells": [{"type": "number", "value": 1}]}]}]}
opts: Options = {"meta": {"title": "T", "author": "A"}, "password": "pw"}

assert_type(sorvo_xlsx.write(workbook), bytes)
assert_type(sorvo_xlsx.write(workbook, opts), bytes)
data, lints = sorvo_xlsx.write_full(workbook, None)
assert_type(data, bytes)
assert_type(lints, list[LintDict])
for lint in lints:
    code: str = lint["code"]
    assert_type(lint["message"], str)
assert_type(sorvo_xlsx.write_from_json('{"sheets": []}'), bytes)
assert_type(sorvo_xlsx.write_from_json(workbook, {"meta": {"company": "C"}}), bytes)
assert_type(sorvo_xlsx.write_rows({"rows": []}), bytes)
assert_type(sorvo_xlsx.write(workbook, {"compression": "small"}), bytes)
assert_type(sorvo_xlsx.write(workbook, {"compression": "fast", "output": "out.xlsx"}), None)
assert_type(sorvo_xlsx.write_full(workbook, {"output": pathlib.Path("out.xlsx")}), tuple[None, list[LintDict]])
assert_type(sorvo_xlsx.write_from_json("{}", {"output": io.BytesIO()}), None)
assert_type(sorvo_xlsx.write_rows({"rows": []}, {"output": b"out.xlsx"}), None)


def rows() -> Iterator[tuple[str, float, None]]:
    yield ("a", 1.5, None)


w = WorkbookWriter(locale="en-US", opts={"password": "pw"})
w.start_sheet({"name": "S", "freeze": {"rows": 1}})
w.write_row({"cells": []})
w.write_rows_json("[]")
w.write_table([{"type": "string"}, {"type": "number"}, {"type": "boolean"}], rows())
w.write_table([{"type": "string"}], [["x"], ["y"]])
w.end_sheet()
out, out_lints = w.finish()
assert_type(out, bytes)
assert_type(out_lints, list[LintDict])
assert_type(sorvo_xlsx.create_writer({"locale": "de-DE"}), WorkbookWriter[bytes])
to_file = sorvo_xlsx.create_writer({"compression": "fast", "output": "big.xlsx"})
assert_type(to_file.finish(), tuple[None, list[LintDict]])
assert_type(WorkbookWriter(opts={"output": io.BytesIO()}).finish()[0], None)



class Frame:
    """Stands for a DataFrame: anything with __arrow_c_stream__."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        return None


assert_type(sorvo_xlsx.write_arrow(Frame()), bytes)
assert_type(sorvo_xlsx.write_arrow(Frame(), opts, sheet_name="S", header=False,
                                   columns={"price": {"type": "currency", "currency": {"code": "EUR"}}}), bytes)
assert_type(sorvo_xlsx.write_arrow(Frame(), columns=[None, {"type": "percent"}]), bytes)
w2 = sorvo_xlsx.create_writer()
w2.start_sheet({"name": "S"})
w2.write_arrow(Frame(), header=False, columns=[{"type": "string"}])

assert_type(sorvo_xlsx.parse(data), str)
assert_type(sorvo_xlsx.parse(data, "csv", sheet="S"), str)
assert_type(sorvo_xlsx.parse(data, format="md", typed=False), str)
assert_type(sorvo_xlsx.parse(data, limits={"output_size": 1 << 30, "inflate_ratio": None}), str)

sheet = sorvo_xlsx.parse_arrow(data, sheet=0, header=False)
assert_type(sheet, sorvo_xlsx.SheetTable)
assert_type(sorvo_xlsx.parse_arrow(data, "S").column_names, list[str])
assert_type(sorvo_xlsx.parse_arrow(data, limits={"output_size": None}).num_rows, int)
assert_type(sheet.num_rows + sheet.num_columns, int)
stream = sheet.__arrow_c_stream__()

try:
    sorvo_xlsx.write({"sheets": []})
except SorvoXlsxError as e:
    assert_type(e.message, str)
    if e.code == "EmptyWorkbook":
        pass
