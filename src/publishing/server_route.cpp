#include "publishing/server_route.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "common/overload.hpp"

namespace quillmost::publishing {

namespace {

using json::Kind;
using json::Node;

constexpr std::array<std::string_view, 14> status_names = {
    "uploading",       "checking_the_video", "refused",      "ready_to_process", "waiting",
    "processing",      "job_failed",         "ready_to_finish", "out_of_date",   "updating",
    "process_again",   "submitted",          "expired",      "unknown"};
constexpr std::array<std::string_view, 4> stage_state_names = {"pending", "running", "done", "failed"};

template <class T>
using Read = std::expected<T, json::Error>;

std::unexpected<json::Error> wrong(const Node& node, std::string_view expected) {
  return std::unexpected(json::invalid_type(node, expected));
}

// The fields of a record given as an object (by name; a name twice refused)
// or as an array of values in order (members that may be missing left off
// the end; a longer array refused). Null where a member is absent.
class Fields {
 public:
  static Read<Fields> of(const Node& node, std::span<const std::string_view> names, std::size_t skip_first = 0) {
    Fields fields;
    fields.values_.assign(names.size(), nullptr);
    if (node.kind() == Kind::Object) {
      for (const auto& member : node.members()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (member.key != names[i]) continue;
          if (fields.values_[i] != nullptr) return std::unexpected(json::duplicate_field(member.key));
          fields.values_[i] = &member.value;
        }
      }
      return fields;
    }
    if (node.kind() == Kind::Array) {
      const auto& items = node.items();
      if (items.size() > names.size() + skip_first) return std::unexpected(json::invalid_length(items.size(), "fewer elements"));
      for (std::size_t i = skip_first; i < items.size(); ++i) fields.values_[i - skip_first] = &items[i];
      return fields;
    }
    return wrong(node, "a map");
  }
  const Node* operator[](std::size_t i) const { return values_[i]; }

