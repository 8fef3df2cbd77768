/*
 * Defines the records of a leaderboard exchange and the two steps that use them. A
 * LeaderboardQuery goes into get_leaderboards, which gives either a LeaderboardAnswer or a
 * directory error, and to_leaderboard_view folds both into one LeaderboardView. The json_record
 * functions beside the structs list their keys for reading and writing, so a new member needs an
 * entry there to travel. The query and the view have their own json functions, since one is told
 * apart by its keys and the other carries a `state` tag.
 */
#pragma once
// Leaderboards: the directory keeps them and the client keeps nothing. A
// question is one "leaderboards" call whose answer reaches the interface
// unchanged inside a view that also says why there is no board (signed
// out, unreachable, refused).
//
//   auto query = json::read<LeaderboardQuery>(node);   // untagged: told by its keys
//   LeaderboardView view = to_leaderboard_view(get_leaderboards(identity, base, *query));

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "online/errors.hpp"
#include "online/records.hpp"
#include "online/request.hpp"
#include "social/records.hpp"

namespace quillmost::social {

// ---------------------------------------------------------------------------
// The question, in three shapes told apart by their keys alone.

struct SegmentsQuery {
  std::string segments;  // a road's id
  friend bool operator==(const SegmentsQuery&, const SegmentsQuery&) = default;
};
// Asks for the board of one segment in one window. Both keys are required when read:
// {"segment":"s1"} alone matches no shape.
struct SegmentQuery {
  std::string segment;
  online::Window window = online::Window::All;
  friend bool operator==(const SegmentQuery&, const SegmentQuery&) = default;
};
// Asks for a board by metric instead of by segment. It is tried last, so an object that also has a
// readable segment and window becomes a SegmentQuery and its metric is dropped.
struct ProgressionQuery {
  online::Metric metric = online::Metric::Xp;
  online::Window window = online::Window::All;
  friend bool operator==(const ProgressionQuery&, const ProgressionQuery&) = default;
};

// The field name is the key in the JSON and the member pointer says where the value lives. This
// key alone marks the shape, so renaming it changes how questions are recognised.
constexpr auto json_record(json::Tag<SegmentsQuery>) {
  return json::record<SegmentsQuery>("SegmentsQuery", {}, json::field("segments", &SegmentsQuery::segments));
}
// Shares the "window" key with the metric shape; "segment" is what sets it apart.
constexpr auto json_record(json::Tag<SegmentQuery>) {
  return json::record<SegmentQuery>("SegmentQuery", {}, json::field("segment", &SegmentQuery::segment),
                                    json::field("window", &SegmentQuery::window));
}
constexpr auto json_record(json::Tag<ProgressionQuery>) {
  return json::record<ProgressionQuery>("ProgressionQuery", {}, json::field("metric", &ProgressionQuery::metric),
                                        json::field("window", &ProgressionQuery::window));
}

// Untagged: the shapes are tried in this order and the first whose keys are
// all there with the right types is taken (other keys ignored), so it needs
// a reader of its own.
struct LeaderboardQuery {
  // Default construction gives the first alternative, a SegmentsQuery with an empty id. The order
  // in which shapes are tried is fixed in json_read, so a new alternative has to be added there as
  // well.
  std::variant<SegmentsQuery, SegmentQuery, ProgressionQuery> shape;
  friend bool operator==(const LeaderboardQuery&, const LeaderboardQuery&) = default;
};
// The reader's error message when no shape fits, whether the node is no object or its keys do not
// read.
inline constexpr std::string_view untagged_query_text =
    "data did not match any variant of untagged enum LeaderboardQuery";
std::expected<LeaderboardQuery, json::Error> json_read(json::Tag<LeaderboardQuery>, const json::Node& node);
// Exactly the keys of its shape.
nlohmann::json query_fields(const LeaderboardQuery& query);
void json_write(json::ValueWriter& w, const LeaderboardQuery& query);
// Written out by hand, so a change to the shapes, the windows or the metrics has to be repeated in
// this text.
constexpr std::string_view json_typescript(json::Tag<LeaderboardQuery>) {
  return "{ segments: string } | { segment: string; window: \"season\" | \"all\" } | "
         "{ metric: \"xp\" | \"distance\" | \"climbing\"; window: \"season\" | \"all\" }";
}

// ---------------------------------------------------------------------------
// The answers.

struct LeaderboardWindow {
  // The kind and the id have to be in the reply; the three members after them may be missing.
  online::Window kind = online::Window::All;
  std::string id;
  // When absent, the name, start and end are written as null and not left out, so the interface
  // finds the same keys in every window.
  std::optional<std::string> name;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  friend bool operator==(const LeaderboardWindow&, const LeaderboardWindow&) = default;
};
constexpr auto json_record(json::Tag<LeaderboardWindow>) {
  return json::record<LeaderboardWindow>(
      "LeaderboardWindow", social_rules, json::field("kind", &LeaderboardWindow::kind),
      json::field("id", &LeaderboardWindow::id), json::field("name", &LeaderboardWindow::name),
      json::field("start", &LeaderboardWindow::start), json::field("end", &LeaderboardWindow::end));
}

// One line of a board, used for the top list, for the rider's own line and for the neighbourhood.
struct LeaderboardEntry {
  // Unsigned, so a rank of -1 does not read and makes the whole board unreadable, not just this
  // entry.
  std::uint64_t rank = 0;
  std::string alias;
  std::optional<std::string> country;
  // A whole number: a value of 12.5 makes the answer unreadable instead of being rounded.
  std::int64_t value = 0;
  bool you = false;
  friend bool operator==(const LeaderboardEntry&, const LeaderboardEntry&) = default;
};
constexpr auto json_record(json::Tag<LeaderboardEntry>) {
  return json::record<LeaderboardEntry>(
      "LeaderboardEntry", social_rules, json::field("rank", &LeaderboardEntry::rank),
      json::field("alias", &LeaderboardEntry::alias), json::field("country", &LeaderboardEntry::country),
      json::field("value", &LeaderboardEntry::value), json::field("you", &LeaderboardEntry::you));
}

// The window and both lists are required, even when a list is empty: a reply without
// "neighbourhood" does not read. Unknown extra keys are ignored.
struct Leaderboard {
  LeaderboardWindow window;
  std::optional<std::string> segment;    // left out when absent
  std::optional<online::Metric> metric;  // left out when absent
  std::vector<LeaderboardEntry> top;
  std::optional<LeaderboardEntry> you;  // written null when absent
  std::vector<LeaderboardEntry> neighbourhood;
  friend bool operator==(const Leaderboard&, const Leaderboard&) = default;
};
// Absence is written in two ways here. The segment and the metric carry omit_none and lose their
// key, while `you` lacks it and is written as null.
constexpr auto json_record(json::Tag<Leaderboard>) {
  return json::record<Leaderboard>(
      "Leaderboard", social_rules, json::field("window", &Leaderboard::window),
      json::field("segment", &Leaderboard::segment, json::omit_none),
      json::field("metric", &Leaderboard::metric, json::omit_none), json::field("top", &Leaderboard::top),
      json::field("you", &Leaderboard::you), json::field("neighbourhood", &Leaderboard::neighbourhood));
}

// Names the road the segments belong to; its id is the kind of id a SegmentsQuery carries.
struct LeaderboardRoad {
  std::string id;
  std::string name;
  friend bool operator==(const LeaderboardRoad&, const LeaderboardRoad&) = default;
};
constexpr auto json_record(json::Tag<LeaderboardRoad>) {
  return json::record<LeaderboardRoad>("LeaderboardRoad", social_rules, json::field("id", &LeaderboardRoad::id),
                                       json::field("name", &LeaderboardRoad::name));
}

// The rider's best times on a segment in milliseconds; none is no time.
struct SegmentBests {
  // Two separate times, for the season and for all time. An empty object reads as neither, and
  // both are then written as null.
  std::optional<std::int64_t> season;
  std::optional<std::int64_t> all;
  friend bool operator==(const SegmentBests&, const SegmentBests&) = default;
};
constexpr auto json_record(json::Tag<SegmentBests>) {
  return json::record<SegmentBests>("SegmentBests", social_rules, json::field("season", &SegmentBests::season),
                                    json::field("all", &SegmentBests::all));
}

struct SegmentLine {
  std::string id;
  std::string name;
  // A word outside the known kinds, such as "drag", makes the whole answer unreadable.
  online::SegmentKind kind = online::SegmentKind::Climb;
  // A reply may give the length as a whole number, but it is written back as a double: 1200
  // becomes 1200.0.
  double length_m = 0;
  double average_gradient_pct = 0;
  // Required even when the rider has no time yet: "best":{} reads, a segment without the key does
  // not.
  SegmentBests best;
  friend bool operator==(const SegmentLine&, const SegmentLine&) = default;
};
constexpr auto json_record(json::Tag<SegmentLine>) {
  return json::record<SegmentLine>(
      "SegmentLine", social_rules, json::field("id", &SegmentLine::id), json::field("name", &SegmentLine::name),
      json::field("kind", &SegmentLine::kind), json::field("length_m", &SegmentLine::length_m),
      json::field("average_gradient_pct", &SegmentLine::average_gradient_pct),
      json::field("best", &SegmentLine::best));
}

// The answer to a SegmentsQuery. The season may be missing from the reply and is then written as
// null.
struct RoadSegments {
  LeaderboardRoad road;
  std::optional<LeaderboardWindow> season;
  std::vector<SegmentLine> segments;
  friend bool operator==(const RoadSegments&, const RoadSegments&) = default;
};
constexpr auto json_record(json::Tag<RoadSegments>) {
  return json::record<RoadSegments>("RoadSegments", social_rules, json::field("road", &RoadSegments::road),
                                    json::field("season", &RoadSegments::season),
                                    json::field("segments", &RoadSegments::segments));
}

using LeaderboardAnswer = std::variant<Leaderboard, RoadSegments>;

// The "leaderboards" call (10 s): a Segments question is answered as the
// road's segments, the others as a board.
std::expected<LeaderboardAnswer, online::DirectoryError> get_leaderboards(online::DirectoryIdentity& identity,
                                                                          std::string_view base,
                                                                          const LeaderboardQuery& query);

// ---------------------------------------------------------------------------
// The view: `state` first, then the variant's own keys.

struct ViewSignedOut {};
// The message is the sentence made by directory_error_text, ready to show, and not the bare text
// of the error.
struct ViewUnreachable {
  std::string message;
};
constexpr auto json_record(json::Tag<ViewUnreachable>) {
  return json::record<ViewUnreachable>("LeaderboardUnreachable", {}, json::field("message", &ViewUnreachable::message));
}
// This state and the next have no members: the `state` word says everything, so the directory's
// text is not passed on.
struct ViewUnknown {};
struct ViewNoSeason {};
// Refusals without a state of their own. The reason is the directory's word, unchanged, and the
// message is its text.
struct ViewRefused {
  std::string reason;
  std::string message;
};
constexpr auto json_record(json::Tag<ViewRefused>) {
  return json::record<ViewRefused>("LeaderboardRefused", {}, json::field("reason", &ViewRefused::reason),
                                   json::field("message", &ViewRefused::message));
}
using LeaderboardState =
    std::variant<RoadSegments, Leaderboard, ViewNoSeason, ViewUnknown, ViewSignedOut, ViewUnreachable, ViewRefused>;
// Paired with LeaderboardState by position: index 2 is ViewNoSeason and "no_season". Reordering
// one list without the other would compile and write the wrong state, because the sizes still
// match.
inline constexpr std::array<std::string_view, 7> leaderboard_state_names = {
    "segments", "leaderboard", "no_season", "unknown", "signed_out", "unreachable", "refused"};
// Wraps the variant in a type of its own, so that json_write and json_typescript can be chosen for
// the view and add the `state` tag.
struct LeaderboardView {
  LeaderboardState state;
};
void json_write(json::ValueWriter& w, const LeaderboardView& view);
// Built from the same name list as json_write, so the described type and the written text use the
// same state words.
std::string json_typescript(json::Tag<LeaderboardView>);
constexpr json::RefersTo<LeaderboardState> json_typescript_refers(json::Tag<LeaderboardView>) { return {}; }

// Takes the outcome by value because the answer is moved into the view. Every outcome gives a
// view, so the caller has no error left to handle.
LeaderboardView to_leaderboard_view(std::expected<LeaderboardAnswer, online::DirectoryError> outcome);

}  // namespace quillmost::social
