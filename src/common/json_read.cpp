// The record-reading layer: value rules, enumerations and records over Node
// trees, with the reader's messages and positions.

#include "common/json.hpp"


namespace quillmost::json {

namespace {

// Where a fault about a whole value is reported: after a scalar, or just
// before an array or object (the reader sees it is the wrong kind before
// consuming it).
Position type_fault_position(const Node& found) {
  if (found.kind() == Kind::Array || found.kind() == Kind::Object) return found.start();
  return found.end();
}

// A function-local static is built once and lasts until the program ends, so a Variant may hold a
// pointer to it long after read_variant has returned.
const Node& null_node() {
  static const Node null;
  return null;
}

}  // namespace

// ---------------------------------------------------------------------------
// Error builders

std::string one_of(std::span<const std::string_view> names) {
  // Three names give "one of `a`, `b`, `c`", two give "`a` or `b`". An empty list gives an empty
  // string, which is why unknown_field and unknown_variant test for that case themselves before
  // writing "expected".
  std::string out;
  if (names.empty()) return out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error invalid_type(const Node& found, std::string_view expected) {
  return Error("invalid type: " + found.describe() + ", expected " + std::string(expected),
               type_fault_position(found));
}

// The kind was acceptable and the content was not, so the value has been consumed by then: the
// position is its end whatever the kind, unlike in invalid_type.
Error invalid_value(const Node& found, std::string_view expected) {
  return Error("invalid value: " + found.describe() + ", expected " + std::string(expected), found.end());
}

Error invalid_length(std::size_t length, std::string_view expected, Position at) {
  return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected), at);
}

Error missing_field(std::string_view key, Position at) {
  return Error("missing field `" + std::string(key) + "`", at);
}

Error duplicate_field(std::string_view key, Position at) {
  return Error("duplicate field `" + std::string(key) + "`", at);
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Position at) {
  std::string reason = "unknown field `" + std::string(key) + "`, ";
  reason += expected.empty() ? "there are no fields" : "expected " + one_of(expected);
  return Error(std::move(reason), at);
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected, Position at) {
  std::string reason = "unknown variant `" + std::string(name) + "`, ";
  reason += expected.empty() ? "there are no variants" : "expected " + one_of(expected);
  return Error(std::move(reason), at);
}

Error custom(const Node& at, std::string reason) { return Error(std::move(reason), at.end()); }

// ---------------------------------------------------------------------------
// Value rules

