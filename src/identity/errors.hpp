#pragma once
// The error of the identity commands and of the sign-in's first steps: the
// sentence (or, for the rider-number commands, the reason code) that the
// interface receives.

#include "common/sentence_error.hpp"

namespace quillmost::identity {

struct IdentityErrorTag;
using IdentityError = SentenceError<IdentityErrorTag>;
static_assert(RiderFacingError<IdentityError>);

}  // namespace quillmost::identity
