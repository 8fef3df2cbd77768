# Turns the shipped workout files into a C++ source holding their bytes.
# Called at build time: cmake -DOUT=<file.cpp> -DROOT=<data dir> -DFILES=<a;b;...> -P embed_data.cmake
# FILES is separated by "|". Each file is named by its path relative to ROOT ("workouts/easy-spin.zwo").
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(index 0)
foreach(path IN LISTS FILES)
  file(READ "${ROOT}/${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(APPEND body "const unsigned char file_${index}[] = {${bytes} 0x00};\n")
  string(APPEND table "    {\"${path}\", std::string_view(reinterpret_cast<const char*>(file_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from the shipped workout files; do not edit.
#include \"workout/embedded.hpp\"

namespace quillmost::workout::embedded {
namespace {
${body}
const EmbeddedFile files[] = {
${table}    {\"\", std::string_view()},
};
}  // namespace

std::span<const EmbeddedFile> all_files() { return std::span<const EmbeddedFile>(files, ${index}); }

}  // namespace quillmost::workout::embedded
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
