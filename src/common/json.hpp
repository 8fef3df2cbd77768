#pragma once
// Reading JSON: a strict text reader and a record-reading layer.
//
// Two ways in, one way of reading records:
//
//  * Text (files, peers): `parse_document` reads the bytes with our own
//    tokenizer into a `Node` tree that keeps every member in the order of the
//    text, with positions. Records read from it refuse a member they read
//    given twice, and every error ends in " at line L column C".
//  * Already parsed values (what the interface sends, directory answers):
//    `from_value` turns an nlohmann::json into a `Node` tree whose object
//    members are in ascending byte order of their keys (a repeated key already
//    kept its later value); errors carry no position.
//
// Messages follow the usual wording of the JSON reader, which several
// features show or log as they are:
//   "missing field `x`", "unknown field `x`, expected `a` or `b`",
//   "duplicate field `x`", "unknown variant `v`, expected one of `a`, `b`, `c`",
//   "invalid type: string \"x\", expected u16",
//   "invalid value: integer `-5`, expected u16",
//   "invalid length 1, expected struct Position with 2 elements",
//   "trailing characters", "EOF while parsing a value", ...
//
// Reading a record: declare it once (common/json_record.hpp), which gives its
// reader, writer and TypeScript type. Where a record's reading rules are
// irregular, write one `json_read` per type, found by argument dependent
// lookup through `Tag<T>` (it takes precedence over a declaration):
//
//   struct RideBlock { std::uint32_t block_index; std::optional<std::uint16_t> average_power_w;
//                      std::string kind; bool skipped; };
//
//   std::expected<RideBlock, json::Error> json_read(json::Tag<RideBlock>, const json::Node& node) {
//     json::RecordReader r(node, "struct RideBlock");      // object by key, or array in this order
//     RideBlock b;
//     r.required("block_index", b.block_index);             // u32: refuses 8.0, 8e0, -1, 2^32
//     r.optional("average_power_w", b.average_power_w);     // absent or null: none
//     r.defaulted("kind", b.kind, std::string("indoor"));   // default only when absent
//     r.required("skipped", b.skipped);
//     return r.finish(json::UnknownMembers::Skip, std::move(b));
//   }
//
//   auto block = json::read_text<RideBlock>(bytes);       // errors end in " at line L column C"
//   auto block2 = json::read_value<RideBlock>(parsed);     // errors without position
//
// A tagged record ({"state": "running", "pid": 5}, or ["running", 5]):
//
//   std::expected<Stage, json::Error> json_read(json::Tag<Stage>, const json::Node& node) {
//     static constexpr std::array<std::string_view, 2> names = {"pending", "running"};
//     auto tag = json::read_tag(node, "state", names, "internally tagged enum Stage");
//     if (!tag) return std::unexpected(tag.error());
//     json::RecordReader r(node, *tag == 0 ? "struct Pending" : "struct Running", {.tag_key = "state"});
//     ...
//   }
//
// Plain string enumerations: `read_enum` with a table of names; one-key
// objects ({"footage": {...}}): `read_variant`.
//
// The reader keeps the first failure in the order the document gives its
// members (text order, or ascending key order for parsed values), then the
// first missing required member in declaration order; nothing partial is
// returned. No exception leaves this layer.
//
// Repeated keys: a record read from text refuses a member it reads given
// twice ("duplicate field `k`", at the second one); a key it does not read may
// repeat. Maps (std::map), rest() and generic members (nlohmann::json, held
// unchanged) keep the later value, as a parsed value does. Use parse_strict
// to refuse repeated keys anywhere in a document.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::json {

// ---------------------------------------------------------------------------
// Errors and positions

