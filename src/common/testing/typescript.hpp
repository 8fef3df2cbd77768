#pragma once
// For tests of a hand-written interface type (a `json::NamedType`, a
// `json::Shaped` form): whether a written value's members are named by the
// type in their written order.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quillmost::testing {

// The first member of `object`, in its order, that `type` does not name
// after the member before it (as "{ key" or "; key" followed by ":" or
// "?:"); none when every member is named.
std::optional<std::string> unnamed_member(const nlohmann::ordered_json& object, std::string_view type);

}  // namespace quillmost::testing
