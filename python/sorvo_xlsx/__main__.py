"""The sorvo-xlsx command line: write, parse and from-csv around the in-memory library."""

from __future__ import annotations

import argparse
import csv
import getpass
import io
import json
import math
import os
import re
import secrets
import stat
import sys
import time
from typing import IO, TYPE_CHECKING, Any, Iterator, Sequence

from . import SorvoXlsxError, WorkbookWriter, _write_from_json_full, parse

if TYPE_CHECKING:
    from . import Options

PROG = "sorvo-xlsx"

EPILOG = """\
commands:
  write      a workbook JSON file to .xlsx
               sorvo-xlsx write report.json -o report.xlsx
  parse      an .xlsx file to JSON, CSV or Markdown
               sorvo-xlsx parse report.xlsx --format md
  from-csv   a CSV file of any size to a one-sheet .xlsx
               sorvo-xlsx from-csv orders.csv -o orders.xlsx

Use - for standard input (and `-o -` for standard output).
Run `sorvo-xlsx COMMAND --help` for the options of a command.
"""

# from-csv: rows per write_table call, rows sampled to choose the column types,
# and the input size from which a terminal gets a progress line.
BATCH_ROWS = 2000
SAMPLE_ROWS = 1000
PROGRESS_MIN_BYTES = 4 * 1024 * 1024
MAX_COLUMN_WIDTH = 60

# A CSV value counts as a number when it reads back the same from the spreadsheet:
# no leading zeros (zip codes, ids), no thousands separators, no "+", "nan" or "inf",
# and at most 15 significant digits (more than a double holds exactly).
_NUMBER = re.compile(r"-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?")
_INTEGER = re.compile(r"-?(?:0|[1-9][0-9]*)")
_MAX_DIGITS = 15
_FORBIDDEN_SHEET_CHARS = re.compile(r"[\[\]:*?/\\]")


class CliError(Exception):
    """A fault reported to the user as one line, with exit status 1."""


# --- input and output -------------------------------------------------------


def _describe(e: OSError) -> str:
    return e.strerror or str(e)


