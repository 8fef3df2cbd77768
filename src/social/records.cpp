#include "social/records.hpp"

#include <string_view>

namespace quillmost::social {

std::expected<PresenceRecord, json::Error> json_read(json::Tag<PresenceRecord>, const json::Node& node) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Presence"));
  const json::Node* state = node.find("state");
  if (state == nullptr) return std::unexpected(json::missing_field("state", node.end()));
  if (state->kind() != json::Kind::String) return std::unexpected(json::invalid_type(*state, "a string"));
  if (state->string() == "riding") {
    QUILLMOST_TRY(riding, json::read<Riding>(node));
    return PresenceRecord{std::move(riding)};
  }
  if (state->string() == "offline") {
    QUILLMOST_TRY(offline, json::read<Offline>(node));
    return PresenceRecord{std::move(offline)};
  }
  return PresenceRecord{Hub{}};
}

void json_write(json::ValueWriter& w, const PresenceRecord& presence) {
  if (const auto* riding = std::get_if<Riding>(&presence.value)) {
    w.value(with_state("riding", *riding));
  } else if (const auto* offline = std::get_if<Offline>(&presence.value)) {
    w.value(with_state("offline", *offline));
  } else {
    w.value(nlohmann::ordered_json{{"state", "hub"}});
  }
}

bool reads_as_empty(const nlohmann::json& reply) { return reply.is_object(); }

}  // namespace quillmost::social
