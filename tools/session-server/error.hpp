#pragma once
// A failure of the session-server stand-in before it serves (its command
// line, its road): the sentence it prints before it exits with 2.

#include "common/sentence_error.hpp"

namespace quillmost::session_server {

struct SessionServerErrorTag;
using SessionServerError = SentenceError<SessionServerErrorTag>;
static_assert(RiderFacingError<SessionServerError>);

}  // namespace quillmost::session_server
