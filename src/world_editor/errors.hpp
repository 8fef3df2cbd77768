#pragma once
// The failures of the world editor's side: the sentence the rider reads (an
// edit layer or a position that could not be read), nothing more.

#include "common/sentence_error.hpp"

namespace quillmost::world_editor {

struct WorldEditorErrorTag;
using WorldEditorError = SentenceError<WorldEditorErrorTag>;
static_assert(RiderFacingError<WorldEditorError>);

}  // namespace quillmost::world_editor