// A place in JSON text: line counted from 1, column counted as the reader
// does (the number of bytes of the line consumed when the fault was seen).
// Line 0 means "no position" (the value did not come from text).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string reason, Position position = {})
      : reason_(std::move(reason)), position_(position) {}

  // The reader's description of the fault, without position.
  const std::string& reason() const { return reason_; }
  // Where in the text, when read from text.
  Position position() const { return position_; }
  // The full text: the reason, then " at line L column C" when known.
  std::string message() const;

  // The same error placed at `position` (when it has none yet).
  Error placed(Position position) const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string reason_;
  Position position_;
};
static_assert(RiderFacingError<Error>);

// ---------------------------------------------------------------------------
// The value tree

enum class Kind : std::uint8_t {
  Null,
  Boolean,
  UnsignedInteger,  // a JSON integer >= 0 that fits 64 bits
  SignedInteger,    // a negative JSON integer that fits 64 bits
  Floating,         // a number written with fraction or exponent, or too big for 64-bit integers
  String,
  Array,
  Object,
};

struct Member;

// A value is kept small (40 bytes) because a document holds one per value,
// including values a record then skips: the scalars share one slot and a
// string, array or object lives behind one owned pointer. Copies are deep.
class Node {
 public:
  Node() = default;
  Node(const Node& other);
  Node(Node&& other) noexcept;
  Node& operator=(const Node& other);
  Node& operator=(Node&& other) noexcept;
  ~Node();
  static Node make_null();
  static Node make_bool(bool v);
  static Node make_unsigned(std::uint64_t v);
  static Node make_signed(std::int64_t v);  // v < 0
  static Node make_float(double v);
  static Node make_string(std::string v);
  static Node make_array(std::vector<Node> items);
  static Node make_object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_number() const {
    return kind_ == Kind::UnsignedInteger || kind_ == Kind::SignedInteger || kind_ == Kind::Floating;
  }
  bool boolean() const { return kind_ == Kind::Boolean && scalar_.boolean; }
  std::uint64_t unsigned_value() const { return kind_ == Kind::UnsignedInteger ? scalar_.unsigned_ : 0; }
  std::int64_t signed_value() const { return kind_ == Kind::SignedInteger ? scalar_.signed_ : 0; }
  // Any number as a 64-bit float.
  double number() const;
  // Empty for a value of another kind.
  const std::string& string() const;
  const std::vector<Node>& items() const;
  const std::vector<Member>& members() const;

  // The first member named `key`, or null.
  const Node* find(std::string_view key) const;

  // Positions (unknown for values that did not come from text): `start` is
  // where the reader stood just before the value's first byte, `end` just
  // after its last byte.
  Position start() const { return start_; }
  Position end() const { return end_; }
  void set_positions(Position start, Position end) {
    start_ = start;
    end_ = end;
  }

  // How messages name this value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

 private:
  void release() noexcept;
  void copy_heap(const Node& other);

  Position start_;
  Position end_;
  union Scalar {
    bool boolean;
    std::uint64_t unsigned_;
    std::int64_t signed_;
    double floating;
  } scalar_{.unsigned_ = 0};
  // Owned, by kind_: string → string, array → items, object → members;
  // null for every other kind and for an empty string, array or object.
  union Heap {
    void* none;
    std::string* string;
    std::vector<Node>* items;
    std::vector<Member>* members;
  } heap_{.none = nullptr};
  Kind kind_ = Kind::Null;
};

struct Member {
  std::string key;
  Position key_end;  // just after the key's closing quote (text only)
  Node value;
};

inline Node Node::make_null() { return Node(); }

// ---------------------------------------------------------------------------
// Parsing

// Objects and arrays nest fewer than this many levels deep: the 128th opened
// level is refused with "recursion limit exceeded".
inline constexpr std::size_t max_depth = 128;

// Reads one JSON value from the text; only white space (space, tab, line
// feed, carriage return) may follow it. Members stay in text order and a key
// given twice is kept twice (records refuse it). Never throws; errors carry
// the position of the fault.
std::expected<Node, Error> parse_document(std::string_view text);

