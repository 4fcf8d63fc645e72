# The native libraries the engine links. Each is looked for before anything
# is compiled; whatever is missing is named in one message, with the
# commands that install it, instead of a compiler error later.
#
# Static archives are preferred, so that a wheel needs nothing beyond the C
# and C++ runtimes. With SORVO_REQUIRE_STATIC (set for wheels) a library
# without a static archive counts as missing, except simdjson and ISA-L,
# which Debian ships only as shared libraries: auditwheel copies them into
# the wheel.

option(SORVO_REQUIRE_STATIC "Link libcrypto, utf8proc, libdeflate and zlib only from static archives" OFF)

set(SORVO_MISSING_NAMES "")
set(SORVO_MISSING_DEBIAN "")
set(SORVO_MISSING_FEDORA "")
set(SORVO_MISSING_BREW "")

macro(sorvo_missing name debian fedora brew)
  list(APPEND SORVO_MISSING_NAMES "${name}")
  list(APPEND SORVO_MISSING_DEBIAN "${debian}")
  list(APPEND SORVO_MISSING_FEDORA "${fedora}")
  list(APPEND SORVO_MISSING_BREW "${brew}")
endmacro()

# simdjson: JSON text.
find_package(simdjson CONFIG QUIET)
if(NOT TARGET simdjson::simdjson)
  sorvo_missing("simdjson" libsimdjson-dev simdjson-devel simdjson)
endif()

# OpenSSL 3 libcrypto: AES-256-CBC, SHA-512, HMAC.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 QUIET COMPONENTS Crypto)
if(NOT OpenSSL_FOUND AND NOT SORVO_REQUIRE_STATIC)
  set(OPENSSL_USE_STATIC_LIBS FALSE)
  unset(OPENSSL_CRYPTO_LIBRARY CACHE)
  find_package(OpenSSL 3 QUIET COMPONENTS Crypto)
endif()
if(NOT OpenSSL_FOUND)
  if(SORVO_REQUIRE_STATIC)
    sorvo_missing("OpenSSL 3 libcrypto (static, libcrypto.a)" libssl-dev openssl-devel openssl@3)
  else()
    sorvo_missing("OpenSSL 3 libcrypto" libssl-dev openssl-devel openssl@3)
  endif()
endif()

# utf8proc: character categories and case mappings.
find_path(SORVO_UTF8PROC_INCLUDE_DIR utf8proc.h)
if(SORVO_REQUIRE_STATIC)
  find_library(SORVO_UTF8PROC_LIBRARY NAMES libutf8proc.a)
else()
  find_library(SORVO_UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc)
endif()
if(SORVO_UTF8PROC_INCLUDE_DIR AND SORVO_UTF8PROC_LIBRARY)
  add_library(sorvo_utf8proc INTERFACE)
  target_include_directories(sorvo_utf8proc INTERFACE ${SORVO_UTF8PROC_INCLUDE_DIR})
  target_link_libraries(sorvo_utf8proc INTERFACE ${SORVO_UTF8PROC_LIBRARY})
  if(SORVO_UTF8PROC_LIBRARY MATCHES "\\.a$")
    target_compile_definitions(sorvo_utf8proc INTERFACE UTF8PROC_STATIC)
  endif()
else()
  sorvo_missing("utf8proc" libutf8proc-dev utf8proc-devel utf8proc)
endif()

# A static archive when there is one, else (unless SORVO_REQUIRE_STATIC) the
# shared library: the library file of `header`'s library, in `var`.
macro(sorvo_find_static_first var header static shared)
  find_path(${var}_INCLUDE_DIR ${header})
  if(SORVO_REQUIRE_STATIC)
    find_library(${var}_LIBRARY NAMES ${static})
  else()
    find_library(${var}_LIBRARY NAMES ${static} ${shared})
  endif()
endmacro()

# DEFLATE for compressed packages: ISA-L level 1 for "fast", libdeflate
# level 6 for "small", and zlib, whose block-by-block decoding finds the end
# of a libdeflate chunk and whose crc32_combine joins chunk checksums.
find_path(SORVO_ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(SORVO_ISAL_LIBRARY NAMES libisal.a isal)
sorvo_find_static_first(SORVO_LIBDEFLATE libdeflate.h libdeflate.a deflate)
sorvo_find_static_first(SORVO_ZLIB zlib.h libz.a z)
if(SORVO_ISAL_INCLUDE_DIR AND SORVO_ISAL_LIBRARY AND SORVO_LIBDEFLATE_INCLUDE_DIR AND SORVO_LIBDEFLATE_LIBRARY
   AND SORVO_ZLIB_INCLUDE_DIR AND SORVO_ZLIB_LIBRARY)
  add_library(sorvo_deflate INTERFACE)
  target_include_directories(sorvo_deflate INTERFACE ${SORVO_ISAL_INCLUDE_DIR} ${SORVO_LIBDEFLATE_INCLUDE_DIR}
                             ${SORVO_ZLIB_INCLUDE_DIR})
  target_link_libraries(sorvo_deflate INTERFACE ${SORVO_ISAL_LIBRARY} ${SORVO_LIBDEFLATE_LIBRARY} ${SORVO_ZLIB_LIBRARY})
else()
  if(NOT SORVO_ISAL_INCLUDE_DIR OR NOT SORVO_ISAL_LIBRARY)
    sorvo_missing("ISA-L" libisal-dev isa-l-devel isa-l)
  endif()
  if(NOT SORVO_LIBDEFLATE_INCLUDE_DIR OR NOT SORVO_LIBDEFLATE_LIBRARY)
    if(SORVO_REQUIRE_STATIC)
      sorvo_missing("libdeflate (static, libdeflate.a)" libdeflate-dev libdeflate-devel libdeflate)
    else()
      sorvo_missing("libdeflate" libdeflate-dev libdeflate-devel libdeflate)
    endif()
  endif()
  if(NOT SORVO_ZLIB_INCLUDE_DIR OR NOT SORVO_ZLIB_LIBRARY)
    if(SORVO_REQUIRE_STATIC)
      sorvo_missing("zlib (static, libz.a)" zlib1g-dev zlib-devel zlib)
    else()
      sorvo_missing("zlib" zlib1g-dev zlib-devel zlib)
    endif()
  endif()
endif()

if(SORVO_MISSING_NAMES)
  list(JOIN SORVO_MISSING_NAMES ", " names)
  list(JOIN SORVO_MISSING_DEBIAN " " debian)
  list(JOIN SORVO_MISSING_FEDORA " " fedora)
  list(JOIN SORVO_MISSING_BREW " " brew)
  message(FATAL_ERROR
    "sorvo-xlsx cannot be built: missing ${names}.\n"
    "Install what it needs, then build again:\n"
    "  from a source checkout:  scripts/install-deps.sh\n"
    "  Debian/Ubuntu:           sudo apt-get install ${debian}\n"
    "  Fedora:                  sudo dnf install ${fedora}\n"
    "  Homebrew:                brew install ${brew}\n"
    "Or install a prebuilt wheel, which needs none of them.")
endif()

# Worker threads compress chunks.
find_package(Threads REQUIRED)

message(STATUS "sorvo-xlsx links simdjson ${simdjson_VERSION} (shared), libcrypto ${OPENSSL_VERSION} "
               "(${OPENSSL_CRYPTO_LIBRARY}), utf8proc (${SORVO_UTF8PROC_LIBRARY}), ISA-L (${SORVO_ISAL_LIBRARY}), "
               "libdeflate (${SORVO_LIBDEFLATE_LIBRARY}), zlib (${SORVO_ZLIB_LIBRARY})")
