#pragma once
// Failures of the desktop shell itself (not of a command): the bridge server
// that cannot start, a browser that cannot be opened, a setting that is not
// what it must be. The text is the sentence the rider or the log sees.

#include "common/errors.hpp"
#include "common/sentence_error.hpp"

namespace quillmost::shell {

struct ShellErrorTag;
using ShellError = SentenceError<ShellErrorTag>;
static_assert(RiderFacingError<ShellError>);

}  // namespace quillmost::shell
