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

# quillmost_module(NAME DEPS <targets...> [TEST_DEPS <targets...>])
#
# One static library per module: every .cpp in src/NAME (recursively) that is
# not a test goes into quillmost_NAME; every *_test.cpp goes into the module's
# one test executable, NAME_test, whose cases CTest discovers. Sources are
# globbed so that the several people working on one module never fight over
# this file.
function(quillmost_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(NOT lib_sources)
    # A module that is only being started has headers but no sources yet.
    add_library(quillmost_${name} INTERFACE)
    target_include_directories(quillmost_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quillmost_${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(quillmost_${name} STATIC ${lib_sources})
  target_include_directories(quillmost_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quillmost_${name} PUBLIC ${M_DEPS} PRIVATE quillmost_options)
  if(QUILLMOST_TESTS AND test_sources)
    add_executable(${name}_test ${test_sources})
    target_link_libraries(${name}_test PRIVATE quillmost_${name} ${M_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main quillmost_options)
    gtest_discover_tests(${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES TIMEOUT 120
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

if(QUILLMOST_FUZZ)
  target_compile_options(quillmost_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(quillmost_options INTERFACE -fsanitize=address,undefined)
endif()
