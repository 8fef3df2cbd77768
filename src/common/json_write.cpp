/*
 * Turns nlohmann values into JSON text, and provides two writers driven by the same kind of call
 * sequence, one appending text and one building an ordered_json tree. The free writing functions
 * funnel into write_value, which recurses over a value and appends to a single string; TextWriter
 * passes whole values to that same function, so numbers and strings look alike by either route.
 * Both writers track open containers in open_, so each begin call needs its matching end call, and
 * inside an object a key call must come before each value.
 */
#include "common/json_write.hpp"

#include "common/json_record.hpp"

#include "common/bytes.hpp"
#include "common/float_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace quillmost::json {

namespace {

template <class Int>
void append_int(std::string& out, Int v) {
  // The longest 64-bit results, such as -9223372036854775808, take 20 characters, so the
  // conversion cannot run out of room and its error code can be dropped. No terminating null is
  // written, hence the append up to end.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// Needs an indent of zero or more, because a negative product would become a huge size_t; callers
// test for the compact layout first. Indent 2 at depth 3 appends six spaces.
void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

struct TextLayout {
  int indent = -1;  // < 0: compact
  bool sort_keys = false;
  ExponentSign sign = ExponentSign::MinusOnly;
};

// depth is the level of the value's own brackets: children go at depth + 1 and the closing bracket
// returns to depth. Whatever precedes the value, indent included, has already been written by the
// caller.
template <class J>
void write_value(std::string& out, const J& v, const TextLayout& layout, int depth) {
  const int indent = layout.indent;
  using T = nlohmann::detail::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      append_int(out, v.template get<std::int64_t>());
      return;
    case T::number_unsigned:
      append_int(out, v.template get<std::uint64_t>());
      return;
    case T::number_float:
      append_document_real(out, v.template get<double>(), layout.sign);
      return;
    case T::string:
      append_string(out, v.template get_ref<const std::string&>());
      return;
    // JSON has no binary type, so the bytes become decimal numbers, on one line even in the pretty
    // layout: 0x01 0xff gives [1,255].
    case T::binary: {
      const auto& bytes = v.get_binary();
      out += '[';
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ',';
        append_int(out, static_cast<unsigned>(bytes[i]));
      }
      out += ']';
      return;
    }
    case T::array: {
      // Without this early return the pretty layout would put a line break between the two
      // brackets.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        write_value(out, item, layout, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += ']';
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      // Sorting reorders these pointers and leaves the const value untouched. They stay valid
      // because nothing changes v during the call.
      std::vector<std::pair<const std::string*, const J*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      if (layout.sort_keys) {
        std::sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        append_string(out, *key);
        out += indent >= 0 ? ": " : ":";
        write_value(out, *value, layout, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += '}';
      return;
    }
  }
}

template <class J>
std::string write(const J& value, int indent, bool sort_keys, FinalNewline final_newline,
                  ExponentSign sign = ExponentSign::MinusOnly) {
  std::string out;
  write_value(out, value, TextLayout{indent, sort_keys, sign}, 0);
  if (final_newline == FinalNewline::Yes) out += '\n';
  return out;
}

}  // namespace

// Copies each run of plain ASCII with one append and stops only at a byte that needs a decision.
// 0x7f counts as plain.
void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = i;
    while (i < text.size()) {
      // Where char is signed, a byte such as 0xc3 would be negative without this cast and would
      // pass for a control byte in the test below.
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    out.append(text.data() + run, i - run);
    if (i >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A length of zero leads to one replacement character and a step of a single byte, so the
      // text after a bad byte is still examined: a, 0xff, b keeps its b.
      const std::size_t n = bytes::utf8_sequence_length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
        ++i;
      } else {
        out.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out += '"';
}

std::string write_compact(const nlohmann::json& value) { return write(value, -1, false, FinalNewline::No); }
std::string write_compact(const nlohmann::ordered_json& value) {
  return write(value, -1, false, FinalNewline::No);
}
std::string write_pretty(const nlohmann::json& value, FinalNewline final_newline) {
  return write(value, 2, false, final_newline);
}
std::string write_pretty(const nlohmann::ordered_json& value, FinalNewline final_newline) {
  return write(value, 2, false, final_newline);
}
std::string write_compact(const nlohmann::ordered_json& value, ExponentSign sign) {
  return write(value, -1, false, FinalNewline::No, sign);
}
std::string write_pretty(const nlohmann::ordered_json& value, FinalNewline final_newline, ExponentSign sign) {
  return write(value, 2, false, final_newline, sign);
}
std::string write_sorted(const nlohmann::ordered_json& value) { return write(value, -1, true, FinalNewline::No); }

nlohmann::ordered_json real_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// ---------------------------------------------------------------------------
// Streaming writers

void TextWriter::newline() {
  out_ += '\n';
  out_.append(2 * open_.size(), ' ');
}

// Writes what must stand between the previous output and a new value. After a key, the comma and
// indent are already out, so only the flag is cleared; at the root nothing is needed.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  // The top of open_ counts the entries written in the innermost container. The third array
  // element sees 2, writes a comma and leaves 3.
  if (open_.back()++ > 0) out_ += ',';
  if (pretty_) newline();
}

// Needs an open container. The pop comes before the line break because newline indents by the
// number of containers still open, and the bracket belongs one level further out.
void TextWriter::close(char bracket) {
  const std::uint32_t written = open_.back();
  open_.pop_back();
  if (pretty_ && written > 0) newline();
  out_ += bracket;
}

void TextWriter::begin_object() {
  // This must run before the push, so that the new container is counted as an entry of its parent
  // and not of itself.
  before_value();
  out_ += '{';
  open_.push_back(0);
}
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back(0);
}
void TextWriter::end_array() { close(']'); }

