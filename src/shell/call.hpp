#pragma once
// One call of the interface: a command name and its arguments (a JSON object
// read key by key, or a raw byte body with text headers), and what a command
// answers (JSON or bytes, or its error value).

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmost::shell {

using bytes::Bytes;
using bytes::ByteView;

// A command's failure as the page receives it: a JSON value, for almost every
// command the rider's sentence as a text, for the ride loaders an object
// {sentence, detail}.
class CommandError {
 public:
  explicit CommandError(std::string text) : value_(std::move(text)) {}
  static CommandError from_value(nlohmann::json value) {
    CommandError e("");
    e.value_ = std::move(value);
    return e;
  }
  const nlohmann::json& value() const { return value_; }
  // The sentence: the text itself, or the object's `sentence`, or the JSON.
  std::string message() const;

 private:
  nlohmann::json value_;
};
static_assert(quillmost::RiderFacingError<CommandError>);

// A command's success: its JSON result (null when it has nothing to say) or
// raw bytes (empty meaning none). Records and answers built in a given key
// order travel as ordered JSON, so that the page sees their keys in that
// order; a plain JSON value's keys go out sorted.
// (A wrapper of its own, so that a plain value, null or a number still means
// the plain form.)
struct OrderedJson {
  nlohmann::ordered_json value;
};
using Reply = std::variant<nlohmann::json, Bytes, OrderedJson>;
using Outcome = std::expected<Reply, CommandError>;

// The JSON of a reply whatever its key order (null for bytes), for callers
// that look at values rather than at the text.
nlohmann::json json_of(const Reply& reply);
// The reply's JSON text as the page receives it.
std::string json_text(const Reply& reply);

class Call {
 public:
  // `args` is the call's argument object; none when the call carried no JSON
  // body. A value that is not an object reads as having no keys.
  static Call with_json(std::string name, std::optional<json::Node> args);
  // A raw body; header names are kept in lower case.
  static Call with_bytes(std::string name, Bytes body, std::map<std::string, std::string> headers);

  const std::string& name() const { return name_; }
  bool has_raw_body() const { return raw_; }
  const Bytes& body() const { return body_; }
  // A request header of a raw call, by its lower-case name.
  std::optional<std::string_view> header(std::string_view lower_name) const;

  // A required argument: missing → "command {name} missing required key
  // {key}"; wrong type or shape → the JSON reader's description; both after
  // "invalid args `{key}` for command `{name}`: ".
  template <class T>
  std::expected<T, CommandError> required(std::string_view key) const {
    QUILLMOST_TRY(found, lookup(key));
    if (found == nullptr) return std::unexpected(missing(key));
    return read_as<T>(key, *found);
  }

  // An optional argument: a missing key or null is none.
  template <class T>
  std::expected<std::optional<T>, CommandError> optional(std::string_view key) const {
    QUILLMOST_TRY(found, lookup(key));
    if (found == nullptr || found->is_null()) return std::optional<T>();
    QUILLMOST_TRY(value, read_as<T>(key, *found));
    return std::optional<T>(std::move(value));
  }

  // "invalid args `{key}` for command `{name}`: {reason}".
  CommandError invalid(std::string_view key, std::string_view reason) const;

 private:
  // The member under `key` (null when absent), or the raw-body error.
  std::expected<const json::Node*, CommandError> lookup(std::string_view key) const;
  CommandError missing(std::string_view key) const;

  template <class T>
  std::expected<T, CommandError> read_as(std::string_view key, const json::Node& node) const {
    auto value = json::read<T>(node);
    if (!value) return std::unexpected(invalid(key, value.error().reason()));
    return std::move(*value);
  }

  std::string name_;
  std::optional<json::Node> args_;
  bool raw_ = false;
  Bytes body_;
  std::map<std::string, std::string> headers_;
};

}  // namespace quillmost::shell
