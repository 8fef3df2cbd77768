/*
 * Stores what the preview commands set: each setter writes one value through the shared handle, so
 * the loop sees it on its next read, with no word back to the caller.
 */
#include "route_editor/preview_controls.hpp"

namespace quillmost::route_editor {

PreviewControls::PreviewControls(double speed_kmh) : shared_(std::make_shared<Shared>(speed_kmh)) {}

PreviewControls new_preview_controls(double speed_kmh) { return PreviewControls(speed_kmh); }

void set_preview_speed_kmh(PreviewControls& controls, double speed_kmh) { controls.shared_->speed_kmh.set(speed_kmh); }

void request_preview_seek(PreviewControls& controls, double distance_m) { controls.shared_->seek_m.set(distance_m); }

void set_preview_check_flag(PreviewControls& controls, bool on) {
  controls.shared_->check.store(on, std::memory_order_release);
}

}  // namespace quillmost::route_editor
