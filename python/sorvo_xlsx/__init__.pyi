from typing import Any, Literal, Mapping, TypedDict, Union

__all__ = ["SorvoXlsxError", "write", "write_full", "write_from_json", "write_rows"]

class Meta(TypedDict, total=False):
    title: str
    author: str
    subject: str
    company: str

class Options(TypedDict, total=False):
    meta: Meta
    password: str
    locale: str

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

def write(workbook: Mapping[str, Any], opts: Options | None = None) -> bytes: ...
def write_full(workbook: Mapping[str, Any], opts: Options | None = None) -> tuple[bytes, list[LintDict]]: ...
def write_from_json(input: Union[str, Mapping[str, Any]], opts: Options | None = None) -> bytes: ...
def write_rows(input: Mapping[str, Any], opts: Options | None = None) -> bytes: ...
