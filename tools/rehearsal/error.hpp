#pragma once
// A failure of the rehearsal: the sentence it prints before it exits non-zero.

#include "common/sentence_error.hpp"

namespace quillmost::rehearsal {

struct RehearsalErrorTag;
using RehearsalError = SentenceError<RehearsalErrorTag>;
static_assert(RiderFacingError<RehearsalError>);

}  // namespace quillmost::rehearsal
