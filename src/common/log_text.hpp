#pragma once
// Texts of structured values for one log field: "{key: value, key2: {..}}",
// "none" for an absent value, texts quoted with their quotes and control
// characters escaped so that a log line stays one line.
//
//   log.info("trainer connected", {{"facts", log::braced({
//       {"manufacturer", log::optional_text(facts.manufacturer)},
//       {"weight_kg", 72.5}})}});
//   // facts={manufacturer: "Zembrane", weight_kg: 72.5}

#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/log.hpp"

namespace quillmost::log {

// "{key: value, ...}" in the order given; values stand as rendered (a braced
// text nests as it is).
std::string braced(std::initializer_list<Field> fields);

// "\"text\"" with '"' and '\' escaped and control characters as \xNN.
std::string quoted(std::string_view text);

// "none", or the value: texts quoted, numbers as fmt writes them.
template <class T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "none";
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return log::quoted(*value);
  } else {
    return fmt::format("{}", *value);
  }
}

}  // namespace quillmost::log
