#pragma once
// The state file of an owner that keeps one value under one member:
// {"format_version": N, "<key>": value}, declared once here rather than
// assembled member by member in each owner.
//
//   (void)json::save_state_member<"answers">(file, answers_);
//
// Read back with load_state_file and `r.required<T>("<key>")`.

#include "common/json_record.hpp"
#include "common/state_file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace quillmost::json {

// A member's name given as a template argument.
template <std::size_t N>
struct MemberName {
  char text[N] = {};
  constexpr MemberName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <MemberName Key, class T>
struct StateDocument {
  std::uint32_t format_version = 1;
  T value;
};

template <MemberName Key, class T>
constexpr auto json_record(Tag<StateDocument<Key, T>>) {
  using D = StateDocument<Key, T>;
  return record<D>("StateDocument", {}, field("format_version", &D::format_version), field(Key.view(), &D::value));
}

// Writes the value under the file's version through save_state_file.
template <MemberName Key, class T>
std::expected<void, StateFileError> save_state_member(const StateFile& file, const T& value) {
  return save_state_file(file, to_ordered_json(StateDocument<Key, T>{file.format_version, value}));
}

}  // namespace quillmost::json
