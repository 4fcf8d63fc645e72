# The native libraries the engine links. Each is looked for before anything
# is compiled; whatever is missing is named in one message, with the
# commands that install it, instead of a compiler error later.
#
# Static archives are preferred, so that a wheel needs nothing beyond the C
# and C++ runtimes. With SORVO_REQUIRE_STATIC (set for wheels) a library
# without a static archive counts as missing, except simdjson, which Debian
# ships only as a shared library: auditwheel copies it into the wheel.

option(SORVO_REQUIRE_STATIC "Link OpenSSL's libcrypto and utf8proc only from static archives" OFF)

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

message(STATUS "sorvo-xlsx links simdjson ${simdjson_VERSION} (shared), libcrypto ${OPENSSL_VERSION} "
               "(${OPENSSL_CRYPTO_LIBRARY}), utf8proc (${SORVO_UTF8PROC_LIBRARY})")
