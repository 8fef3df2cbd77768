#pragma once
// The app module's error: the sentence the rider (or the log) is given when
// the program's own work fails — start-up, the updater, usage reports.

#include "common/sentence_error.hpp"

namespace quillmost::app {

struct AppErrorTag;
using AppError = SentenceError<AppErrorTag>;
static_assert(RiderFacingError<AppError>);

}  // namespace quillmost::app
