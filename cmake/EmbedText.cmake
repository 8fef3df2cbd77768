# Turns a text file of the tree into a C++ source that carries its bytes as
# one string, so that data such as the footage model identities is compiled
# into the program and cannot go missing beside it.
#
# Run in script mode:
#   cmake -DINPUT=identities.json -DOUTPUT=identities_text.cpp
#         -DNAMESPACE=quillmost::footage::detail -DSYMBOL=identities_json -P EmbedText.cmake

if(NOT INPUT OR NOT OUTPUT OR NOT NAMESPACE OR NOT SYMBOL)
  message(FATAL_ERROR "EmbedText.cmake needs INPUT, OUTPUT, NAMESPACE and SYMBOL")
endif()

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT} by cmake/EmbedText.cmake. Do not edit.\n"
"#include <string_view>\n\n"
"namespace ${NAMESPACE} {\n\n"
"namespace {\nconstexpr char embedded_bytes[] = {\n${bytes}\n0};\n}  // namespace\n\n"
"extern const std::string_view ${SYMBOL};\n"
"const std::string_view ${SYMBOL}(embedded_bytes, sizeof embedded_bytes - 1);\n\n"
"}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