// Counts the member here, and after_key_ then stops before_value from counting it again or writing
// a second comma.
void TextWriter::key(std::string_view name) {
  if (open_.back()++ > 0) out_ += ',';
  if (pretty_) newline();
  append_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}
void TextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}
void TextWriter::integer(std::int64_t value) {
  before_value();
  append_int(out_, value);
}
void TextWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  append_int(out_, value);
}
void TextWriter::real(double value) {
  before_value();
  append_document_real(out_, value, sign_);
}
void TextWriter::string(std::string_view value) {
  before_value();
  append_string(out_, value);
}
void TextWriter::value(const nlohmann::ordered_json& value) {
  before_value();
  // The number of open containers is the starting depth, so inside two of them the value's own
  // members are indented by six spaces.
  write_value(out_, value, TextLayout{pretty_ ? 2 : -1, false, sign_}, static_cast<int>(open_.size()));
}
void TextWriter::value(const nlohmann::json& value) {
  before_value();
  write_value(out_, value, TextLayout{pretty_ ? 2 : -1, false, sign_}, static_cast<int>(open_.size()));
}

// Finds where the next value goes: the root, a new null at the end of the open array, or the open
// object's entry for the current key, which is overwritten if it exists. Addresses kept in open_
// stay valid because a parent gains no entry while one of its children is open; adding one could
// reallocate the storage and move that child.
nlohmann::ordered_json& TreeWriter::slot() {
  if (open_.empty()) return root_;
  nlohmann::ordered_json& parent = *open_.back();
  if (parent.is_array()) {
    parent.push_back(nullptr);
    return parent.back();
  }
  return parent[key_];
}

void TreeWriter::begin_object() {
  nlohmann::ordered_json& s = slot();
  s = nlohmann::ordered_json::object();
  open_.push_back(&s);
}
void TreeWriter::end_object() { open_.pop_back(); }
void TreeWriter::begin_array() {
  nlohmann::ordered_json& s = slot();
  s = nlohmann::ordered_json::array();
  open_.push_back(&s);
}
void TreeWriter::end_array() { open_.pop_back(); }
// The key is not cleared after use, and a nested object replaces it with its own, so each member
// needs its own key call.
void TreeWriter::key(std::string_view name) { key_.assign(name); }
void TreeWriter::null() { slot() = nullptr; }
void TreeWriter::boolean(bool value) { slot() = value; }
void TreeWriter::integer(std::int64_t value) { slot() = value; }
void TreeWriter::unsigned_integer(std::uint64_t value) { slot() = value; }
// NaN and infinities are stored as null, so the tree itself holds no number that JSON cannot
// express.
void TreeWriter::real(double value) { slot() = real_or_null(value); }
void TreeWriter::string(std::string_view value) { slot() = std::string(value); }
void TreeWriter::value(const nlohmann::ordered_json& value) { slot() = value; }
void TreeWriter::value(const nlohmann::json& value) { slot() = nlohmann::ordered_json(value); }

namespace detail {

std::string json_value_declaration() {
  return "export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };\n";
}

}  // namespace detail

}  // namespace quillmost::json
