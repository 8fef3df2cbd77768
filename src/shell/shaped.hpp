#pragma once
// Interface types for values written or read by hand.
//
// An answer a feature writes by hand (most as forms tagged by a key such as
// "status"): it goes out exactly as written, and the interface gets its type
// from `Forms::typescript`, which may name the declared records listed in
// `Forms::refers`.
//
//   struct GoalStateForms {
//     static constexpr std::string_view typescript = "{ status: \"state\"; ... } | { status: \"unavailable\" }";
//     using refers = json::Refers<>;
//   };
//   shell::Shaped<GoalStateForms> goal_state_command(...) { return {goal_state_view(...)}; }
//
// A view that can be declared (json_record, json_tagged.hpp) is better
// declared: its type then follows from its writer.

#include <expected>
#include <string>
#include <utility>

#include "common/json_record.hpp"

namespace quillmost::shell {

template <class Forms>
struct Shaped {
  nlohmann::ordered_json view;
};
template <class Forms>
void json_write(json::ValueWriter& w, const Shaped<Forms>& answer) {
  w.value(answer.view);
}
template <class Forms>
std::string json_typescript(json::Tag<Shaped<Forms>>) {
  return std::string(Forms::typescript);
}
template <class Forms>
constexpr typename Forms::refers json_typescript_refers(json::Tag<Shaped<Forms>>) {
  return {};
}
template <class Forms, class E>
std::expected<Shaped<Forms>, E> shaped(std::expected<nlohmann::ordered_json, E> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Shaped<Forms>{std::move(*answer)};
}

// An argument the body reads itself from its JSON value (with the footage's
// own rules and texts), which the interface passes as a `T`: read as any
// JSON value, typed as T's declaration.
template <class T>
struct JsonOf {
  nlohmann::json value;
};
template <class T>
std::expected<JsonOf<T>, json::Error> json_read(json::Tag<JsonOf<T>>, const json::Node& node) {
  auto value = json::read<nlohmann::json>(node);
  if (!value) return std::unexpected(std::move(value.error()));
  return JsonOf<T>{std::move(*value)};
}
template <class T>
std::string json_typescript(json::Tag<JsonOf<T>>) {
  return json::typescript_type<T>();
}
template <class T>
constexpr json::Refers<T> json_typescript_refers(json::Tag<JsonOf<T>>) {
  return {};
}

}  // namespace quillmost::shell
