#pragma once
// The directory's training answers as the client keeps and passes them on:
// the levels per training focus, the plan with its levels, and today's
// suggested ride. Values the client never interprets (the plan, a reason, a
// place) stay JSON values and reach the interface as data.

#include "common/json_record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quillmost::plan {

// The rider's level per training focus; any name is accepted, a level is a
// number or null. Held in ascending byte order of the names.
using FocusLevels = std::map<std::string, std::optional<double>>;

// The kept answer of the plan call, with the levels asked beside it.
struct PlanAnswer {
  nlohmann::json plan;
  std::optional<FocusLevels> levels;
  friend bool operator==(const PlanAnswer&, const PlanAnswer&) = default;
};

constexpr auto json_record(json::Tag<PlanAnswer>) {
  return json::record<PlanAnswer>("PlanAnswer", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                  json::field("plan", &PlanAnswer::plan),
                                  json::field("levels", &PlanAnswer::levels));
}

// Today's suggested ride as the directory gives it. Every member may be
// absent; `rest` is written only when true and `tomorrow`, `fatigue` and
// `instead_of` only when present. `reason`, `place`, `tomorrow`, `fatigue`
// and `instead_of` are the directory's values passed on untouched, whose
// members no record of the client declares: the interface gets JsonValue.
struct TodaysRideWire {
  std::optional<std::string> workout_id;
  std::string workout_name;
  std::optional<std::string> focus;
  std::optional<double> difficulty;
  std::uint32_t duration_s = 0;
  nlohmann::json reason;
  std::optional<nlohmann::json> place;
  std::optional<bool> rest;  // none unless true
  std::optional<nlohmann::json> tomorrow;
  std::optional<nlohmann::json> fatigue;
  std::optional<nlohmann::json> instead_of;
  friend bool operator==(const TodaysRideWire&, const TodaysRideWire&) = default;
};

// A rest flag of false is the same as none, so that it is never written.
std::expected<std::optional<bool>, json::Error> read_rest_flag(const json::Node& node);

constexpr auto json_record(json::Tag<TodaysRideWire>) {
  using W = TodaysRideWire;
  return json::record<W>(
      "TodaysRideWire", {.array_form = false, .unknown = json::UnknownMembers::Skip},
      json::field("workout_id", &W::workout_id), json::field("workout_name", &W::workout_name, json::defaulted),
      json::field("focus", &W::focus), json::field("difficulty", &W::difficulty),
      json::field("duration_s", &W::duration_s, json::defaulted), json::field("reason", &W::reason, json::defaulted),
      json::field("place", &W::place), json::field("rest", &W::rest, json::omit_none).reading(read_rest_flag),
      json::field("tomorrow", &W::tomorrow, json::omit_none), json::field("fatigue", &W::fatigue, json::omit_none),
      json::field("instead_of", &W::instead_of, json::omit_none));
}

// One account's kept suggestion with the levels shown beside it.
struct Answer {
  TodaysRideWire ride;
  std::optional<FocusLevels> levels;
  friend bool operator==(const Answer&, const Answer&) = default;
};

constexpr auto json_record(json::Tag<Answer>) {
  return json::record<Answer>("TodaysRideAnswer", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                              json::field("ride", &Answer::ride), json::field("levels", &Answer::levels));
}

// A fresh or kept answer as the interface gets it: {"status": "ready", the
// answer's members, "cached"}.
template <class A>
struct ReadyView {
  A answer;
  bool cached = false;
};

template <class A>
constexpr auto json_record(json::Tag<ReadyView<A>>) {
  return json::record<ReadyView<A>>("ReadyView", {}, json::flatten(&ReadyView<A>::answer),
                                    json::field("cached", &ReadyView<A>::cached));
}

template <class A>
nlohmann::ordered_json ready_view(const A& answer, bool cached) {
  json::TreeWriter w;
  w.begin_object();
  w.key("status");
  w.string("ready");
  json::write_fields(w, ReadyView<A>{answer, cached});
  w.end_object();
  return w.take();
}

}  // namespace quillmost::plan
