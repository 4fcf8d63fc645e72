/*
 * Implements parse() and _inflate_raw(). parse() reads its arguments into a ParseRequest and runs
 * parse_xlsx with the lock released for the length of an Unlocked scope. It then checks for a
 * pending signal and for the parse's error, and turns the UTF-8 output into a str. _inflate_raw()
 * keeps the lock and decodes raw DEFLATE data into bytes, with an output capacity set by the
 * input's size.
 */
#include "python/parse_function.h"

#include <new>
#include <optional>
#include <string_view>

#include "core/parse/inflate.h"
#include "core/parse/parse.h"
#include "core/parse/reader_fault.h"
#include "python/arguments.h"
#include "python/errors.h"
#include "python/parse_limits.h"
#include "python/unlocked.h"

namespace sorvo::py {

const char kParseDoc[] =
    "parse(data, format=None, sheet=None, typed=False, *, limits=None)\n--\n\n"
    "Read an .xlsx into JSON, CSV or Markdown text (feature sorvo-xlsx-parse).\n\n"
    "`data` is the file's bytes. `format` is \"json\" (the default), \"csv\" or\n"
    "\"md\" (also \"markdown\"). With `typed=True` the JSON holds typed cells in the\n"
    "workbook schema, ready for write_from_json. `sheet` picks a sheet by name\n"
    "for csv and md (default: the first sheet); JSON always holds all sheets.\n\n"
    "`limits` bounds the work a file can ask for, a dict with any of these keys\n"
    "(None for a key lifts that limit):\n"
    "  inflate_ratio  how many times its compressed size a deflated entry may\n"
    "                 inflate to, and all entries together the file's size\n"
    "                 (default 100; an entry's first 100 KiB and the file's\n"
    "                 first 16 MiB are always allowed)\n"
    "  inflated_size  bytes of all entries together (default 8 GiB)\n"
    "  output_size    bytes of the returned text, as UTF-8 (default 256 MiB or\n"
    "                 100 times the file's size, whichever is larger)\n\n"
    "Raises SorvoXlsxError (code \"SchemaViolation\") for a file that cannot be\n"
    "read (a CRC-32 that does not match included), a limit passed (the message\n"
    "names it), an unknown format or an unknown sheet; MemoryError when memory\n"
    "runs out.";

const char kInflateRawDoc[] =
    "_inflate_raw(data)\n--\n\n"
    "Decode raw DEFLATE data with the reader's decoder (a test aid).";

PyObject* py_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"data", "format", "sheet", "typed", "limits"};
  PyObject* a[5];
  // `limits` is keyword-only, so the positional count stops at four.
  if (nargs > 4) {
    PyErr_Format(PyExc_TypeError, "parse() takes at most 4 positional arguments (%zd given)", nargs);
    return nullptr;
  }
  if (!parse_arguments("parse", kNames, 5, 1, args, nargs, kwnames, a)) return nullptr;
  std::string_view data;
  reader::ParseRequest request;
  if (!bytes_argument("data", a[0], data) || !optional_text("format", a[1], request.format) ||
      !optional_text("sheet", a[2], request.sheet)) {
    return nullptr;
  }
  // When `typed` is left out, the request's default stays.
  if (a[3] != nullptr) {
    if (!PyBool_Check(a[3])) return raise_conversion_error("typed", a[3], "PyBool");
    request.typed = a[3] == Py_True;
  }
  if (!read_parse_limits(a[4], request.limits)) return nullptr;
  try {
    ByteBuffer out;
    Status status;
    {
      // The bytes and the argument texts are immutable and held by the
      // caller: they are read without the lock.
      Unlocked unlocked;
      // The lock is given up only here and comes back when `unlocked` goes at the end of the
      // block, before interrupted() and the building of the str.
      unlocked.release();
      status = reader::parse_xlsx(data, request, out);
    }
    // A pending signal is raised in place of the result, even when the parse succeeded.
    if (interrupted()) return nullptr;
    if (status.failed()) return raise_error(status.error());
    // An empty output passes the literal "" rather than the data() of an empty buffer.
    return PyUnicode_FromStringAndSize(out.empty() ? "" : out.data(), static_cast<Py_ssize_t>(out.size()));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

PyObject* py_inflate_raw(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"data"};
  PyObject* a[1];
  if (!parse_arguments("_inflate_raw", kNames, 1, 1, args, nargs, kwnames, a)) return nullptr;
  std::string_view data;
  if (!bytes_argument("data", a[0], data)) return nullptr;
  try {
    ByteBuffer out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Inputs under 8 MiB may inflate to eight times their size, larger ones to 64 MiB. For
    // example, 1000 bytes allow 8000, and 8 MiB and above allow 64 MiB, so the two cases meet at
    // the boundary.
    const size_t capacity = data.size() < 0x800000 ? data.size() * 8 : size_t{0x4000000};
    // Every outcome other than Ok is reported as the same CorruptDeflate fault.
    if (reader::inflate(bytes, data.size(), capacity, out) != reader::InflateOutcome::Ok) {
      return raise_error(reader::reader_fault_error(reader::ReaderFault::CorruptDeflate));
    }
    return PyBytes_FromStringAndSize(out.empty() ? "" : out.data(), static_cast<Py_ssize_t>(out.size()));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

}  // namespace sorvo::py
