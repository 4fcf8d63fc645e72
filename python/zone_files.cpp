#include "python/zone_files.h"

#include <cstdio>
#include <memory>

namespace sorvo::py {

namespace {

// No zone file comes near this; anything longer is not one.
constexpr size_t kMaxZoneFile = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file at `path`, or false when it cannot be read (missing, a
// directory, too long).
bool read_file(const char* path, std::string& bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return false;
  bytes.clear();
  char chunk[16384];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.append(chunk, n);
    if (bytes.size() > kMaxZoneFile) return false;
    if (n < sizeof chunk) return std::ferror(file.get()) == 0;
  }
}

// After a failed call: true (the exception cleared) when it raised an
// ordinary Exception, which means "not found"; false when it must go on.
bool clear_ordinary_exception() {
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
  PyErr_Clear();
  return true;
}

SorvoXlsxError lookup_failed() {
  return make_error(ErrorCode::HostException, "the time zone lookup raised an exception");
}

// 1 with `bytes` set when a directory of zoneinfo.TZPATH has the file, 0
// when none has, -1 with an exception pending.
int read_from_tzpath(std::string_view key, std::string& bytes) {
  PyRef zoneinfo(PyImport_ImportModule("zoneinfo"));
  PyRef dirs(zoneinfo ? PyObject_GetAttrString(zoneinfo.get(), "TZPATH") : nullptr);
  PyRef list(dirs ? PySequence_List(dirs.get()) : nullptr);
  if (!list) return clear_ordinary_exception() ? 0 : -1;
  const Py_ssize_t count = PyList_Size(list.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* dir = PyList_GetItem(list.get(), i);
    if (dir == nullptr) return -1;
    if (!PyUnicode_Check(dir)) continue;
    PyRef encoded(PyUnicode_EncodeFSDefault(dir));
    if (!encoded) {
      if (clear_ordinary_exception()) continue;
      return -1;
    }
    char* text = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &text, &length) < 0) {
      if (clear_ordinary_exception()) continue;  // a directory with a NUL byte
      return -1;
    }
    std::string path(text, static_cast<size_t>(length));
    path += '/';
    path.append(key);
    if (read_file(path.c_str(), bytes)) return 1;
  }
  return 0;
}

// The same for importlib.resources.files("tzdata") / "zoneinfo" / key.
int read_from_tzdata(std::string_view key, std::string& bytes) {
  PyRef resources(PyImport_ImportModule("importlib.resources"));
  PyRef path(resources ? PyObject_CallMethod(resources.get(), "files", "s", "tzdata") : nullptr);
  if (path) path = PyRef(PyObject_CallMethod(path.get(), "joinpath", "s", "zoneinfo"));
  size_t part = 0;
  while (path && part <= key.size()) {
    size_t slash = key.find('/', part);
    if (slash == std::string_view::npos) slash = key.size();
    const std::string_view name = key.substr(part, slash - part);
    path = PyRef(PyObject_CallMethod(path.get(), "joinpath", "s#", name.data(), static_cast<Py_ssize_t>(name.size())));
    part = slash + 1;
  }
  PyRef is_file(path ? PyObject_CallMethod(path.get(), "is_file", nullptr) : nullptr);
  const int file = is_file ? PyObject_IsTrue(is_file.get()) : -1;
  if (file == 0) return 0;
  PyRef data(file > 0 ? PyObject_CallMethod(path.get(), "read_bytes", nullptr) : nullptr);
  char* text = nullptr;
  Py_ssize_t length = 0;
  if (!data || PyBytes_AsStringAndSize(data.get(), &text, &length) < 0) return clear_ordinary_exception() ? 0 : -1;
  bytes.assign(text, static_cast<size_t>(length));
  return 1;
}

}  // namespace

Result<bool> PythonZoneFiles::read(std::string_view key, std::string& bytes) {
  int found = read_from_tzpath(key, bytes);
  if (found == 0) found = read_from_tzdata(key, bytes);
  if (found < 0) return lookup_failed();
  return found > 0;
}

}  // namespace sorvo::py
