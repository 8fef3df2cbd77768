#pragma once
// The updater's error: the sentence the rider (or the log) is given when
// checking, fetching, verifying or installing an update fails.

#include "common/sentence_error.hpp"

namespace quillmost::updater {

struct UpdaterErrorTag;
using UpdaterError = SentenceError<UpdaterErrorTag>;
static_assert(RiderFacingError<UpdaterError>);

}  // namespace quillmost::updater
