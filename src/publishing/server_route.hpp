#pragma once
// A filmed route kept on the server, as the directory describes it and as
// the interface receives it. Reading is lenient about what this client does
// not know (other members are ignored, a status name it does not know is
// `Unknown`) and strict about what it needs (required members, their types,
// the stage and state names): any fault makes the whole record unreadable.
//
//   auto view = server_route_view(answer["route"], recipe_path);   // or "unreadable"
//   std::string wire = server_route_view_json(*view);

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
}  // namespace status

// In the order of the directory's status names.
using ServerStatus =
    std::variant<status::Uploading, status::CheckingTheVideo, status::Refused, status::ReadyToProcess,
                 status::Waiting, status::Processing, status::JobFailed, status::ReadyToFinish, status::OutOfDate,
                 status::Updating, status::ProcessAgain, status::Submitted, status::Expired, status::Unknown>;

enum class StageState : std::uint8_t { Pending, Running, Done, Failed };

struct ServerStage {
  footage::BakeStage stage = footage::BakeStage::Plan;
  StageState state = StageState::Pending;
  std::optional<double> fraction;
  std::optional<double> took_s;
};

struct RouteViewIn {
  std::string route_id;
  std::string name;
  ServerStatus status;
  std::int64_t created_at = 0;
  std::vector<ServerStage> stages;
};

// The record, or why it is unreadable (the callers keep only that it is).
std::expected<RouteViewIn, json::Error> route_view_in_from_node(const json::Node& node);
std::expected<RouteViewIn, json::Error> route_view_in_from_value(const nlohmann::json& value);

enum class EditorStep : std::uint8_t { Trim, Check, Processing, Finish };

namespace freshness {
struct UpToDate {};
struct OutOfDate {};
struct Updating { std::optional<double> fraction; };
struct Failed { std::string failure; };
}  // namespace freshness
using ServerFreshness = std::variant<freshness::UpToDate, freshness::OutOfDate, freshness::Updating, freshness::Failed>;

struct ServerRouteView {
  RouteViewIn route;
  std::optional<std::string> path;  // the local recipe this route was uploaded from
  EditorStep opens = EditorStep::Processing;
  std::optional<ServerFreshness> freshness;
  bool rideable = false;
};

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

// The view as server_route_view_json writes it, and its interface type.
void json_write(json::ValueWriter& w, const ServerRouteView& view);
std::string json_typescript(json::Tag<ServerRouteView>);
constexpr json::Refers<footage::BakeStage> json_typescript_refers(json::Tag<ServerRouteView>) { return {}; }

}  // namespace quillmost::publishing
