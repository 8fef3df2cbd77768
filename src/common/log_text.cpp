/*
 * Builds one-line texts for log fields: braced joins values that are already rendered, quoted
 * escapes raw text.
 */
#include "common/log_text.hpp"

namespace quillmost::log {

std::string braced(std::initializer_list<Field> fields) {
  std::string out = "{";
  for (const Field& field : fields) {
    // A size above 1 means a field already follows the brace.
    if (out.size() > 1) out += ", ";
    out.append(field.key);
    out += ": ";
    out += field.value;
  }
  return out + "}";
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      // UTF-8 bytes from 0x80 up pass unchanged.
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace quillmost::log
