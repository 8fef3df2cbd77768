/*
 * Reads bake settings from text or from a parsed value, and writes them back as ordered JSON. The
 * record descriptions do the member checks; only the free-form fuse section and the key sorting
 * need code of their own.
 */
#include "footage/bake/bake_settings.hpp"

#include <utility>

namespace quillmost::footage {

// Other sections may also come as arrays of members, but fuse has no declared order to match them
// to, so anything except an object is refused.
std::expected<nlohmann::json, json::Error> read_fuse(const json::Node& node) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "a map"));
  return json::to_value(node);
}

std::expected<BakeSettings, json::Error> read_bake_settings_text(std::string_view text) {
  return json::read_text<BakeSettings>(text);
}

std::expected<BakeSettings, json::Error> read_bake_settings_value(const nlohmann::json& value) {
  return json::read_value<BakeSettings>(value);
}

nlohmann::ordered_json sorted_ordered(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    // The ordered object keeps insertion order, so {"b":1,"a":2} comes out as {"a":2,"b":1}.
    for (const auto& [key, member] : value.items()) o[key] = sorted_ordered(member);  // std::map: ascending
    return o;
  }
  if (value.is_array()) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& item : value) a.push_back(sorted_ordered(item));
    return a;
  }
  // Copying by stored type keeps 3 an integer and 3.0 a fraction.
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    default: return nullptr;
  }
}

nlohmann::ordered_json bake_settings_to_json(const BakeSettings& s) { return json::to_ordered_json(s); }

}  // namespace quillmost::footage
