#pragma once
// An argument a command's body reads itself from its JSON value (with the
// footage's own rules and texts), which the interface passes as a `T`: read
// as any JSON value, typed as T's declaration. (An answer written by hand
// gets its interface type through json::Shaped, common/json_record.hpp.)

#include <expected>
#include <string>
#include <utility>

#include "common/json_record.hpp"

namespace quillmost::shell {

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
