#pragma once
// Failures of the desktop shell itself (not of a command): the bridge server
// that cannot start, a browser that cannot be opened, a setting that is not
// what it must be. The text is the sentence the rider or the log sees.

#include "common/errors.hpp"

#include <string>
#include <utility>

namespace quillmost::shell {

class ShellError {
 public:
  explicit ShellError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }
  friend bool operator==(const ShellError&, const ShellError&) = default;

 private:
  std::string text_;
};
static_assert(quillmost::RiderFacingError<ShellError>);

}  // namespace quillmost::shell
