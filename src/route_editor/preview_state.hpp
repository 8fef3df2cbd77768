#pragma once
// The route editor's one preview slot: the controls of the newest preview,
// behind one lock. A holder that fails inside the lock leaves it poisoned:
// from then on every preview command answers "poisoned lock: another task
// failed inside" and the slot stays as it was.
//
//   auto done = with_preview_slot(state, [&](auto& slot) { if (slot) slot->stop(); slot.reset(); });

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string_view>

#include "route_editor/errors.hpp"
#include "route_editor/preview_controls.hpp"

namespace quillmost::route_editor {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

struct PreviewState {
  PreviewState() = default;
  PreviewState(const PreviewState&) = delete;
  PreviewState& operator=(const PreviewState&) = delete;
  // A preview still running when the program lets go of its states sends
  // nothing more to a window that is going away.
  ~PreviewState() {
    if (slot) slot->stop();
  }

  std::mutex mutex;
  bool poisoned = false;
  std::optional<PreviewControls> slot;
};

template <class Operation>
std::expected<void, RouteEditorError> with_preview_slot(PreviewState& state, Operation&& operation) {
  std::lock_guard held(state.mutex);
  if (state.poisoned) return editor_failure(std::string(poisoned_lock_text));
  try {
    operation(state.slot);
  } catch (...) {
    state.poisoned = true;
    return editor_failure(std::string(poisoned_lock_text));
  }
  return {};
}

}  // namespace quillmost::route_editor
