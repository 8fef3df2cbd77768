/*
 * Turns a DirectoryError into text for three readers: message() for the rider, debug() for logs
 * and test output, and directory_error_reason() for code that compares short fixed words. Each
 * switches on the kind, so a new kind needs a case in all three.
 */
#include "online/errors.hpp"

#include <fmt/format.h>

namespace quillmost::online {

namespace {

// A text in double quotes with the escapes a log reader expects: quote,
// backslash, the usual control letters, other control characters as \u{..}.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Unsigned, because a plain char may be negative: UTF-8 bytes from 0x80 up would then pass as
    // below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string DirectoryError::message() const {
  switch (kind_) {
    case Kind::SignIn: return "Your sign-in has expired. Sign in again.";
    case Kind::Unreachable: return "Can't reach Zembrane right now (" + text_ + ").";
    case Kind::Refused: return text_;
  }
  return text_;
}

std::string DirectoryError::debug() const {
  switch (kind_) {
    case Kind::SignIn: return "SignIn";
    case Kind::Unreachable: return "Unreachable(" + quoted(text_) + ")";
    case Kind::Refused:
      return fmt::format("Refused {{ reason: {}, message: {}, client_download_url: {} }}", quoted(reason_),
                         quoted(text_), quoted(client_download_url_));
  }
  return {};
}

std::string directory_error_text(const DirectoryError& error) { return error.message(); }

std::string directory_error_reason(const DirectoryError& error) {
  switch (error.kind()) {
    case DirectoryError::Kind::SignIn: return "not_signed_in";
    case DirectoryError::Kind::Unreachable: return "unreachable";
    // Refused passes on the directory's own reason; the other kinds have fixed words.
    case DirectoryError::Kind::Refused: return error.reason();
  }
  return {};
}

}  // namespace quillmost::online
