#pragma once
// The failures of device management: the sentence the rider reads (a
// refusal to pair, a trainer not found, a report not saved), nothing more.

#include "common/sentence_error.hpp"

namespace quillmost::devices {

struct DevicesErrorTag;
using DevicesError = SentenceError<DevicesErrorTag>;
static_assert(RiderFacingError<DevicesError>);

}  // namespace quillmost::devices
