"""sorvo-xlsx: fast in-memory .xlsx writing and reading with a C++ engine."""

from ._sorvo_xlsx import (
    SheetTable,
    SorvoXlsxError,
    WorkbookWriter,
    _write_from_json_full,
    create_writer,
    parse,
    parse_arrow,
    write,
    write_arrow,
    write_from_json,
    write_full,
    write_rows,
)

__all__ = [
    "SorvoXlsxError",
    "WorkbookWriter",
    "create_writer",
    "write",
    "write_full",
    "write_from_json",
    "write_rows",
    "write_arrow",
    "parse",
    "parse_arrow",
    "SheetTable",
]
