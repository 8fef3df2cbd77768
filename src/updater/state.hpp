#pragma once
// What the interface knows of updates, and its JSON form, the payload of the
// event "update_state" and the answer of the update commands:
//   {"state":"idle"}
//   {"state":"downloading","version":"1.4.0","received":1024,"total":4096}   total null when unknown
//   {"state":"ready","version":"1.4.0"}
//   {"state":"failed","reason":"…"}
//   {"state":"unavailable"}

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/json_tagged.hpp"

#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <variant>

namespace quillmost::updater {

struct UpdateIdle {
  friend bool operator==(const UpdateIdle&, const UpdateIdle&) = default;
};
struct UpdateDownloading {
  std::string version;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  friend bool operator==(const UpdateDownloading&, const UpdateDownloading&) = default;
};
struct UpdateReady {
  std::string version;
  friend bool operator==(const UpdateReady&, const UpdateReady&) = default;
};
struct UpdateFailed {
  std::string reason;
  friend bool operator==(const UpdateFailed&, const UpdateFailed&) = default;
};
struct UpdateUnavailable {
  friend bool operator==(const UpdateUnavailable&, const UpdateUnavailable&) = default;
};

using UpdateState = std::variant<UpdateIdle, UpdateDownloading, UpdateReady, UpdateFailed, UpdateUnavailable>;

constexpr auto json_record(json::Tag<UpdateDownloading>) {
  using D = UpdateDownloading;
  return json::record<D>("UpdateDownloading", {}, json::field("version", &D::version),
                         json::field("received", &D::received), json::field("total", &D::total));
}
constexpr auto json_record(json::Tag<UpdateReady>) {
  return json::record<UpdateReady>("UpdateReady", {}, json::field("version", &UpdateReady::version));
}
constexpr auto json_record(json::Tag<UpdateFailed>) {
  return json::record<UpdateFailed>("UpdateFailed", {}, json::field("reason", &UpdateFailed::reason));
}
inline constexpr std::array<std::string_view, 5> update_state_names = {"idle", "downloading", "ready", "failed",
                                                                       "unavailable"};

// Keys in the order above, "state" first.
nlohmann::ordered_json update_state_json(const UpdateState& state);

// The update state's interface type. The answers and the event send it as a
// sorted tree, so on the wire "state" is not first.
struct UpdateStateForms {
  static constexpr std::string_view name = "UpdateState";
  static inline const std::string typescript = json::tagged_typescript<UpdateState>("state", update_state_names);
  using refers = json::RefersTo<UpdateState>;
};
using UpdateStateView = json::Shaped<UpdateStateForms>;

}  // namespace quillmost::updater
