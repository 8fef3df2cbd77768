/*
 * Holds a call's arguments, words the errors about them and turns replies into JSON. A call is
 * built with JSON arguments or with raw bytes and headers; required and optional both go through
 * lookup, which tells the two kinds apart, and their errors get their common opening from invalid.
 */
#include "shell/call.hpp"

#include <fmt/format.h>

#include "common/bytes.hpp"

namespace quillmost::shell {

std::string CommandError::message() const {
  if (value_.is_string()) return value_.get<std::string>();
  if (value_.is_object()) {
    auto it = value_.find("sentence");
    if (it != value_.end() && it->is_string()) return it->get<std::string>();
  }
  return value_.dump();
}

Call Call::with_json(std::string name, std::optional<json::Node> args) {
  Call call;
  call.name_ = std::move(name);
  call.args_ = std::move(args);
  return call;
}

Call Call::with_bytes(std::string name, Bytes body, std::map<std::string, std::string> headers) {
  Call call;
  call.name_ = std::move(name);
  call.raw_ = true;
  call.body_ = std::move(body);
  for (auto& [key, value] : headers) {
    // Names that differ only in case fall together, and emplace keeps the first in map order: of
    // Route-Id and route-id, the value of Route-Id, since capitals sort first.
    call.headers_.emplace(bytes::ascii_lower(key), std::move(value));
  }
  return call;
}

std::optional<std::string_view> Call::header(std::string_view lower_name) const {
  auto it = headers_.find(std::string(lower_name));
  if (it == headers_.end()) return std::nullopt;
  return std::string_view(it->second);
}

CommandError Call::invalid(std::string_view key, std::string_view reason) const {
  return CommandError(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, reason));
}

CommandError Call::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", name_, key));
}

std::expected<const json::Node*, CommandError> Call::lookup(std::string_view key) const {
  if (raw_) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name_, key)));
  }
  // Null means absent, not failed: required turns it into the missing-key error, optional into
  // none.
  if (!args_ || args_->kind() != json::Kind::Object) return nullptr;
  return args_->find(key);
}

nlohmann::json json_of(const Reply& reply) {
  if (const auto* plain = std::get_if<nlohmann::json>(&reply)) return *plain;
  if (const auto* ordered = std::get_if<OrderedJson>(&reply)) return nlohmann::json(ordered->value);
  return nullptr;
}

std::string json_text(const Reply& reply) {
  if (const auto* ordered = std::get_if<OrderedJson>(&reply)) {
    // Invalid UTF-8 becomes a replacement character here instead of making dump throw.
    return ordered->value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return json_of(reply).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillmost::shell
