/*
 * Searches the type's text for one member after another, starting each search past the start of
 * the last match, so a member named out of order counts as unnamed.
 */
#include "common/testing/typescript.hpp"

namespace quillmost::testing {

std::optional<std::string> unnamed_member(const nlohmann::ordered_json& object, std::string_view type) {
  std::size_t at = 0;
  for (const auto& [key, _] : object.items()) {
    std::size_t found = std::string_view::npos;
    for (const char* before : {"{ ", "; "}) {
      for (const char* after : {":", "?:"}) {
        // npos is the largest value, so a spelling that is not found never wins.
        found = std::min(found, type.find(std::string(before) + key + after, at));
      }
    }
    if (found == std::string_view::npos) return key;
    at = found + key.size();
  }
  return std::nullopt;
}

}  // namespace quillmost::testing
