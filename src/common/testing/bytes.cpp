/*
 * Strips the spaces, hands the rest to bytes::from_hex, and turns a failed parse into a failed
 * expectation and empty bytes.
 */
#include "common/testing/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost::testing {

bytes::Bytes hex(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (c != ' ') compact.push_back(c);
  }
  auto bytes = bytes::from_hex(compact);
  EXPECT_TRUE(bytes.has_value()) << "not hex: " << text;
  return bytes.value_or(bytes::Bytes{});
}

}  // namespace quillmost::testing