// Reading a large document one value at a time, in the order of its text,
// by the rules, messages and positions of parse_document. The reader walks
// the outer objects and arrays itself and takes each inner value as a tree
// (value()) or passes over it keeping nothing (skip()), so a document of many
// megabytes costs the records read from it, not a tree of all of it.
//
//   TextCursor c(text);
//   if (c.peek() != '{') ...;                 // or read c.value() whole
//   c.enter();
//   while (auto key = c.next_key(); key && *key) {
//     if (**key == "frames") { c.enter(); while (*c.next_element()) use(c.value()); }
//     else c.skip();
//   }
//   c.finish();                                // only white space may follow
//
// Every call after a failure is a fault of the caller.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text);
  ~TextCursor();
  TextCursor(const TextCursor&) = delete;
  TextCursor& operator=(const TextCursor&) = delete;

  // The first byte of the next value after white space, or '\0' at the end.
  char peek();
  // Enters the object or array that comes next.
  std::expected<void, Error> enter();
  // In an object: the next member's key (its ':' taken), or none when the
  // object ends ('}' taken, the object left).
  std::expected<std::optional<std::string>, Error> next_key();
  // Where the last key ended (for "duplicate field" messages).
  Position key_end() const;
  // In an array: true before the next element, false when the array ends
  // (']' taken, the array left).
  std::expected<bool, Error> next_element();
  // The next value, whole.
  std::expected<Node, Error> value();
  // The next value, checked and dropped.
  std::expected<void, Error> skip();
  // Only white space may follow the document ("trailing characters").
  std::expected<void, Error> finish();
  // Just after the last byte taken.
  Position position() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A parsed value as a tree, members in ascending byte order of the key.
// Fails only when the value nests deeper than max_depth.
std::expected<Node, Error> from_value(const nlohmann::json& value);

// Text to a generic value where a key given twice keeps its later value (the
// "parsed first" documents: recipes, reports). Syntax errors carry positions.
std::expected<nlohmann::json, Error> parse_value(std::string_view text);

// Text to a generic value refusing a key given twice anywhere
// ("duplicate field `k`" at the second occurrence).
std::expected<nlohmann::json, Error> parse_strict(std::string_view text);
std::expected<nlohmann::ordered_json, Error> parse_ordered(std::string_view text);

// A tree as a generic value (a repeated key keeps its later value).
nlohmann::json to_value(const Node& node);
nlohmann::ordered_json to_ordered_value(const Node& node);

// ---------------------------------------------------------------------------
// Error builders, for readers of custom shapes. The position is the one the
// reader reports for that fault on that value.

