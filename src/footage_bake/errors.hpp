#pragma once
// The error of the bake runner and of the route folder's jobs: the sentence
// the footage-bake command prints and the interface shows.

#include <expected>
#include <string>
#include <utility>

#include "common/sentence_error.hpp"

namespace quillmost::footage_bake {

struct FootageBakeErrorTag;
using FootageBakeError = SentenceError<FootageBakeErrorTag>;
static_assert(RiderFacingError<FootageBakeError>);

// A failure this module words itself, ready to return.
inline std::unexpected<FootageBakeError> bake_failure(std::string sentence) {
  return std::unexpected(FootageBakeError(std::move(sentence)));
}

}  // namespace quillmost::footage_bake
