#pragma once
// The training plan's failures: the sentence the rider sees (a refusal's
// reason, a bad goal request).

#include "common/sentence_error.hpp"

namespace quillmost::plan {

struct PlanErrorTag;
using PlanError = SentenceError<PlanErrorTag>;
static_assert(RiderFacingError<PlanError>);

}  // namespace quillmost::plan
