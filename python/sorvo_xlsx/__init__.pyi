import os
from typing import Any, Generic, Iterable, Literal, Mapping, Protocol, Sequence, TypedDict, TypeVar, Union, final, overload

__all__ = [
    "SheetTable",
    "SorvoXlsxError",
    "WorkbookWriter",
    "create_writer",
    "parse",
    "parse_arrow",
    "write",
    "write_full",
    "write_from_json",
    "write_rows",
    "write_arrow",
]

class Meta(TypedDict, total=False):
    title: str
    author: str
    subject: str
    company: str

class _Writable(Protocol):
    def write(self, data: memoryview, /) -> object: ...

# opts["output"]: a path, or a writable binary file object (only write() is called, and flush() when it has one).
Output = Union[str, bytes, os.PathLike[str], os.PathLike[bytes], _Writable]

class _CommonOptions(TypedDict, total=False):
    meta: Meta
    password: str
    locale: str
    compression: Literal["none", "fast", "small"]

class Options(_CommonOptions, total=False):
    output: Output

# Options that name an output: the package goes there and the call returns None in its place.
class OutputOptions(_CommonOptions):
    output: Output

class ParseLimits(TypedDict, total=False):
    inflate_ratio: float | None
    inflated_size: int | None
    output_size: int | None

class LintDict(TypedDict):
    code: Literal["ClampedColumnWidth", "ClampedOutlineLevel", "DroppedDuplicateMerge", "ClampedFreeze"]
    message: str

ErrorCode = Literal[
    "EmptyWorkbook",
    "DuplicateSheetName",
    "InvalidSheetName",
    "BadCellRef",
    "BadColor",
    "InvalidJson",
    "SchemaViolation",
    "Encryption",
]

class SorvoXlsxError(Exception):
    """Fatal validate/write fault. Carries `.code` (stable string) and `.message`."""

    code: ErrorCode
    message: str

@overload
def write(workbook: Mapping[str, Any], opts: OutputOptions) -> None: ...  # type: ignore[overload-overlap]
@overload
def write(workbook: Mapping[str, Any], opts: Options | None = None) -> bytes: ...
@overload
def write_full(workbook: Mapping[str, Any], opts: OutputOptions) -> tuple[None, list[LintDict]]: ...  # type: ignore[overload-overlap]
@overload
def write_full(workbook: Mapping[str, Any], opts: Options | None = None) -> tuple[bytes, list[LintDict]]: ...
@overload
def write_from_json(input: Union[str, Mapping[str, Any]], opts: OutputOptions) -> None: ...  # type: ignore[overload-overlap]
@overload
def write_from_json(input: Union[str, Mapping[str, Any]], opts: Options | None = None) -> bytes: ...
@overload
def write_rows(input: Mapping[str, Any], opts: OutputOptions) -> None: ...  # type: ignore[overload-overlap]
@overload
def write_rows(input: Mapping[str, Any], opts: Options | None = None) -> bytes: ...

# write_from_json returning the lints too, for the command line.
@overload
def _write_from_json_full(  # type: ignore[overload-overlap]
    input: Union[str, Mapping[str, Any]], opts: OutputOptions
) -> tuple[None, list[LintDict]]: ...
@overload
def _write_from_json_full(
    input: Union[str, Mapping[str, Any]], opts: Options | None = None
) -> tuple[bytes, list[LintDict]]: ...

class ArrowStreamExportable(Protocol):
    """Any object that hands out its data as an Arrow C stream: pyarrow tables, record
    batches and readers, pandas (2.2+) and polars DataFrames, DuckDB results."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

class ArrowArrayExportable(Protocol):
    """An object that hands out one Arrow array (a record batch or struct array)."""

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

ArrowData = Union[ArrowStreamExportable, ArrowArrayExportable]
# write_table's column types, by position (None keeps the inferred type) or by column name.
ArrowColumns = Union[Sequence[Mapping[str, Any] | None], Mapping[str, Mapping[str, Any] | None]]

@overload
def write_arrow(  # type: ignore[overload-overlap]
    data: ArrowData,
    opts: OutputOptions,
    *,
    sheet_name: str = "Sheet1",
    header: bool = True,
    columns: ArrowColumns | None = None,
) -> None: ...
@overload
def write_arrow(
    data: ArrowData,
    opts: Options | None = None,
    *,
    sheet_name: str = "Sheet1",
    header: bool = True,
    columns: ArrowColumns | None = None,
) -> bytes: ...

# What finish() gives in place of the package: bytes, or None with an output.
_Package = TypeVar("_Package", bytes, None)

@final
class WorkbookWriter(Generic[_Package]):
    """A row-by-row streaming writer: push a sheet, stream its rows, end the sheet, finish the package."""

    @overload
    def __new__(cls, locale: str | None = None, *, opts: OutputOptions) -> WorkbookWriter[None]: ...  # type: ignore[overload-overlap]
    @overload
    def __new__(cls, locale: str | None, opts: OutputOptions) -> WorkbookWriter[None]: ...  # type: ignore[overload-overlap]
    @overload
    def __new__(cls, locale: str | None = None, opts: Options | None = None) -> WorkbookWriter[bytes]: ...
    def start_sheet(self, sheet: Mapping[str, Any]) -> None: ...
    def write_row(self, row: Mapping[str, Any]) -> None: ...
    def write_rows_json(self, rows_json: str) -> None: ...
    def write_table(self, columns: Iterable[Mapping[str, Any]], rows: Iterable[Sequence[Any]]) -> None: ...
    def write_arrow(self, data: ArrowData, *, header: bool = True, columns: ArrowColumns | None = None) -> None: ...
    def end_sheet(self) -> None: ...
    def finish(self) -> tuple[_Package, list[LintDict]]: ...

@overload
def create_writer(opts: OutputOptions) -> WorkbookWriter[None]: ...  # type: ignore[overload-overlap]
@overload
def create_writer(opts: Options | None = None) -> WorkbookWriter[bytes]: ...

def parse(
    data: bytes,
    format: Literal["json", "csv", "md", "markdown"] | None = None,
    sheet: str | None = None,
    typed: bool = False,
    *,
    limits: ParseLimits | None = None,
) -> str: ...

@final
class SheetTable:
    """One sheet read by parse_arrow() into Arrow columns, for pyarrow, polars, pandas or DuckDB."""

    @property
    def num_rows(self) -> int: ...
    @property
    def num_columns(self) -> int: ...
    @property
    def column_names(self) -> list[str]: ...
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

def parse_arrow(
    data: bytes,
    sheet: str | int | None = None,
    header: bool = True,
    *,
    limits: ParseLimits | None = None,
) -> SheetTable: ...
