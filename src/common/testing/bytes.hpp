#pragma once
// For tests: bytes written as hex text, the way protocol tables print them.

#include <string_view>

#include "common/bytes.hpp"

namespace quillmost::testing {

// The bytes of hex text; spaces between digit pairs are allowed for
// readability ("0100 02ff"). Text that is not hex fails the running test and
// gives no bytes.
bytes::Bytes hex(std::string_view text);

}  // namespace quillmost::testing
