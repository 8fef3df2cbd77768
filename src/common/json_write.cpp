#include "common/json_write.hpp"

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
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

struct Layout {
  int indent = -1;  // < 0: compact
  bool sort_keys = false;
  ExponentSign sign = ExponentSign::MinusOnly;
};

template <class J>
void write_value(std::string& out, const J& v, const Layout& layout, int depth) {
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
  write_value(out, value, Layout{indent, sort_keys, sign}, 0);
  if (final_newline == FinalNewline::Yes) out += '\n';
  return out;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = i;
    while (i < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    out.append(text.data() + run, i - run);
    if (i >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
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

}  // namespace quillmost::json
