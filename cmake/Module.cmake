# Shared compile settings for every target of the project.
add_library(quillmost_options INTERFACE)
target_compile_options(quillmost_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 at -O2 reports Asio's coroutine frame allocator (aligned new paired
  # with a sized class delete) as mismatched; the pairing is correct.
  target_compile_options(quillmost_options INTERFACE -Wno-mismatched-new-delete)
endif()
if(QUILLMOST_WERROR)
  target_compile_options(quillmost_options INTERFACE -Werror)
endif()
if(QUILLMOST_SANITIZE)
  target_compile_options(quillmost_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillmost_options INTERFACE -fsanitize=address,undefined)
endif()

# quillmost_module(NAME
#                  SOURCES <library sources...>
#                  [TESTING <test-support sources...>]
#                  [TESTS <test sources...>]
#                  DEPS <targets...>
#                  [TEST_DEPS <targets...>]
#                  [TEST_TIMEOUT <seconds>]
#                  [TEST_LOCK <resource>])
#
# One static library per module, quillmost_NAME, from the sources it lists
# (paths relative to the module's folder; nothing is globbed, so a backend or
# a subfolder is in the library only where the module says so).
# TESTING sources form quillmost_NAME_testing: fakes, stand-ins and helpers that
# tests of this and later modules share; it is never linked into a program.
# TESTS form the module's one test executable NAME_test; CTest names each case
# "NAME.Suite.Case" and labels it NAME, so `ctest -R '^NAME\.'` or `ctest -L NAME`
# runs one module's tests. Each case may take TEST_TIMEOUT seconds (120 unless
# the module says more: a safety net for tests that run whole programs).
# TEST_LOCK names a machine-wide resource the cases take (a fixed port): CTest
# then runs them one at a time, so parallel cases do not wait on each other.
function(quillmost_module name)
  cmake_parse_arguments(M "" "TEST_TIMEOUT;TEST_LOCK" "SOURCES;TESTING;TESTS;DEPS;TEST_DEPS" ${ARGN})
  if(NOT M_TEST_TIMEOUT)
    set(M_TEST_TIMEOUT 120)
  endif()
  if(NOT M_SOURCES)
    message(FATAL_ERROR "quillmost_module(${name}): SOURCES lists the library's sources")
  endif()
  add_library(quillmost_${name} STATIC ${M_SOURCES})
  # The library exposes its own headers only ("NAME/..."): a module sees the
  # headers of the modules it links (DEPS, and theirs), not all of src/.
  set(headers_root ${CMAKE_BINARY_DIR}/module_headers/${name})
  file(MAKE_DIRECTORY ${headers_root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${headers_root}/${name} SYMBOLIC)
  target_include_directories(quillmost_${name} PUBLIC ${headers_root})
  target_link_libraries(quillmost_${name} PUBLIC ${M_DEPS} PRIVATE quillmost_options)
  # Test support links GoogleTest, which a build without tests (the fuzz
  # build) does not look for.
  if(QUILLMOST_TESTS AND M_TESTING)
    add_library(quillmost_${name}_testing STATIC ${M_TESTING})
    target_link_libraries(quillmost_${name}_testing PUBLIC quillmost_${name} ${M_TEST_DEPS}
                          GTest::gtest GTest::gmock PRIVATE quillmost_options)
  endif()
  if(QUILLMOST_TESTS AND M_TESTS)
    add_executable(${name}_test ${M_TESTS})
    target_link_libraries(${name}_test PRIVATE quillmost_${name} ${M_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main quillmost_options)
    if(M_TESTING)
      target_link_libraries(${name}_test PRIVATE quillmost_${name}_testing)
    endif()
    set(lock)
    if(M_TEST_LOCK)
      set(lock RESOURCE_LOCK ${M_TEST_LOCK})
    endif()
    gtest_discover_tests(${name}_test
      TEST_PREFIX "${name}."
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES TIMEOUT ${M_TEST_TIMEOUT} LABELS ${name} ${lock}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

if(QUILLMOST_FUZZ)
  # Undefined behaviour stops the target as a crash would, so a fuzz run that
  # finds any fails and libFuzzer keeps the input.
  target_compile_options(quillmost_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(quillmost_options INTERFACE -fsanitize=address,undefined)
endif()

# quillmost_module_of(<kind> <name> <out-var>): the module a bench_ or fuzz_
# target named <kind>_<module>_<what> belongs to. A module whose name has an
# underscore (footage_bake) wins over the shorter one it starts with.
function(quillmost_module_of kind name out_var)
  string(REGEX REPLACE "^${kind}_([a-z]+).*$" "\\1" module ${name})
  foreach(candidate IN LISTS QUILLMOST_MODULES)
    if(name MATCHES "^${kind}_${candidate}_" AND TARGET quillmost_${candidate})
      string(LENGTH "${candidate}" candidate_length)
      string(LENGTH "${module}" module_length)
      if(candidate_length GREATER module_length)
        set(module ${candidate})
      endif()
    endif()
  endforeach()
  set(${out_var} ${module} PARENT_SCOPE)
endfunction()

# quillmost_stand_in(PROGRAM
#                    SOURCES <sources...>
#                    [LINKS <targets...>]
#                    [FOR <target> PATH_DEFINE <NAME>])
#
# A loopback stand-in program of tools/ for a peer we do not have: linked with
# the transport's test authority and stand-in serving, includes from the root.
# When the target it serves (FOR: a test or test-support library) exists, that
# target gets the program's path as the definition NAME and is built after it.
function(quillmost_stand_in name)
  cmake_parse_arguments(S "" "FOR;PATH_DEFINE" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${S_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE quillmost_transport_test_authority quillmost_common
                        nlohmann_json::nlohmann_json ${S_LINKS} quillmost_options)
  if(S_FOR AND TARGET ${S_FOR})
    target_compile_definitions(${S_FOR} PRIVATE ${S_PATH_DEFINE}="$<TARGET_FILE:${name}>")
    add_dependencies(${S_FOR} ${name})
  endif()
endfunction()
