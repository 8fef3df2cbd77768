/*
 * Reads a presence in two steps, first the `state` string and then the same node again as the
 * record that string selects, and writes it back under the tag `presence_names` holds for its
 * alternative.
 */
#include "social/records.hpp"

#include <string_view>

namespace quillmost::social {

std::expected<PresenceRecord, json::Error> json_read(json::Tag<PresenceRecord>, const json::Node& node) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Presence"));
  const json::Node* state = node.find("state");
  if (state == nullptr) return std::unexpected(json::missing_field("state", node.end()));
  if (state->kind() != json::Kind::String) return std::unexpected(json::invalid_type(*state, "a string"));
  if (state->string() == "riding") {
    // The node still holds `state`, for which Riding has no field; `social_rules` skips it.
    QUILLMOST_TRY(riding, json::read<Riding>(node));
    return PresenceRecord{std::move(riding)};
  }
  if (state->string() == "offline") {
    QUILLMOST_TRY(offline, json::read<Offline>(node));
    return PresenceRecord{std::move(offline)};
  }
  // {"state":"sailing"} lands here and is later written as "hub".
  return PresenceRecord{Hub{}};
}

void json_write(json::ValueWriter& w, const PresenceRecord& presence) {
  json::write_tagged(w, "state", presence_names, presence.value);
}
std::string json_typescript(json::Tag<PresenceRecord>) {
  return json::tagged_typescript<Presence>("state", presence_names);
}

bool reads_as_empty(const nlohmann::json& reply) { return reply.is_object(); }

}  // namespace quillmost::social
