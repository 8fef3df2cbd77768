#pragma once
// TESTING: any record as compact JSON text, also those written by a hand
// writer of their own (tagged and untagged shapes), which json::write_compact
// does not take.

#include <string>

#include "common/json_record.hpp"

namespace quillmost::social::testing {

template <class T>
std::string compact(const T& value) {
  std::string out;
  json::append_compact(out, value);
  return out;
}

}  // namespace quillmost::social::testing
