/*
 * Turns one route record from the directory into the view the interface receives, and writes it
 * back out as JSON. A record passes from nlohmann JSON to a json::Node tree, then through small
 * readers that each return a value or the first fault they meet. Fields lets objects and
 * positional arrays share those readers by lining members up with a list of names. The status read
 * this way then decides the editor step, the freshness and whether the route is rideable. Both
 * reading and writing of a status rest on the order of status_names, which must match the order of
 * the variant's alternatives.
 */
#include "publishing/server_route.hpp"

#include <array>
#include <limits>
#include <utility>

#include "common/overload.hpp"

namespace quillmost::publishing {

namespace {

using json::Kind;
using json::Node;

using status::status_names;

// The result of a reader: the value, or the fault that makes the record unreadable. Callers pass a
// fault up unchanged until server_route_view replaces it with a code.
template <class T>
using Read = std::expected<T, json::Error>;

// Returns a bare std::unexpected rather than a Read, so it converts to whatever result type the
// calling reader has.
std::unexpected<json::Error> wrong(const Node& node, std::string_view expected) {
  return std::unexpected(json::invalid_type(node, expected));
}

// The fields of a record given as an object (by name; a name twice refused)
// or as an array of values in order (members that may be missing left off
// the end; a longer array refused). Null where a member is absent.
class Fields {
 public:
  // Lines the members up with names, so values_[i] belongs to names[i] in both forms. Object
  // members that match no name are passed over. skip_first matters only for arrays, where it steps
  // over a leading tag: with three names and a skip of 1, ["processing",0.5] puts 0.5 at index 0
  // and leaves 1 and 2 null, and five elements are refused because at most four fit.
  static Read<Fields> of(const Node& node, std::span<const std::string_view> names, std::size_t skip_first = 0) {
    Fields fields;
    fields.values_.assign(names.size(), nullptr);
    if (node.kind() == Kind::Object) {
      for (const auto& member : node.members()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (member.key != names[i]) continue;
          // A slot is non-null once its name was seen, even if the value was JSON null, so a
          // repeat is caught in that case too. Repeats can only arrive through a Node, since an
          // nlohmann object holds a key once.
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
  // A null pointer means the member is absent; a member given as JSON null is a real node. Readers
  // treat the two differently, so test the pointer before looking at the node. The index is not
  // checked.
  const Node* operator[](std::size_t i) const { return values_[i]; }

 private:
  // Borrowed pointers into the node given to of(), which must outlive this object.
  std::vector<const Node*> values_;
};

// An absent member and a member of the wrong type are separate faults, and JSON null counts as the
// wrong type. The result owns its text, so it may outlive the node.
Read<std::string> required_text(const Node* node, std::string_view name) {
  if (node == nullptr) return std::unexpected(json::missing_field(name));
  if (node->kind() != Kind::String) return wrong(*node, "a string");
  return node->string();
}

// Integers are accepted as well, so a fraction of 1 reads as 1.0. No range is enforced: a fraction
// above 1 or below 0 passes.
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
  // Both forms give the same name: "fuse" and {"fuse":null} read alike. The view refers to text
  // held by the node, so use it only while the node lives.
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
  // Searches the same table that json_enum gives for writing, so a state added there can be read
  // without a change here.
  for (const auto& [known, state] : json_enum(json::Tag<StageState>{}).names)
    if (*name == known) return state;
  return std::unexpected(json::invalid_value(node, "a stage state"));
}

// The order of names is also the order of the array form, so ["fuse","done",0.5] is a stage with a
// fraction and no time. Moving a name would change what such arrays mean.
Read<ServerStage> read_stage(const Node& node) {
  static constexpr std::array<std::string_view, 4> names = {"stage", "state", "fraction", "took_s"};
  auto fields = Fields::of(node, names);
  if (!fields) return std::unexpected(fields.error());
  ServerStage stage;
  // Both required members are checked before either is read, which also makes the dereferences
  // below valid.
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

// Works in two passes over the same node: the first finds the tag, the second reads only the
// fields that status has. Unlike stage and state names, a name not in the table is no fault.
Read<ServerStatus> read_status(const Node& node) {
  // The tag: "is" anywhere in an object, or an array's first element.
  const Node* tag = nullptr;
  if (node.kind() == Kind::Object) {
    // Runs on after the tag is found, because a second "is" must be refused. The tag may therefore
    // stand after the other members.
    for (const auto& member : node.members()) {
      if (member.key != "is") continue;
      if (tag != nullptr) return std::unexpected(json::duplicate_field("is"));
      tag = &member.value;
    }
  } else if (node.kind() == Kind::Array) {
    // An empty array leaves the tag null and ends as a missing "is".
    if (!node.items().empty()) tag = &node.items()[0];
  } else {
    return wrong(node, "internally tagged enum ServerStatus");
  }
  if (tag == nullptr) return std::unexpected(json::missing_field("is"));
  if (tag->kind() != Kind::String) return wrong(*tag, "a string");
  // Starts at the last name, "unknown", so a name that matches nothing, such as "paused", keeps
  // that index and reaches the default case.
  std::size_t index = status_names.size() - 1;
  for (std::size_t i = 0; i < status_names.size(); ++i)
    if (tag->string() == status_names[i]) index = i;
  const std::size_t skip = node.kind() == Kind::Array ? 1 : 0;
  // A variant's own fields, read from the same object (or the array after its tag).
  const auto fields_of = [&](std::initializer_list<std::string_view> names) {
    // The names live only as long as the call that passes them. That is enough, because Fields
    // keeps pointers to values and none to names.
    return Fields::of(node, std::span<const std::string_view>(names.begin(), names.size()), skip);
  };
  // The case numbers are positions in status_names. Inserting or moving a name there means
  // renumbering these cases and reordering the variant to match.
  switch (index) {
    case 0: {
      auto f = fields_of({"fraction"});
      if (!f) return std::unexpected(f.error());
      auto fraction = required_number((*f)[0], "fraction");
      if (!fraction) return std::unexpected(fraction.error());
      return status::Uploading{*fraction};
    }
    // A status without fields returns at once, so whatever else stands in the object or array is
    // not looked at.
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
      // A position must be a whole number up to 4294967295. -1 fails on its kind and 4294967296 on
      // its size, before the cast below could cut it short.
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
      // Absent means false, but an explicit null is refused, unlike time_left_s, where null and
      // absent are the same.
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
      // Optional here, while uploading and processing require their fraction: an update may be
      // reported without any progress.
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

// The order of names fixes the array form, as in ["r","n",["waiting",3],7,[["fuse","done",0.5]]].
// Only route_id and status are required; the others keep their defaults when absent, but null is
// refused for them.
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
  // Takes any integer that fits in 64 signed bits. 9223372036854775807 is the largest accepted,
  // the next one is refused rather than wrapped to a negative, and 1.0 is refused because it is
  // not an integer kind.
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
    // Stages are kept in the order given, with no check for repeats. A single unreadable stage
    // makes the whole route unreadable.
    for (const auto& item : stages->items()) {
      auto stage = read_stage(item);
      if (!stage) return std::unexpected(stage.error());
      route.stages.push_back(*stage);
    }
  }
  return route;
}

// The node tree lives only inside this call. That is sound because the route returned owns its
// strings and holds no pointers into the tree.
std::expected<RouteViewIn, json::Error> route_view_in_from_value(const nlohmann::json& value) {
  auto node = json::from_value(value);
  if (!node) return std::unexpected(node.error());
  return route_view_in_from_node(*node);
}

StatusFacts status_facts(const ServerStatus& status) {
  using E = EditorStep;
  // There is one lambda per alternative and no catch-all, so adding a status without deciding its
  // facts fails to compile. The rideable statuses are exactly those that open at Finish; a failed
  // job has a freshness too but cannot be ridden.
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

// The reason a record did not read is dropped here, and callers see only the code. The path is not
// checked; it is carried into the view as given.
std::expected<ServerRouteView, PublishingError> server_route_view(const nlohmann::json& value,
                                                                  std::optional<std::string> path) {
  auto route = route_view_in_from_value(value);
  if (!route) return publishing_failure(std::string(unreadable_code));
  // The facts are worked out before the route is moved into the view below. Taken afterwards, they
  // could read a failure text already moved away.
  auto facts = status_facts(route->status);
  return ServerRouteView{std::move(*route), std::move(path), facts.opens, std::move(facts.freshness), facts.rideable};
}

namespace status {
// Uses the same names that read_status matches against, so a known status keeps its name when read
// and written. An unrecognised one comes out as "unknown", its original name lost.
void json_write(json::ValueWriter& w, const ServerStatus& status) { json::write_tagged(w, "is", status_names, status); }
std::string json_typescript(json::Tag<ServerStatus>) { return json::tagged_typescript<ServerStatus>("is", status_names); }
}  // namespace status

namespace freshness {
void json_write(json::ValueWriter& w, const ServerFreshness& freshness) {
  json::write_tagged(w, "state", freshness_names, freshness);
}
std::string json_typescript(json::Tag<ServerFreshness>) {
  return json::tagged_typescript<ServerFreshness>("state", freshness_names);
}
}  // namespace freshness

nlohmann::ordered_json server_status_json(const ServerStatus& status) { return json::to_ordered_json(status); }

// Members come out in the order of the records in the header, which ordered_json preserves and
// plain json would sort.
nlohmann::ordered_json server_route_view_json(const ServerRouteView& view) { return json::to_ordered_json(view); }

}  // namespace quillmost::publishing