Error invalid_type(const Node& found, std::string_view expected);
Error invalid_value(const Node& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected, Position at = {});
Error missing_field(std::string_view key, Position at = {});
Error duplicate_field(std::string_view key, Position at = {});
Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Position at = {});
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected, Position at = {});
// A free-form reason positioned at the end of `at`.
Error custom(const Node& at, std::string reason);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (as unknown field and unknown
// variant messages list them).
std::string one_of(std::span<const std::string_view> names);

// ---------------------------------------------------------------------------
// Reading values

template <class T>
struct Tag {};

// The reader of a record or enumeration declared with json_record /
// json_enum (common/json_record.hpp, which defines it).
template <class T>
std::expected<T, Error> read_declared(const Node& node);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One value by its type. Built in, with the names messages give them:
//   bool "a boolean"; unsigned and signed integers "u8" ... "u64", "i8" ...
//   "i64" (a JSON integer in range only: 8.0 and 8e0 are the wrong type, a
//   negative or too large integer the wrong value); double "f64" and float
//   "f32" (any number); std::string "a string"; std::vector "a sequence";
//   std::map<std::string, T> "a map"; std::array<T, N> "an array of length
//   N"; std::optional<T> (null is none); nlohmann::json and ordered_json (any
//   value). Anything else through json_read(Tag<T>, const Node&) when the
//   type's module writes one, else through its declaration (json_record or
//   json_enum, common/json_record.hpp).
template <class T>
std::expected<T, Error> read(const Node& node);

// Text → T, with positions in every error.
template <class T>
std::expected<T, Error> read_text(std::string_view text);

// Parsed value → T, errors without position.
template <class T>
std::expected<T, Error> read_value(const nlohmann::json& value);

// The names of a plain string enumeration, in declaration order.
template <class E>
using EnumNames = std::span<const std::pair<std::string_view, E>>;

// The name of `value` in its table; none when the table lacks it.
template <class E>
constexpr std::optional<std::string_view> enum_name(std::type_identity_t<EnumNames<E>> names, E value) {
  for (const auto& [name, v] : names) {
    if (v == value) return name;
  }
  return std::nullopt;
}

// A unit enumeration: a string holding one of the names, or an object with
// exactly one key that is such a name and whose value is null. Errors:
// "unknown variant `x`, expected ...", "invalid type: ..., expected string or
// map", "invalid value: map, expected map with a single key",
// "invalid type: ..., expected unit".
std::expected<std::size_t, Error> read_variant_index(const Node& node, std::span<const std::string_view> names);

template <class E>
std::expected<E, Error> read_enum(const Node& node, EnumNames<E> names);

// A one-key-object enumeration with a payload ({"name": value}) or a bare
// name string (payload null): the index of the name and the payload node.
struct Variant {
  std::size_t index;
  const Node* payload;  // never null; a bare string has a null payload
};
std::expected<Variant, Error> read_variant(const Node& node, std::span<const std::string_view> names);

// The tag of an internally tagged record: the string under `tag_key` of an
// object, or the first element of an array. `expecting` names the whole for
// wrong types (for example "internally tagged enum BakeState"). Faults are
// placed at the tag; where the tagged keys stand beside a record's own keys
// (a flattened choice), the reader reports them at the object's end instead:
// Error(e.reason(), node.end()). An empty array lacks its tag ("missing
// field `tag_key`").
std::expected<std::size_t, Error> read_tag(const Node& node, std::string_view tag_key,
                                           std::span<const std::string_view> names,
                                           std::string_view expecting);

// ---------------------------------------------------------------------------
// Records

enum class UnknownMembers : bool { Refuse, Skip };

struct RecordOptions {
  // The record may also be given as an array of its member values in
  // declaration order.
  bool array_form = true;
  // For a variant of an internally tagged record: the tag's key (skipped in
  // objects; the array's first element in array form). Errors inside such a
  // record are placed at the end of the object, as the reader buffers it.
  std::string_view tag_key = {};
};

class RecordReader {
 public:
  // `expecting` names the record in messages, for example "struct RideBlock".
  // The reader refers to `node`, which must outlive it.
  RecordReader(const Node& node, std::string_view expecting, RecordOptions options = {});

  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // A required member: missing → "missing field `key`"; null refused unless T
  // itself accepts null (std::optional, nlohmann::json).
  template <class T>
  void required(std::string_view key, T& out) {
    // A member that itself takes null (std::optional) is none when absent.
    constexpr Need need = detail::is_optional<T>::value ? Need::Optional : Need::Required;
    if (const Node* n = take(key, need)) assign(read<T>(*n), out);
  }
  template <class T>
  T required(std::string_view key) {
    T out{};
    required(key, out);
    return out;
  }

  // An optional member: absent or null → std::nullopt.
  template <class T>
  void optional(std::string_view key, std::optional<T>& out) {
    out.reset();
    if (const Node* n = take(key, Need::Optional); n != nullptr && !n->is_null()) assign(read<T>(*n), out);
  }
  template <class T>
  std::optional<T> optional(std::string_view key) {
    std::optional<T> out;
    optional(key, out);
    return out;
  }

  // A defaulted member: absent → `fallback`; present (null included) is read
  // as T.
  template <class T, class U>
  void defaulted(std::string_view key, T& out, U&& fallback) {
    if (const Node* n = take(key, Need::Defaulted)) {
      assign(read<T>(*n), out);
    } else {
      out = std::forward<U>(fallback);
    }
  }
  template <class T>
  T defaulted(std::string_view key, T fallback) {
    T out{};
    defaulted(key, out, std::move(fallback));
    return out;
  }

  // A defaulted member whose default is what `out` already holds (absent →
  // `out` unchanged).
  template <class T>
  void keep_default(std::string_view key, T& out) {
    if (const Node* n = take(key, Need::Defaulted)) assign(read<T>(*n), out);
  }

  // The same with a custom reader: fn(const Node&) -> std::expected<T, Error>.
  template <class T, class F>
  void keep_default_with(std::string_view key, T& out, F&& fn) {
    if (const Node* n = take(key, Need::Defaulted)) assign(fn(*n), out);
  }

  // The same three with a custom reader: fn(const Node&) -> std::expected<T, Error>.
  template <class T, class F>
  void required_with(std::string_view key, T& out, F&& fn) {
    if (const Node* n = take(key, Need::Required)) assign(fn(*n), out);
  }
  template <class T, class F>
  void optional_with(std::string_view key, std::optional<T>& out, F&& fn) {
    out.reset();
    if (const Node* n = take(key, Need::Optional); n != nullptr && !n->is_null()) assign(fn(*n), out);
  }
  template <class T, class U, class F>
  void defaulted_with(std::string_view key, T& out, U&& fallback, F&& fn) {
    if (const Node* n = take(key, Need::Defaulted)) {
      assign(fn(*n), out);
    } else {
      out = std::forward<U>(fallback);
    }
  }

  // Every member not taken so far (object form), with its value unchanged,
  // in ascending key order; afterwards none is unknown.
  void rest(std::map<std::string, nlohmann::json>& out);

  // True while nothing failed. Call between stages that must report their
  // own missing members before later stages read (flattened records).
  bool checkpoint();

  // Ends the read: refuses or skips members not taken, then answers the
  // first failure, if any.
  std::expected<void, Error> finish(UnknownMembers unknown);
  template <class T>
  std::expected<T, Error> finish(UnknownMembers unknown, T&& value) {
    if (auto done = finish(unknown); !done) return std::unexpected(std::move(done.error()));
    return std::forward<T>(value);
  }

  // The node being read, and whether it is in array form.
  const Node& node() const { return node_; }
  bool array_form() const { return array_mode_; }

 private:
  enum class Need { Required, Optional, Defaulted };
  const Node* take(std::string_view key, Need need);

  template <class T, class U>
  void assign(std::expected<T, Error>&& value, U& out) {
    if (value) {
      out = std::move(*value);
    } else {
      fail_at_current(std::move(value.error()));
    }
  }
  void fail_at_current(Error error);
  void fail(std::size_t index, Error error);

  const Node& node_;
  std::string_view expecting_;
  RecordOptions options_;
  bool array_mode_ = false;
  bool buffered_ = false;            // tagged: errors placed at the object's end
  std::size_t next_element_ = 0;     // array form: the next element to take
  std::size_t fields_ = 0;           // members asked for so far
  std::size_t current_index_ = 0;    // member/element index of the last take
  std::vector<std::uint8_t> taken_;  // object form: member free (0), taken (1), repeated (2)
  std::vector<std::string_view> names_;  // asked-for names, for unknown-field messages
  std::optional<Error> final_;       // a frozen failure (construction, checkpoint)
  std::optional<Error> member_error_;
  std::size_t member_error_index_ = 0;
  std::optional<Error> missing_;
  bool short_array_ = false;
  std::size_t short_at_ = 0;  // array form: the place of the first member missing
};

// ---------------------------------------------------------------------------
// Implementation of the value readers

namespace detail {

std::expected<std::uint64_t, Error> read_unsigned(const Node& node, std::uint64_t max, std::string_view name);
std::expected<std::int64_t, Error> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                               std::string_view name);
std::expected<double, Error> read_f64(const Node& node);
std::expected<float, Error> read_f32(const Node& node);
std::expected<bool, Error> read_bool(const Node& node);
std::expected<std::string, Error> read_string(const Node& node);
// Checks an array against N elements: too few → invalid length, too many →
// invalid length "fewer elements in array" (parsed) or "trailing characters"
// (text).
std::optional<Error> check_length(const Node& node, std::size_t n, std::string_view expected);
Error too_many_elements(const Node& node, std::size_t n);
Error wrong_type(const Node& found, std::string_view expected);

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<T>) return sizeof(T) == 8 ? "u64" : "u32";
  else return sizeof(T) == 8 ? "i64" : "i32";
}

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

}  // namespace detail

