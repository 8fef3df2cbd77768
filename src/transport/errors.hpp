#pragma once
// The transport's own failure: an I/O error with its code and its text (the
// operating system's, the TLS layer's, or one of the transport's sentences
// such as "could not resolve to any address"). The engine carries it in the
// frame error's I/O form, which reads "I/O error: " followed by the text.

#include <string>
#include <system_error>

#include "common/errors.hpp"
#include "protocol/errors.hpp"

namespace quillmost::transport {

struct IoError {
  std::error_code code;
  std::string text;

  static IoError from(std::error_code code) { return IoError{code, code.message()}; }
  // An input that cannot be used (a host that is no server name, a name that
  // resolves to nothing).
  static IoError invalid_input(std::string text) {
    return IoError{std::make_error_code(std::errc::invalid_argument), std::move(text)};
  }

  const std::string& message() const { return text; }
  protocol::ReadError to_read_error() const { return protocol::ReadError::io(code, text); }
  friend bool operator==(const IoError&, const IoError&) = default;
};
static_assert(RiderFacingError<IoError>);

}  // namespace quillmost::transport
