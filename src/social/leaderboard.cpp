/*
 * Turns a leaderboard question into one directory call and the outcome into a view for the
 * interface. A question is read by trying its three shapes in order, then written back as the
 * fields of the call. The shape of the question, not the content of the reply, decides which
 * record the reply is read as. A reply that does not fit that record becomes an unreachable error,
 * so to_leaderboard_view has a single error type to sort into states.
 */
#include "social/leaderboard.hpp"

#include <string>
#include <utility>

#include "common/errors.hpp"
#include "online/calls.hpp"

namespace quillmost::social {

namespace {

// The member `key` when the object holds it exactly once; a key given twice
// makes the shape that needs it fail.
const json::Node* single(const json::Node& node, std::string_view key) {
  const json::Node* found = nullptr;
  for (const json::Member& member : node.members()) {
    if (member.key != key) continue;
    // Looks at the members to the end instead of stopping at the first match: with "segments"
    // given as "r1" and then "r2", the second match discards the first.
    if (found != nullptr) return nullptr;
    found = &member.value;
  }
  return found;
}

// None stands for a missing key, a repeated key or a value that is no string; the caller treats
// them alike.
std::optional<std::string> text_at(const json::Node& node, std::string_view key) {
  const json::Node* value = single(node, key);
  if (value == nullptr || value->kind() != json::Kind::String) return std::nullopt;
  return value->string();
}

template <class E>
std::optional<E> enum_at(const json::Node& node, std::string_view key) {
  // An unknown word, such as the window "week", gives none just like a missing key, so the shape
  // that needs it is passed over.
  const json::Node* value = single(node, key);
  if (value == nullptr) return std::nullopt;
  auto read = json::read<E>(*value);
  if (!read) return std::nullopt;
  return *read;
}

inline constexpr std::string_view unreadable_answer = "the directory's answer was unreadable: ";

// Reads the body as T and keeps the read error's message behind the fixed prefix, so the cause
// stays visible inside the unreachable error.
template <class T>
std::expected<LeaderboardAnswer, online::DirectoryError> answer_as(const nlohmann::json& body) {
  auto read = json::read_value<T>(body);
  if (!read) return std::unexpected(online::DirectoryError::unreachable(std::string(unreadable_answer) + read.error().message()));
  return LeaderboardAnswer{std::move(*read)};
}

}  // namespace

std::expected<LeaderboardQuery, json::Error> json_read(json::Tag<LeaderboardQuery>, const json::Node& node) {
  if (node.kind() == json::Kind::Object) {
    // Tried first, so an object with a readable "segments" is taken even if it also has a window.
    // {"segments":5,"metric":"xp","window":"all"} fails here and goes on to the metric shape.
    if (auto road = text_at(node, "segments")) return LeaderboardQuery{SegmentsQuery{std::move(*road)}};
    auto segment = text_at(node, "segment");
    // Read once for both remaining shapes; without a valid window neither can match.
    auto window = enum_at<online::Window>(node, "window");
    if (segment && window) return LeaderboardQuery{SegmentQuery{std::move(*segment), *window}};
    auto metric = enum_at<online::Metric>(node, "metric");
    if (metric && window) return LeaderboardQuery{ProgressionQuery{*metric, *window}};
  }
  return std::unexpected(json::custom(node, std::string(untagged_query_text)));
}

nlohmann::json query_fields(const LeaderboardQuery& query) { return nlohmann::json(json::to_ordered_json(query)); }

// Writes the held shape directly, without a tag, which is what lets json_read tell the shapes
// apart by their keys again.
void json_write(json::ValueWriter& w, const LeaderboardQuery& query) {
  std::visit([&](const auto& shape) { w.write(shape); }, query.shape);
}

std::expected<LeaderboardAnswer, online::DirectoryError> get_leaderboards(online::DirectoryIdentity& identity,
                                                                          std::string_view base,
                                                                          const LeaderboardQuery& query) {
  const nlohmann::json fields = query_fields(query);
  // Every shape writes at least one key, so this holds for any query; an empty object would ask
  // the directory nothing.
  QUILLMOST_INVARIANT(fields.is_object() && !fields.empty(), "a leaderboard query serialises");
  auto body = online::call_directory(identity, fields, base, "leaderboards");
  if (!body) return std::unexpected(std::move(body.error()));
  // Must agree with the question sent: a segments question is read as road segments and the two
  // others as a board.
  if (std::holds_alternative<SegmentsQuery>(query.shape)) return answer_as<RoadSegments>(*body);
  return answer_as<Leaderboard>(*body);
}

LeaderboardView to_leaderboard_view(std::expected<LeaderboardAnswer, online::DirectoryError> outcome) {
  if (outcome) {
    if (auto* segments = std::get_if<RoadSegments>(&*outcome)) return LeaderboardView{std::move(*segments)};
    return LeaderboardView{std::get<Leaderboard>(std::move(*outcome))};
  }
  const online::DirectoryError& error = outcome.error();
  switch (error.kind()) {
    case online::DirectoryError::Kind::SignIn: return LeaderboardView{ViewSignedOut{}};
    case online::DirectoryError::Kind::Unreachable:
      return LeaderboardView{ViewUnreachable{online::directory_error_text(error)}};
    // A refusal leaves the switch, because its state depends on the reason word compared below.
    case online::DirectoryError::Kind::Refused: break;
  }
  // The match is exact: "unknown" gets its own state, while "Unknown" falls through to the general
  // refusal with its reason and text.
  if (error.reason() == "unknown") return LeaderboardView{ViewUnknown{}};
  if (error.reason() == "no_season") return LeaderboardView{ViewNoSeason{}};
  return LeaderboardView{ViewRefused{error.reason(), error.text()}};
}

void json_write(json::ValueWriter& w, const LeaderboardView& view) {
  json::write_tagged(w, "state", leaderboard_state_names, view.state);
}
std::string json_typescript(json::Tag<LeaderboardView>) {
  return json::tagged_typescript<LeaderboardState>("state", leaderboard_state_names);
}

}  // namespace quillmost::social