template <class T>
std::expected<T, Error> read(const Node& node) {
  if constexpr (std::is_same_v<T, bool>) {
    return detail::read_bool(node);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    auto v = detail::read_unsigned(node, std::numeric_limits<T>::max(), detail::int_name<T>());
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<T>(*v);
  } else if constexpr (std::is_integral_v<T>) {
    auto v = detail::read_signed(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                 detail::int_name<T>());
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<T>(*v);
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::read_f64(node);
  } else if constexpr (std::is_same_v<T, float>) {
    return detail::read_f32(node);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::read_string(node);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return to_value(node);
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return to_ordered_value(node);
  } else if constexpr (detail::is_optional<T>::value) {
    if (node.is_null()) return T{};
    auto v = read<typename T::value_type>(node);
    if (!v) return std::unexpected(std::move(v.error()));
    return T{std::move(*v)};
  } else if constexpr (detail::is_vector<T>::value) {
    if (node.kind() != Kind::Array) return std::unexpected(detail::wrong_type(node, "a sequence"));
    T out;
    out.reserve(node.items().size());
    for (const Node& item : node.items()) {
      auto v = read<typename T::value_type>(item);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (node.kind() != Kind::Object) return std::unexpected(detail::wrong_type(node, "a map"));
    T out;
    for (const Member& m : node.members()) {
      auto v = read<typename T::mapped_type>(m.value);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(m.key, std::move(*v));  // a repeated key keeps its later value
    }
    return out;
  } else if constexpr (detail::is_std_array<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    static const std::string expected = "an array of length " + std::to_string(n);
    if (node.kind() != Kind::Array) return std::unexpected(detail::wrong_type(node, expected));
    T out{};
    for (std::size_t i = 0; i < n && i < node.items().size(); ++i) {
      auto v = read<typename T::value_type>(node.items()[i]);
      if (!v) return std::unexpected(std::move(v.error()));
      out[i] = std::move(*v);
    }
    if (auto e = detail::check_length(node, n, expected)) return std::unexpected(std::move(*e));
    return out;
  } else if constexpr (requires { json_read(Tag<T>{}, node); }) {
    // A hand-written reader of a module, found by argument dependent lookup.
    return json_read(Tag<T>{}, node);
  } else {
    // A declared record or enumeration (common/json_record.hpp).
    return read_declared<T>(node);
  }
}

template <class T>
std::expected<T, Error> read_text(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read<T>(*doc);
}

template <class T>
std::expected<T, Error> read_value(const nlohmann::json& value) {
  auto doc = from_value(value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read<T>(*doc);
}

template <class E>
std::expected<E, Error> read_enum(const Node& node, EnumNames<E> names) {
  std::vector<std::string_view> plain;
  plain.reserve(names.size());
  for (const auto& [name, value] : names) plain.push_back(name);
  auto index = read_variant_index(node, plain);
  if (!index) return std::unexpected(std::move(index.error()));
  return names[*index].second;
}

}  // namespace quillmost::json
