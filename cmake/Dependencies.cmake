# Every library comes from a Debian package installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# cpp-httplib (with OpenSSL): the interface's loopback bridge server, and the
# loopback HTTP servers of the tests and the stand-in programs in tools/; the
# client's own requests go out through libcurl.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Standalone Asio is header only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(quillmost_asio INTERFACE)
target_include_directories(quillmost_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(quillmost_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  # Asio 1.22 leaves coroutine support off under clang with libstdc++, though
  # clang 19 has it; the fuzz build needs it.
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1>)
target_link_libraries(quillmost_asio INTERFACE Threads::Threads)

# Howard Hinnant's date is header only as well.
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)

if(QUILLMOST_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUILLMOST_BENCH)
  find_package(benchmark REQUIRED)
endif()
