/*
 * Parses the compiled-in identities text once and answers lookups by walking it member by member.
 * A step that finds nothing yields a shared null, which the next step accepts, so callers get null
 * instead of an error.
 */
#include "footage/bake/model_identities.hpp"

#include "common/errors.hpp"
#include "common/json.hpp"

#include <string_view>

namespace quillmost::footage {

namespace detail {
extern const std::string_view identities_json;
}  // namespace detail

namespace {

// Lookups return references, so the null they fall back on has to live as long as the program.
const nlohmann::json& null_value() {
  static const nlohmann::json null;
  return null;
}

// The member `name` of an object, or null.
const nlohmann::json& member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return null_value();
  auto it = object.find(name);
  return it == object.end() ? null_value() : *it;
}

}  // namespace

const nlohmann::json& model_identities() {
  // Initialising a local static is thread-safe, so threads arriving together wait for one parse.
  static const nlohmann::json identities = [] {
    auto parsed = json::parse_value(detail::identities_json);
    QUILLMOST_INVARIANT(parsed.has_value(), "identities.json is JSON");
    return std::move(*parsed);
  }();
  return identities;
}

const nlohmann::json& model_identity(std::string_view family, std::string_view name) {
  return member(member(member(model_identities(), "models"), family), name);
}

std::vector<std::string> registered_models(std::string_view family) {
  std::vector<std::string> names;
  const nlohmann::json& models = member(member(model_identities(), "models"), family);
  if (!models.is_object()) return names;
  for (const auto& [name, identity] : models.items()) names.push_back(name);  // std::map: byte order
  return names;
}

}  // namespace quillmost::footage
