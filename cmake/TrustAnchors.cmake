# Turns a PEM bundle of root certificates into a C++ source that carries the
# bundle's bytes, so that the program trusts exactly the authorities it was
# built with and never the machine's own certificate store.
#
# Run in script mode:
#   cmake -DBUNDLE=/etc/ssl/certs/ca-certificates.crt -DOUTPUT=anchors.cpp -P TrustAnchors.cmake

if(NOT BUNDLE OR NOT OUTPUT)
  message(FATAL_ERROR "TrustAnchors.cmake needs BUNDLE and OUTPUT")
endif()
if(NOT EXISTS "${BUNDLE}")
  message(FATAL_ERROR "the trust anchor bundle ${BUNDLE} is missing (install ca-certificates)")
endif()

file(READ "${BUNDLE}" pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${pem}")
list(LENGTH begins count)
if(count EQUAL 0)
  message(FATAL_ERROR "the trust anchor bundle ${BUNDLE} holds no certificate")
endif()

# Keep only the certificate blocks: comments between them are not needed.
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks "${pem}")
string(JOIN "\n" certificates ${blocks})
string(APPEND certificates "\n")
file(WRITE "${OUTPUT}.pem" "${certificates}")
file(READ "${OUTPUT}.pem" hex HEX)
file(REMOVE "${OUTPUT}.pem")
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Sixteen bytes a line keeps the generated file readable in a diff tool.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${BUNDLE} by cmake/TrustAnchors.cmake. Do not edit.\n"
"#include <cstddef>\n\n"
"namespace quillmost::transport::detail {\n\n"
"extern const unsigned char trust_anchors_pem[];\n"
"extern const std::size_t trust_anchors_pem_size;\n"
"extern const std::size_t trust_anchors_count;\n\n"
"const unsigned char trust_anchors_pem[] = {\n${bytes}\n};\n"
"const std::size_t trust_anchors_pem_size = ${byte_count};\n"
"const std::size_t trust_anchors_count = ${count};\n\n"
"}  // namespace quillmost::transport::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