 private:
  std::vector<const Node*> values_;
};

Read<std::string> required_text(const Node* node, std::string_view name) {
  if (node == nullptr) return std::unexpected(json::missing_field(name));
  if (node->kind() != Kind::String) return wrong(*node, "a string");
  return node->string();
}

Read<double> required_number(const Node* node, std::string_view name) {
  if (node == nullptr) return std::unexpected(json::missing_field(name));
  if (!node->is_number()) return wrong(*node, "f64");
  return node->number();
}

// Absent or null: none.
Read<std::optional<double>> optional_number(const Node* node) {
  if (node == nullptr || node->is_null()) return std::optional<double>();
  if (!node->is_number()) return wrong(*node, "f64");
  return std::optional<double>(node->number());
}

// A plain name, or an object whose only member is that name with null.
Read<std::string_view> unit_name(const Node& node) {
  if (node.kind() == Kind::String) return std::string_view(node.string());
  if (node.kind() == Kind::Object && node.members().size() == 1 && node.members()[0].value.is_null())
    return std::string_view(node.members()[0].key);
  return wrong(node, "a string");
}

Read<footage::BakeStage> read_bake_stage(const Node& node) {
  auto name = unit_name(node);
  if (!name) return std::unexpected(name.error());
  auto stage = footage::stage_from_json_name(*name);
  if (!stage) return std::unexpected(json::invalid_value(node, "a bake stage"));
  return *stage;
}

Read<StageState> read_stage_state(const Node& node) {
  auto name = unit_name(node);
  if (!name) return std::unexpected(name.error());
  for (std::size_t i = 0; i < stage_state_names.size(); ++i)
    if (*name == stage_state_names[i]) return static_cast<StageState>(i);
  return std::unexpected(json::invalid_value(node, "a stage state"));
}

Read<ServerStage> read_stage(const Node& node) {
  static constexpr std::array<std::string_view, 4> names = {"stage", "state", "fraction", "took_s"};
  auto fields = Fields::of(node, names);
  if (!fields) return std::unexpected(fields.error());
  ServerStage stage;
  if ((*fields)[0] == nullptr) return std::unexpected(json::missing_field("stage"));
  if ((*fields)[1] == nullptr) return std::unexpected(json::missing_field("state"));
  auto which = read_bake_stage(*(*fields)[0]);
  if (!which) return std::unexpected(which.error());
  auto state = read_stage_state(*(*fields)[1]);
  if (!state) return std::unexpected(state.error());
  auto fraction = optional_number((*fields)[2]);
  if (!fraction) return std::unexpected(fraction.error());
  auto took = optional_number((*fields)[3]);
  if (!took) return std::unexpected(took.error());
  return ServerStage{*which, *state, *fraction, *took};
}

Read<ServerStatus> read_status(const Node& node) {
  // The tag: "is" anywhere in an object, or an array's first element.
  const Node* tag = nullptr;
  if (node.kind() == Kind::Object) {
    for (const auto& member : node.members()) {
      if (member.key != "is") continue;
      if (tag != nullptr) return std::unexpected(json::duplicate_field("is"));
      tag = &member.value;
    }
  } else if (node.kind() == Kind::Array) {
    if (!node.items().empty()) tag = &node.items()[0];
  } else {
    return wrong(node, "internally tagged enum ServerStatus");
  }
  if (tag == nullptr) return std::unexpected(json::missing_field("is"));
  if (tag->kind() != Kind::String) return wrong(*tag, "a string");
  std::size_t index = status_names.size() - 1;
  for (std::size_t i = 0; i < status_names.size(); ++i)
    if (tag->string() == status_names[i]) index = i;
  const std::size_t skip = node.kind() == Kind::Array ? 1 : 0;
  // A variant's own fields, read from the same object (or the array after its tag).
  const auto fields_of = [&](std::initializer_list<std::string_view> names) {
    return Fields::of(node, std::span<const std::string_view>(names.begin(), names.size()), skip);
  };
  switch (index) {
    case 0: {
      auto f = fields_of({"fraction"});
      if (!f) return std::unexpected(f.error());
      auto fraction = required_number((*f)[0], "fraction");
      if (!fraction) return std::unexpected(fraction.error());
      return status::Uploading{*fraction};
    }
    case 1: return status::CheckingTheVideo{};
    case 2: {
      auto f = fields_of({"reason"});
      if (!f) return std::unexpected(f.error());
      auto reason = required_text((*f)[0], "reason");
      if (!reason) return std::unexpected(reason.error());
      return status::Refused{std::move(*reason)};
    }
    case 3: return status::ReadyToProcess{};
    case 4: {
      auto f = fields_of({"position"});
      if (!f) return std::unexpected(f.error());
      const Node* position = (*f)[0];
      if (position == nullptr || position->is_null()) return status::Waiting{};
      if (position->kind() != Kind::UnsignedInteger || position->unsigned_value() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(json::invalid_value(*position, "u32"));
      return status::Waiting{static_cast<std::uint32_t>(position->unsigned_value())};
    }
    case 5: {
      auto f = fields_of({"fraction", "time_left_s", "taking_longer"});
      if (!f) return std::unexpected(f.error());
      auto fraction = required_number((*f)[0], "fraction");
      if (!fraction) return std::unexpected(fraction.error());
      auto left = optional_number((*f)[1]);
      if (!left) return std::unexpected(left.error());
      bool longer = false;
      if (const Node* flag = (*f)[2]; flag != nullptr) {
        if (flag->kind() != Kind::Boolean) return wrong(*flag, "a boolean");
        longer = flag->boolean();
      }
      return status::Processing{*fraction, *left, longer};
    }
    case 6: {
      auto f = fields_of({"failure"});
      if (!f) return std::unexpected(f.error());
      auto failure = required_text((*f)[0], "failure");
      if (!failure) return std::unexpected(failure.error());
      return status::JobFailed{std::move(*failure)};
    }
    case 7: return status::ReadyToFinish{};
    case 8: return status::OutOfDate{};
    case 9: {
      auto f = fields_of({"fraction"});
      if (!f) return std::unexpected(f.error());
      auto fraction = optional_number((*f)[0]);
      if (!fraction) return std::unexpected(fraction.error());
      return status::Updating{*fraction};
    }
    case 10: return status::ProcessAgain{};
    case 11: return status::Submitted{};
    case 12: return status::Expired{};
    default: return status::Unknown{};
  }
}

}  // namespace

std::expected<RouteViewIn, json::Error> route_view_in_from_node(const Node& node) {
  static constexpr std::array<std::string_view, 5> names = {"route_id", "name", "status", "created_at", "stages"};
  auto fields = Fields::of(node, names);
  if (!fields) return std::unexpected(fields.error());
  RouteViewIn route;
  auto id = required_text((*fields)[0], "route_id");
  if (!id) return std::unexpected(id.error());
  route.route_id = std::move(*id);
  if (const Node* name = (*fields)[1]) {
    if (name->kind() != Kind::String) return wrong(*name, "a string");
    route.name = name->string();
  }
  if ((*fields)[2] == nullptr) return std::unexpected(json::missing_field("status"));
  auto status = read_status(*(*fields)[2]);
  if (!status) return std::unexpected(status.error());
  route.status = std::move(*status);
  if (const Node* created = (*fields)[3]) {
    if (created->kind() == Kind::SignedInteger) {
      route.created_at = created->signed_value();
    } else if (created->kind() == Kind::UnsignedInteger &&
               created->unsigned_value() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      route.created_at = static_cast<std::int64_t>(created->unsigned_value());
    } else {
      return std::unexpected(json::invalid_value(*created, "i64"));
    }
  }
  if (const Node* stages = (*fields)[4]) {
    if (stages->kind() != Kind::Array) return wrong(*stages, "a sequence");
    for (const auto& item : stages->items()) {
      auto stage = read_stage(item);
      if (!stage) return std::unexpected(stage.error());
      route.stages.push_back(*stage);
    }
  }
  return route;
}

std::expected<RouteViewIn, json::Error> route_view_in_from_value(const nlohmann::json& value) {
  auto node = json::from_value(value);
  if (!node) return std::unexpected(node.error());
  return route_view_in_from_node(*node);
}

StatusFacts status_facts(const ServerStatus& status) {
  using E = EditorStep;
  return std::visit(
      Overload{
          [](const status::Uploading&) { return StatusFacts{E::Trim, std::nullopt, false}; },
          [](const status::CheckingTheVideo&) { return StatusFacts{E::Trim, std::nullopt, false}; },
          [](const status::Refused&) { return StatusFacts{E::Processing, std::nullopt, false}; },
          [](const status::ReadyToProcess&) { return StatusFacts{E::Trim, std::nullopt, false}; },
          [](const status::Waiting&) { return StatusFacts{E::Processing, std::nullopt, false}; },
          [](const status::Processing&) { return StatusFacts{E::Processing, std::nullopt, false}; },
          [](const status::JobFailed& s) {
            return StatusFacts{E::Processing, ServerFreshness{freshness::Failed{s.failure}}, false};
          },
          [](const status::ReadyToFinish&) { return StatusFacts{E::Finish, ServerFreshness{freshness::UpToDate{}}, true}; },
          [](const status::OutOfDate&) { return StatusFacts{E::Finish, ServerFreshness{freshness::OutOfDate{}}, true}; },
          [](const status::Updating& s) {
            return StatusFacts{E::Finish, ServerFreshness{freshness::Updating{s.fraction}}, true};
          },
          [](const status::ProcessAgain&) { return StatusFacts{E::Check, std::nullopt, false}; },
          [](const status::Submitted&) { return StatusFacts{E::Finish, ServerFreshness{freshness::UpToDate{}}, true}; },
          [](const status::Expired&) { return StatusFacts{E::Processing, std::nullopt, false}; },
          [](const status::Unknown&) { return StatusFacts{E::Processing, std::nullopt, false}; },
      },
      status);
}

std::expected<ServerRouteView, PublishingError> server_route_view(const nlohmann::json& value,
                                                                  std::optional<std::string> path) {
  auto route = route_view_in_from_value(value);
  if (!route) return publishing_failure(std::string(unreadable_code));
  auto facts = status_facts(route->status);
  return ServerRouteView{std::move(*route), std::move(path), facts.opens, std::move(facts.freshness), facts.rideable};
}

namespace {

nlohmann::ordered_json number_or_null(const std::optional<double>& value) {
  // nlohmann writes a value that is not finite as null.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

constexpr std::array<std::string_view, 4> step_names = {"trim", "check", "processing", "finish"};

nlohmann::ordered_json freshness_json(const ServerFreshness& value) {
  return std::visit(Overload{
                        [](const freshness::UpToDate&) { return nlohmann::ordered_json{{"state", "up_to_date"}}; },
                        [](const freshness::OutOfDate&) { return nlohmann::ordered_json{{"state", "out_of_date"}}; },
                        [](const freshness::Updating& f) {
                          nlohmann::ordered_json out{{"state", "updating"}};
                          out["fraction"] = number_or_null(f.fraction);
                          return out;
                        },
                        [](const freshness::Failed& f) {
                          return nlohmann::ordered_json{{"state", "failed"}, {"failure", f.failure}};
                        },
                    },
                    value);
}

}  // namespace

nlohmann::ordered_json server_status_json(const ServerStatus& value) {
  nlohmann::ordered_json out{{"is", status_names[value.index()]}};
  std::visit(Overload{
                 [&](const status::Uploading& s) { out["fraction"] = s.fraction; },
                 [&](const status::Refused& s) { out["reason"] = s.reason; },
                 [&](const status::Waiting& s) {
                   out["position"] = s.position ? nlohmann::ordered_json(*s.position) : nlohmann::ordered_json(nullptr);
                 },
                 [&](const status::Processing& s) {
                   out["fraction"] = s.fraction;
                   out["time_left_s"] = number_or_null(s.time_left_s);
                   out["taking_longer"] = s.taking_longer;
                 },
                 [&](const status::JobFailed& s) { out["failure"] = s.failure; },
                 [&](const status::Updating& s) { out["fraction"] = number_or_null(s.fraction); },
                 [](const auto&) {},
             },
             value);
  return out;
}

nlohmann::ordered_json server_route_view_json(const ServerRouteView& view) {
  nlohmann::ordered_json stages = nlohmann::ordered_json::array();
  for (const auto& stage : view.route.stages) {
    nlohmann::ordered_json out{{"stage", footage::stage_json_name(stage.stage)},
                               {"state", stage_state_names[static_cast<std::size_t>(stage.state)]}};
    if (stage.fraction) out["fraction"] = *stage.fraction;
    if (stage.took_s) out["took_s"] = *stage.took_s;
    stages.push_back(std::move(out));
  }
  nlohmann::ordered_json out;
  out["route_id"] = view.route.route_id;
  out["name"] = view.route.name;
  out["status"] = server_status_json(view.route.status);
  out["created_at"] = view.route.created_at;
  out["stages"] = std::move(stages);
  out["path"] = view.path ? nlohmann::ordered_json(*view.path) : nlohmann::ordered_json(nullptr);
  out["opens"] = step_names[static_cast<std::size_t>(view.opens)];
  out["freshness"] = view.freshness ? freshness_json(*view.freshness) : nlohmann::ordered_json(nullptr);
  out["rideable"] = view.rideable;
  return out;
}

void json_write(json::ValueWriter& w, const ServerRouteView& view) { w.value(server_route_view_json(view)); }

std::string json_typescript(json::Tag<ServerRouteView>) {
  static constexpr std::string_view status =
      "{ is: \"uploading\"; fraction: number } | { is: \"checking_the_video\" } | { is: \"refused\"; reason: string } | "
      "{ is: \"ready_to_process\" } | { is: \"waiting\"; position: number | null } | "
      "{ is: \"processing\"; fraction: number; time_left_s: number | null; taking_longer: boolean } | "
      "{ is: \"job_failed\"; failure: string } | { is: \"ready_to_finish\" } | { is: \"out_of_date\" } | "
      "{ is: \"updating\"; fraction: number | null } | { is: \"process_again\" } | { is: \"submitted\" } | "
      "{ is: \"expired\" } | { is: \"unknown\" }";
  static constexpr std::string_view freshness =
      "{ state: \"up_to_date\" } | { state: \"out_of_date\" } | { state: \"updating\"; fraction: number | null } | "
      "{ state: \"failed\"; failure: string }";
  return fmt::format(
      "{{ route_id: string; name: string; status: {}; created_at: number; stages: {{ stage: BakeStage; "
      "state: {}; fraction?: number; took_s?: number }}[]; path: string | null; opens: {}; freshness: {} | null; "
      "rideable: boolean }}",
      status, "\"pending\" | \"running\" | \"done\" | \"failed\"", "\"trim\" | \"check\" | \"processing\" | \"finish\"",
      freshness);
}

}  // namespace quillmost::publishing
