#include "app/editor_state.hpp"

#include <cstdlib>

namespace quillmost::app {

std::shared_ptr<EditorState> new_editor_state() {
  // The variable is read and its value dropped: the world editor cannot be
  // switched on in this program, whatever it says.
  (void)std::getenv("QUILLMOST_EDITOR");
  return std::make_shared<EditorState>();
}

}  // namespace quillmost::app
