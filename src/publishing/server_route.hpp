#pragma once
// A filmed route kept on the server, as the directory describes it and as
// the interface receives it. Reading is lenient about what this client does
// not know (other members are ignored, a status name it does not know is
// `Unknown`) and strict about what it needs (required members, their types,
// the stage and state names): any fault makes the whole record unreadable.
//
//   auto view = server_route_view(answer["route"], recipe_path);   // or "unreadable"
//   std::string wire = server_route_view_json(*view);

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/json_record.hpp"
#include "common/json_tagged.hpp"
#include "footage/bake/bake_state.hpp"
#include "publishing/errors.hpp"

namespace quillmost::publishing {

namespace status {
struct Uploading { double fraction = 0; };
struct CheckingTheVideo {};
struct Refused { std::string reason; };
struct ReadyToProcess {};
struct Waiting { std::optional<std::uint32_t> position; };
struct Processing {
  double fraction = 0;
  std::optional<double> time_left_s;
  bool taking_longer = false;
};
struct JobFailed { std::string failure; };
struct ReadyToFinish {};
struct OutOfDate {};
struct Updating { std::optional<double> fraction; };
struct ProcessAgain {};
struct Submitted {};
struct Expired {};
struct Unknown {};

// The members beside the tag of the statuses that have any.
constexpr auto json_record(json::Tag<Uploading>) {
  return json::record<Uploading>("StatusUploading", {}, json::field("fraction", &Uploading::fraction));
}
constexpr auto json_record(json::Tag<Refused>) {
  return json::record<Refused>("StatusRefused", {}, json::field("reason", &Refused::reason));
}
constexpr auto json_record(json::Tag<Waiting>) {
  return json::record<Waiting>("StatusWaiting", {}, json::field("position", &Waiting::position));
}
constexpr auto json_record(json::Tag<Processing>) {
  return json::record<Processing>("StatusProcessing", {}, json::field("fraction", &Processing::fraction),
                                  json::field("time_left_s", &Processing::time_left_s),
                                  json::field("taking_longer", &Processing::taking_longer));
}
constexpr auto json_record(json::Tag<JobFailed>) {
  return json::record<JobFailed>("StatusJobFailed", {}, json::field("failure", &JobFailed::failure));
}
constexpr auto json_record(json::Tag<Updating>) {
  return json::record<Updating>("StatusUpdating", {}, json::field("fraction", &Updating::fraction));
}

// In the order of the directory's status names; tagged by "is".
using ServerStatus = std::variant<Uploading, CheckingTheVideo, Refused, ReadyToProcess, Waiting, Processing, JobFailed,
                                  ReadyToFinish, OutOfDate, Updating, ProcessAgain, Submitted, Expired, Unknown>;
inline constexpr std::array<std::string_view, 14> status_names = {
    "uploading",       "checking_the_video", "refused",     "ready_to_process", "waiting",
    "processing",      "job_failed",         "ready_to_finish", "out_of_date",  "updating",
    "process_again",   "submitted",          "expired",     "unknown"};
// Beside the alternatives, where the variant's own lookup finds them.
void json_write(json::ValueWriter& w, const ServerStatus& status);
std::string json_typescript(json::Tag<ServerStatus>);
constexpr json::RefersTo<ServerStatus> json_typescript_refers(json::Tag<ServerStatus>) { return {}; }
}  // namespace status

using status::ServerStatus;

enum class StageState : std::uint8_t { Pending, Running, Done, Failed };
constexpr auto json_enum(json::Tag<StageState>) {
  return json::enumeration<StageState>("StageState", {{"pending", StageState::Pending},
                                                      {"running", StageState::Running},
                                                      {"done", StageState::Done},
                                                      {"failed", StageState::Failed}});
}

struct ServerStage {
  footage::BakeStage stage = footage::BakeStage::Plan;
  StageState state = StageState::Pending;
  std::optional<double> fraction;
  std::optional<double> took_s;
};
// A stage's fraction and time are left out when it has none.
constexpr auto json_record(json::Tag<ServerStage>) {
  return json::record<ServerStage>("ServerStage", {}, json::field("stage", &ServerStage::stage),
                                   json::field("state", &ServerStage::state),
                                   json::field("fraction", &ServerStage::fraction, json::omit_none),
                                   json::field("took_s", &ServerStage::took_s, json::omit_none));
}

struct RouteViewIn {
  std::string route_id;
  std::string name;
  ServerStatus status;
  std::int64_t created_at = 0;
  std::vector<ServerStage> stages;
};
// Written as the interface gets it; read by route_view_in_from_node.
constexpr auto json_record(json::Tag<RouteViewIn>) {
  return json::record<RouteViewIn>("RouteViewIn", {}, json::field("route_id", &RouteViewIn::route_id),
                                   json::field("name", &RouteViewIn::name),
                                   json::field("status", &RouteViewIn::status),
                                   json::field("created_at", &RouteViewIn::created_at),
                                   json::field("stages", &RouteViewIn::stages));
}

// The record, or why it is unreadable (the callers keep only that it is).
std::expected<RouteViewIn, json::Error> route_view_in_from_node(const json::Node& node);
std::expected<RouteViewIn, json::Error> route_view_in_from_value(const nlohmann::json& value);

enum class EditorStep : std::uint8_t { Trim, Check, Processing, Finish };
constexpr auto json_enum(json::Tag<EditorStep>) {
  return json::enumeration<EditorStep>("EditorStep", {{"trim", EditorStep::Trim},
                                                      {"check", EditorStep::Check},
                                                      {"processing", EditorStep::Processing},
                                                      {"finish", EditorStep::Finish}});
}

namespace freshness {
struct UpToDate {};
struct OutOfDate {};
struct Updating { std::optional<double> fraction; };
struct Failed { std::string failure; };
constexpr auto json_record(json::Tag<Updating>) {
  return json::record<Updating>("FreshnessUpdating", {}, json::field("fraction", &Updating::fraction));
}
constexpr auto json_record(json::Tag<Failed>) {
  return json::record<Failed>("FreshnessFailed", {}, json::field("failure", &Failed::failure));
}
// Tagged by "state".
using ServerFreshness = std::variant<UpToDate, OutOfDate, Updating, Failed>;
inline constexpr std::array<std::string_view, 4> freshness_names = {"up_to_date", "out_of_date", "updating", "failed"};
void json_write(json::ValueWriter& w, const ServerFreshness& freshness);
std::string json_typescript(json::Tag<ServerFreshness>);
constexpr json::RefersTo<ServerFreshness> json_typescript_refers(json::Tag<ServerFreshness>) { return {}; }
}  // namespace freshness
using freshness::ServerFreshness;

struct ServerRouteView {
  RouteViewIn route;
  std::optional<std::string> path;  // the local recipe this route was uploaded from
  EditorStep opens = EditorStep::Processing;
  std::optional<ServerFreshness> freshness;
  bool rideable = false;
};
// The route's members, then path, opens, freshness and rideable.
constexpr auto json_record(json::Tag<ServerRouteView>) {
  using V = ServerRouteView;
  return json::record<V>("ServerRouteView", {}, json::flatten(&V::route), json::field("path", &V::path),
                         json::field("opens", &V::opens), json::field("freshness", &V::freshness),
                         json::field("rideable", &V::rideable));
}

inline constexpr std::string_view unreadable_code = "unreadable";

// Where the route opens in the editor, whether the server's copy is current
// and whether it can be ridden, by its status.
struct StatusFacts {
  EditorStep opens;
  std::optional<ServerFreshness> freshness;
  bool rideable;
};
StatusFacts status_facts(const ServerStatus& status);

// The view of one route record; "unreadable" when it does not read.
std::expected<ServerRouteView, PublishingError> server_route_view(const nlohmann::json& value,
                                                                  std::optional<std::string> path);

// route_id, name, status, created_at, stages, path, opens, freshness,
// rideable; absent optionals of the status and freshness as null, a stage's
// as left out.
nlohmann::ordered_json server_route_view_json(const ServerRouteView& view);
nlohmann::ordered_json server_status_json(const ServerStatus& status);


}  // namespace quillmost::publishing