namespace detail {

Error wrong_type(const Node& found, std::string_view expected) { return invalid_type(found, expected); }

// A SignedInteger node is refused as a bad value, not a bad type: it is still an integer, only one
// that no unsigned range holds. Strings, reals and the rest are type faults.
std::expected<std::uint64_t, Error> read_unsigned(const Node& node, std::uint64_t max, std::string_view name) {
  switch (node.kind()) {
    case Kind::UnsignedInteger:
      if (node.unsigned_value() <= max) return node.unsigned_value();
      return std::unexpected(invalid_value(node, name));
    case Kind::SignedInteger:
      return std::unexpected(invalid_value(node, name));
    default:
      return std::unexpected(invalid_type(node, name));
  }
}

std::expected<std::int64_t, Error> read_signed(const Node& node, std::int64_t min, std::int64_t max,
                                               std::string_view name) {
  switch (node.kind()) {
    case Kind::UnsignedInteger:
      // The cast needs max to be zero or more, since a negative max would become a huge bound.
      // With min -128 and max 127, 127 passes here and 128 is an invalid value.
      if (node.unsigned_value() <= static_cast<std::uint64_t>(max)) {
        return static_cast<std::int64_t>(node.unsigned_value());
      }
      return std::unexpected(invalid_value(node, name));
    case Kind::SignedInteger:
      // Only the lower bound is compared, which relies on SignedInteger nodes holding negative
      // numbers; the ones that are not negative come through the branch above.
      if (node.signed_value() >= min) return node.signed_value();
      return std::unexpected(invalid_value(node, name));
    default:
      return std::unexpected(invalid_type(node, name));
  }
}

std::expected<double, Error> read_f64(const Node& node) {
  if (!node.is_number()) return std::unexpected(invalid_type(node, "f64"));
  return node.number();
}

std::expected<float, Error> read_f32(const Node& node) {
  if (!node.is_number()) return std::unexpected(invalid_type(node, "f32"));
  // Rounded to a float without complaint: a number such as 0.1 that loses precision is not a
  // fault.
  return static_cast<float>(node.number());
}

std::expected<bool, Error> read_bool(const Node& node) {
  if (node.kind() != Kind::Boolean) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean();
}

std::expected<std::string, Error> read_string(const Node& node) {
  if (node.kind() != Kind::String) return std::unexpected(invalid_type(node, "a string"));
  return node.string();
}

Error too_many_elements(const Node& node, std::size_t n) {
  // Here n is the number of elements the caller wanted, and so also the index of the first surplus
  // one. A tree without positions falls through to the length message.
  if (node.start().known() && n < node.items().size()) {
    // The text reader stops at the first element that should not be there.
    const Position at = node.items()[n].start();
    // One column past the element's start: a surplus element starting at column 5 is reported at
    // column 6.
    return Error("trailing characters", Position{at.line, at.column + 1});
  }
  return invalid_length(node.items().size(), "fewer elements in array");
}

std::optional<Error> check_length(const Node& node, std::size_t n, std::string_view expected) {
  if (node.items().size() < n) return invalid_length(node.items().size(), expected, node.end());
  if (node.items().size() > n) return too_many_elements(node, n);
  return std::nullopt;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Enumerations

namespace {

// The result is a position in the caller's list, so the order of names is part of the contract: it
// becomes Variant::index and the result of read_tag. If a name is listed twice, the first wins.
std::optional<std::size_t> index_of(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

Error not_single_key(const Node& node) {
  return Error("invalid value: map, expected map with a single key", node.end());
}

}  // namespace

// Accepts "club" or {"club": payload}. The string form gets a null payload, so callers can treat
// both forms alike.
std::expected<Variant, Error> read_variant(const Node& node, std::span<const std::string_view> names) {
  if (node.kind() == Kind::String) {
    auto i = index_of(names, node.string());
    if (!i) return std::unexpected(unknown_variant(node.string(), names, node.end()));
    return Variant{*i, &null_node()};
  }
  if (node.kind() == Kind::Object) {
    // An empty object is refused with the same message as one with several keys.
    if (node.members().size() != 1) return std::unexpected(not_single_key(node));
    const Member& m = node.members().front();
    auto i = index_of(names, m.key);
    if (!i) return std::unexpected(unknown_variant(m.key, names, m.key_end));
    // The payload points into the node's own tree, so the node must outlive the Variant.
    return Variant{*i, &m.value};
  }
  return std::unexpected(invalid_type(node, "string or map"));
}

std::expected<std::size_t, Error> read_variant_index(const Node& node, std::span<const std::string_view> names) {
  auto v = read_variant(node, names);
  if (!v) return std::unexpected(std::move(v.error()));
  // For names that carry no data: "club" and {"club": null} pass, while {"club": 1} is a type
  // fault placed on the payload.
  if (!v->payload->is_null()) return std::unexpected(invalid_type(*v->payload, "unit"));
  return v->index;
}

std::expected<std::size_t, Error> read_tag(const Node& node, std::string_view tag_key,
                                           std::span<const std::string_view> names,
                                           std::string_view expecting) {
  const Node* tag = nullptr;
  if (node.kind() == Kind::Object) {
    for (const Member& m : node.members()) {
      // The scan goes on after the tag is found, since stopping there would let a second tag pass
      // unnoticed.
      if (m.key != tag_key) continue;
      if (tag != nullptr) return std::unexpected(duplicate_field(tag_key, m.key_end));
      tag = &m.value;
    }
    if (tag == nullptr) return std::unexpected(missing_field(tag_key, node.end()));
  } else if (node.kind() == Kind::Array) {
    // An empty sequence lacks its tag as an object would.
    if (node.items().empty()) return std::unexpected(missing_field(tag_key, node.end()));
    // The tag is element 0 of the array form; RecordReader starts a tagged array at element 1 to
    // match.
    tag = &node.items().front();
  } else {
    return std::unexpected(invalid_type(node, expecting));
  }
  if (tag->kind() != Kind::String) return std::unexpected(invalid_type(*tag, "variant identifier"));
  auto i = index_of(names, tag->string());
  if (!i) return std::unexpected(unknown_variant(tag->string(), names, tag->end()));
  return *i;
}

// ---------------------------------------------------------------------------
// Records

namespace {
// Members still free at the end are the undeclared ones: rest() collects them and finish() may
// refuse them. The other two marks keep a member out of both.
constexpr std::uint8_t member_free = 0;
constexpr std::uint8_t member_taken = 1;
constexpr std::uint8_t member_duplicate = 2;
}  // namespace

RecordReader::RecordReader(const Node& node, std::string_view expecting, RecordOptions options)
    : node_(node), expecting_(expecting), options_(options) {
  const bool tagged = !options_.tag_key.empty();
  // When set, faults in members are reported at the end of the whole node instead of at the
  // member. It stays off for trees without positions.
  buffered_ = tagged && node.end().known();
  if (node.kind() == Kind::Object) {
    const auto& members = node.members();
    taken_.assign(members.size(), member_free);
    if (tagged) {
      // The tag is read by read_tag; a repeated tag is its fault.
      for (std::size_t j = 0; j < members.size(); ++j) {
        if (members[j].key == options_.tag_key) taken_[j] = member_taken;
      }
    }
  } else if (node.kind() == Kind::Array && options_.array_form) {
    array_mode_ = true;
    next_element_ = tagged ? 1 : 0;
  } else {
    // With final_ set from the start, each take() returns null and finish() returns this error, so
    // callers need no check after construction.
    final_ = invalid_type(node, expecting);
  }
}

const Node* RecordReader::take(std::string_view key, Need need) {
  if (final_) return nullptr;
  // Counted and named before the lookup, so absent members also appear in the "with N elements"
  // count and in the names an unknown-field message lists.
  ++fields_;
  names_.push_back(key);
  if (array_mode_) {
    const std::size_t index = next_element_++;
    if (index < node_.items().size()) {
      current_index_ = index;
      return &node_.items()[index];
    }
    if (need != Need::Defaulted && !short_array_) {
      // The reader names the place of the first member it lacks (defaulted
      // members before it count, as they were looked for).
      short_array_ = true;
      // The tag is not counted. For a tagged array of the tag and one value, the second member
      // looks at index 2 and the length reported is 1.
      short_at_ = index - (options_.tag_key.empty() ? 0 : 1);
    }
    return nullptr;
  }
  const auto& members = node_.members();
  const Node* found = nullptr;
  for (std::size_t j = 0; j < members.size(); ++j) {
    if (members[j].key != key) continue;
    if (found == nullptr) {
      taken_[j] = member_taken;
      current_index_ = j;
      found = &members[j].value;
      continue;
    }
    // A member the record reads, given twice (only text can carry that):
    // refused where it is given the second time. Unknown keys may repeat.
    taken_[j] = member_duplicate;
    // A third occurrence stays free and may later be reported as unknown, but its index is higher,
    // so fail() keeps this error.
    fail(j, duplicate_field(key, buffered_ ? node_.end() : members[j].key_end));
    break;
  }
  // Only the first missing member in declared order is kept.
  if (found == nullptr && need == Need::Required && !missing_) missing_ = missing_field(key, node_.end());
  return found;
}

void RecordReader::fail(std::size_t index, Error error) {
  // Members are looked up in declared order but may stand in any order in the input. Keeping the
  // lowest index reports the fault that comes first there: one at index 1 replaces one at index 3,
  // and on a tie the earlier report stays.
  if (!member_error_ || index < member_error_index_) {
    member_error_ = std::move(error);
    member_error_index_ = index;
  }
}

void RecordReader::fail_at_current(Error error) {
  if (buffered_) error = Error(error.reason(), node_.end());
  // The index is that of the last member take() found, so this must be called before the next
  // take().
  fail(current_index_, std::move(error));
}

// Must run after every declared member was taken, or it would collect those too. The map is
// emptied first, even when the reader has already failed.
void RecordReader::rest(std::map<std::string, nlohmann::json>& out) {
  out.clear();
  if (final_ || array_mode_ || node_.kind() != Kind::Object) return;
  const auto& members = node_.members();
  for (std::size_t j = 0; j < members.size(); ++j) {
    if (taken_[j] != member_free) continue;
    taken_[j] = member_taken;
    // When an undeclared key repeats, its last value is kept.
    out.insert_or_assign(members[j].key, to_value(members[j].value));
  }
}

bool RecordReader::checkpoint() {
  if (final_) return false;
  // A bad member outranks a missing one. Once an error is final it stays, so read_fields can call
  // this before a flattened record to settle the faults of the members before it.
  if (member_error_) {
    final_ = std::move(member_error_);
  } else if (missing_) {
    final_ = std::move(missing_);
  } else if (short_array_) {
    std::string expected = std::string(expecting_) + " with " + std::to_string(fields_) +
                           (fields_ == 1 ? " element" : " elements");
    final_ = invalid_length(short_at_, expected, node_.end());
  }
  return !final_;
}

// Call it after all members were taken: what counts as surplus or unknown is whatever no take()
// claimed.
std::expected<void, Error> RecordReader::finish(UnknownMembers unknown) {
  if (!final_) {
    if (array_mode_) {
      if (!short_array_ && next_element_ < node_.items().size()) {
        Error e = detail::too_many_elements(node_, next_element_);
        if (!options_.tag_key.empty()) {
          // A tagged record's members arrive as a buffered sequence after the tag.
          const std::size_t read = next_element_ - 1;
          // A tag and three values, read by a record of two members, leave next_element_ at 3:
          // "invalid length 3, expected 2 elements in sequence".
          e = invalid_length(node_.items().size() - 1,
                             std::to_string(read) + (read == 1 ? " element in sequence" : " elements in sequence"),
                             node_.end());
        }
        // This index lies beyond all elements read, so a fault in one of those wins over the
        // surplus.
        fail(next_element_, std::move(e));
      }
    } else if (unknown == UnknownMembers::Refuse && node_.kind() == Kind::Object) {
      const auto& members = node_.members();
      for (std::size_t j = 0; j < members.size(); ++j) {
        if (taken_[j] != member_free) continue;
        Error e = unknown_field(members[j].key, names_, buffered_ ? node_.end() : members[j].key_end);
        fail(j, std::move(e));
        break;
      }
    }
  }
  // The error is copied, not moved, so the reader stays failed and a second call gives the same
  // answer.
  if (!checkpoint()) return std::unexpected(*final_);
  return {};
}

}  // namespace quillmost::json