def read_bytes(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    try:
        with open(path, "rb") as f:
            return f.read()
    except IsADirectoryError:
        raise CliError(f"cannot read {path!r}: it is a directory") from None
    except OSError as e:
        raise CliError(f"cannot read {path!r}: {_describe(e)}") from None


def decode_utf8(data: bytes, path: str) -> str:
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        name = "standard input" if path == "-" else repr(path)
        raise CliError(f"{name} is not UTF-8 text (byte 0x{data[e.start]:02x} at offset {e.start})") from None


def _create_beside(target: str) -> tuple[int, str]:
    """A new, empty temporary file in the target's folder (so that renaming it is atomic),
    with the permissions a new file gets there, or those of the file it will replace."""
    folder, name = os.path.split(target)
    while True:
        temp = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.tmp")
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except FileExistsError:
            continue
    try:
        os.fchmod(fd, stat.S_IMODE(os.stat(target).st_mode))
    except FileNotFoundError:
        pass
    except BaseException:
        os.close(fd)
        os.unlink(temp)
        raise
    return fd, temp


def _write_atomically(target: str, data: bytes) -> None:
    """Writes the whole file beside the target and renames it into place: a write that
    fails halfway (disk full, file size limit, Ctrl-C) leaves the target as it was."""
    fd, temp = _create_beside(target)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def write_output(path: str, data: bytes, binary: bool = True) -> None:
    if path == "-":
        if binary and sys.stdout.isatty():
            raise CliError("not writing an .xlsx to a terminal; name a file with -o")
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    if os.path.isdir(path):
        raise CliError(f"cannot write {path!r}: it is a directory")
    try:
        # Through a symbolic link, the file it names is replaced, not the link.
        _write_atomically(os.path.realpath(path), data)
    except OSError as e:
        raise CliError(f"cannot write {path!r}: {_describe(e)}") from None


def same_file(a: str, b: str) -> bool:
    """Whether two paths name one existing file (also through links or other spellings)."""
    if a == "-" or b == "-":
        return False
    try:
        return os.path.samefile(a, b)
    except OSError:  # one of them does not exist (yet)
        return False


def default_output(parser: argparse.ArgumentParser, input_path: str, output: str | None) -> str:
    """The -o value, or INPUT with an .xlsx suffix; never the input file itself."""
    if output is not None:
        if same_file(input_path, output):
            parser.error(f"-o {output!r} is the input file; name another output")
        return output
    if input_path == "-":
        parser.error("-o is required when the input is standard input")
    root, ext = os.path.splitext(input_path)
    if ext.lower() == ".xlsx":
        parser.error(f"{input_path!r} already ends in .xlsx; name the output with -o")
    return root + ".xlsx"


def report_written(path: str, size: int) -> None:
    if path != "-":
        print(f"wrote {path} ({size:,} bytes)", file=sys.stderr)


# --- write ------------------------------------------------------------------


def read_password() -> str:
    """Asks without echo on a terminal; otherwise takes the first line of standard input."""
    if sys.stdin.isatty():
        password = getpass.getpass("Password: ")
    else:
        line = sys.stdin.buffer.readline()
        if not line:
            raise CliError("no password on standard input")
        password = decode_utf8(line, "-").rstrip("\r\n")
    if not password:
        raise CliError("the password is empty; the file would not be protected")
    return password


def cmd_write(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    output = default_output(parser, args.input, args.output)
    opts: Options = {"compression": args.compression}
    if args.password:
        # Asked before the input is read: with JSON piped in, the password is its first line.
        opts["password"] = read_password()
    text = decode_utf8(read_bytes(args.input), args.input)
    # The text goes to the engine as it is, exactly as write_from_json takes it: the
    # same rules, and faults located by line and column.
    data, lints = _write_from_json_full(text, opts)
    for lint in lints:
        print(f"warning: {lint['code']}: {lint['message']}", file=sys.stderr)
    write_output(output, data)
    report_written(output, len(data))
    return 0


# --- parse ------------------------------------------------------------------

_OLE_MAGIC = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


def only_sheet(text: str, name: str) -> str:
    """The JSON of parse() cut to one sheet: JSON output holds every sheet of the file."""
    doc = json.loads(text)
    chosen = [sh for sh in doc["sheets"] if sh["name"] == name]
    if not chosen:
        raise CliError(f"SchemaViolation: no sheet named {json.dumps(name)}")
    doc["sheets"] = chosen
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


def cmd_parse(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.output is not None and same_file(args.input, args.output):
        parser.error(f"-o {args.output!r} is the input file; name another output")
    data = read_bytes(args.input)
    if data.startswith(_OLE_MAGIC):
        raise CliError(f"{args.input!r} is password-protected (or a legacy .xls); it cannot be read")
    text = parse(data, args.format, args.sheet, args.typed)
    if args.format == "json" and args.sheet is not None:
        text = only_sheet(text, args.sheet)
    if text and not text.endswith("\n"):
        text += "\n"
    out = text.encode("utf-8")
    write_output(args.output or "-", out, binary=False)
    return 0


# --- from-csv ---------------------------------------------------------------


def csv_number(value: str) -> int | float | None:
    """The number a CSV value stands for, or None when it is to stay text."""
    s = value.strip()
    if not s or len(s) > 40 or not _NUMBER.fullmatch(s):
        return None
    mantissa = s.lstrip("-").split("e")[0].split("E")[0]
    digits = mantissa.replace(".", "").lstrip("0")
    if "." in mantissa:
        digits = digits.rstrip("0")
    if len(digits) > _MAX_DIGITS:
        return None
    if _INTEGER.fullmatch(s):
        return int(s)
    number = float(s)
    # An exponent beyond a double's range would read back as infinity or 0.
    if not math.isfinite(number) or (number == 0 and digits):
        return None
    return number


def sheet_name_for(path: str) -> str:
    if path == "-":
        return "Sheet1"
    stem = os.path.splitext(os.path.basename(path))[0]
    # Cut to length first: an apostrophe may then end the name.
    name = _FORBIDDEN_SHEET_CHARS.sub("_", stem)[:31].strip("'")
    return name or "Sheet1"


class _Progress:
    """A progress line on standard error, for large files read on a terminal."""

    def __init__(self, raw: IO[bytes], total: int) -> None:
        self.raw = raw
        self.total = total
        self.enabled = total >= PROGRESS_MIN_BYTES and sys.stderr.isatty()
        self.last = 0.0
        self.rows = 0

    def update(self, rows: int, force: bool = False) -> None:
        self.rows = rows
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and now - self.last < 0.25:
            return
        self.last = now
        done = min(self.raw.tell(), self.total)
        sys.stderr.write(f"\r{rows:,} rows, {done / 1e6:,.1f} of {self.total / 1e6:,.1f} MB "
                         f"({100 * done // self.total}%)")
        sys.stderr.flush()

    def close(self) -> None:
        if self.enabled:
            self.update(self.rows, force=True)
            sys.stderr.write("\n")


def convert_csv(text: IO[str], writer: WorkbookWriter, sheet: str, delimiter: str,
                progress: _Progress | None = None) -> int:
    """Streams the CSV rows into one sheet; returns the number of data rows.

    The first row is the header (bold, frozen). The first rows decide each column's type:
    `number` when most of its non-empty values there are numbers, else `string`. Rows that
    fit those types go through write_table in batches; a row holding a number in a text
    column or text in a number column is written on its own with a type per cell, so each
    value keeps its kind wherever it appears.
    """
    reader = csv.reader(text, delimiter=delimiter)
    header = next(reader, None)
    sample: list[list[str]] = []
    for row in reader:
        sample.append(row)
        if len(sample) >= SAMPLE_ROWS:
            break
    width = max([len(header or [])] + [len(r) for r in sample])

    numbers = [0] * width
    texts = [0] * width
    lengths = [len(h) for h in (header or [])] + [0] * (width - len(header or []))
    for row in sample:
        for i, v in enumerate(row):
            if v.strip() == "":
                continue
            if csv_number(v) is None:
                texts[i] += 1
            else:
                numbers[i] += 1
            lengths[i] = max(lengths[i], len(v))
    is_number = [numbers[i] > texts[i] for i in range(width)]
    columns = [{"type": "number"} if n else {"type": "string"} for n in is_number]

    sheet_record: dict[str, Any] = {"name": sheet}
    if width:
        sheet_record["columns"] = [{"width": min(max(n, 6) + 2, MAX_COLUMN_WIDTH)} for n in lengths]
    if header is not None:
        sheet_record["freeze"] = {"rows": 1}
    writer.start_sheet(sheet_record)
    if header is not None:
        bold = {"font": {"bold": True}}
        writer.write_row({"cells": [
            {"type": "string", "value": h, "style": bold} if h != "" else {"type": "blank", "style": bold}
            for h in header
        ]})

    batch: list[list[Any]] = []
    count = 0

    def flush() -> None:
        if batch:
            writer.write_table(columns, batch)
            batch.clear()

    def rows() -> Iterator[list[str]]:
        yield from sample
        yield from reader

    for row in rows():
        count += 1
        values: list[Any] = []
        fits = len(row) <= width
        for i, v in enumerate(row):
            if v == "":
                values.append(None)
                continue
            n = csv_number(v)
            if fits and (n is not None) != is_number[i]:
                fits = False
            values.append(v if n is None else n)
        if fits:
            values.extend([None] * (width - len(values)))
            batch.append(values)
            if len(batch) >= BATCH_ROWS:
                flush()
                if progress is not None:
                    progress.update(count)
        else:
            flush()
            writer.write_row({"cells": [
                {"type": "blank"} if v is None
                else {"type": "string", "value": v} if isinstance(v, str)
                else {"type": "number", "value": v}
                for v in values
            ]})
    flush()
    writer.end_sheet()
    return count


def cmd_from_csv(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    output = default_output(parser, args.input, args.output)
    sheet = args.sheet if args.sheet is not None else sheet_name_for(args.input)
    if args.input == "-":
        raw: IO[bytes] = sys.stdin.buffer
        total = 0
    else:
        try:
            raw = open(args.input, "rb")
            total = os.fstat(raw.fileno()).st_size
        except IsADirectoryError:
            raise CliError(f"cannot read {args.input!r}: it is a directory") from None
        except OSError as e:
            raise CliError(f"cannot read {args.input!r}: {_describe(e)}") from None
    name = "standard input" if args.input == "-" else repr(args.input)
    # The package goes to its output as it is written: memory stays flat however
    # large the input. A file is written beside the target and renamed into place
    # once complete, so that a failure (or Ctrl-C) leaves the target as it was.
    temp: str | None = None
    if output == "-":
        if sys.stdout.isatty():
            raise CliError("not writing an .xlsx to a terminal; name a file with -o")
        target: Any = sys.stdout.buffer
    else:
        if os.path.isdir(output):
            raise CliError(f"cannot write {output!r}: it is a directory")
        final = os.path.realpath(output)  # through a symbolic link, the file it names
        try:
            fd, temp = _create_beside(final)
            os.close(fd)
        except OSError as e:
            raise CliError(f"cannot write {output!r}: {_describe(e)}") from None
        target = temp
    try:
        try:
            writer = WorkbookWriter(opts={"compression": args.compression, "output": target})
        except OSError as e:
            raise CliError(f"cannot write {output!r}: {_describe(e)}") from None
        progress = _Progress(raw, total) if total else None
        text = io.TextIOWrapper(raw, encoding="utf-8-sig", newline="")
        try:
            count = convert_csv(text, writer, sheet, args.delimiter, progress)
            _, lints = writer.finish()
        except UnicodeDecodeError as e:
            raise CliError(f"{name} is not UTF-8 text (byte 0x{e.object[e.start]:02x})") from None
        except csv.Error as e:
            raise CliError(f"{name}: {e}") from None
        except BrokenPipeError:
            raise
        except OSError as e:
            if e.filename is not None:  # the output or its spool file; reading errors name no file
                raise CliError(f"cannot write {output!r}: {_describe(e)}") from None
            raise CliError(f"cannot read {name}: {_describe(e)}") from None
        finally:
            if progress is not None:
                progress.close()
            if raw is not sys.stdin.buffer:
                text.close()
            else:
                text.detach()
        if temp is not None:
            try:
                fd = os.open(temp, os.O_RDONLY)
                try:
                    os.fsync(fd)
                finally:
                    os.close(fd)
                os.replace(temp, final)
            except OSError as e:
                raise CliError(f"cannot write {output!r}: {_describe(e)}") from None
    except BaseException:
        if temp is not None:
            try:
                os.unlink(temp)
            except OSError:
                pass
        raise
    for lint in lints:
        print(f"warning: {lint['code']}: {lint['message']}", file=sys.stderr)
    if output != "-":
        print(f"wrote {output} ({count:,} rows, {os.path.getsize(output):,} bytes)", file=sys.stderr)
    return 0


# --- the program ------------------------------------------------------------


def delimiter_arg(value: str) -> str:
    named = {"\\t": "\t", "tab": "\t"}
    value = named.get(value, value)
    if len(value) != 1:
        raise argparse.ArgumentTypeError("a delimiter is one character (or \\t)")
    return value


def add_compression(p: argparse.ArgumentParser) -> None:
    p.add_argument("--compression", choices=["none", "fast", "small"], default="fast",
                   help="fast (the default): deflated at about the speed of none; small: smaller and slower; "
                        "none: stored, as the library writes by default")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Write .xlsx workbooks from JSON or CSV, and read them back as text.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    p = sub.add_parser("write", help="a workbook JSON file to .xlsx",
                       description="Writes a workbook JSON text to an .xlsx file; lints go to standard error.",
                       epilog="example: sorvo-xlsx write report.json -o report.xlsx --password")
    p.add_argument("input", metavar="INPUT.json", help="workbook JSON file, or - for standard input")
    p.add_argument("-o", "--output", metavar="OUT.xlsx", help="output file (default: INPUT with .xlsx; - for standard output)")
    add_compression(p)
    p.add_argument("--password", action="store_true",
                   help="protect the file; the password is asked without echo, or read as the first line "
                        "of standard input when that is not a terminal (never give it on the command line)")
    p.set_defaults(run=cmd_write)

    p = sub.add_parser("parse", help="an .xlsx file to JSON, CSV or Markdown",
                       description="Reads an .xlsx file and prints its values as text.",
                       epilog="example: sorvo-xlsx parse report.xlsx --format csv --sheet Sales -o sales.csv")
    p.add_argument("input", metavar="INPUT.xlsx", help=".xlsx file, or - for standard input")
    p.add_argument("--format", choices=["json", "csv", "md"], default="json", help="output format (default: json)")
    p.add_argument("--typed", action="store_true", help="JSON in the workbook schema, which `write` takes back")
    p.add_argument("--sheet", metavar="NAME", help="the one sheet to read (default: all for json, the first for csv and md)")
    p.add_argument("-o", "--output", metavar="OUT", help="output file (default: standard output)")
    p.set_defaults(run=cmd_parse)

    p = sub.add_parser("from-csv", help="a CSV file of any size to a one-sheet .xlsx",
                       description="Streams a UTF-8 CSV file into one sheet: the first row is a bold, frozen "
                                   "header; numbers are written as numbers, everything else as text.",
                       epilog="example: sorvo-xlsx from-csv orders.csv -o orders.xlsx --delimiter ';'")
    p.add_argument("input", metavar="INPUT.csv", help="CSV file, or - for standard input")
    p.add_argument("-o", "--output", metavar="OUT.xlsx", help="output file (default: INPUT with .xlsx; - for standard output)")
    p.add_argument("--sheet", metavar="NAME", help="sheet name (default: the file name)")
    p.add_argument("--delimiter", metavar="C", type=delimiter_arg, default=",", help="field delimiter (default: ,)")
    add_compression(p)
    p.set_defaults(run=cmd_from_csv)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return int(args.run(args, parser))
    except SorvoXlsxError as e:
        print(f"error: {e.code}: {e.message}", file=sys.stderr)
        return 1
    except CliError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader of our output went away (`| head`); stay quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except MemoryError:
        print("error: out of memory", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
