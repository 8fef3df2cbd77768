#pragma once
// The controls that the route editor's preview commands share with the
// preview thread: the set speed, a pending jump, the check switch and the
// stop flag. A copy of the controls is a handle on the same four parts, so
// the commands' copy steers the running thread and either side may outlive
// the other.
//
//   auto controls = route_editor::new_preview_controls(25.0);   // km/h
//   route_editor::set_preview_speed_kmh(controls, 36.0);
//   route_editor::request_preview_seek(controls, 1200.0);       // replaces a pending jump
//   route_editor::set_preview_check_flag(controls, true);
//   controls.stop();                                       // the thread ends at its next tick
//
// Each lock is held only to store or take its one value, never together
// with the other, so a command never waits on a tick.

#include "common/guarded.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace quillmost::route_editor {

class PreviewControls {
 public:
  explicit PreviewControls(double speed_kmh);

  // What the preview thread reads on each tick.
  double speed_kmh() const { return shared_->speed_kmh.get(); }
  // The pending jump (a route distance in metres), taken: none is left.
  std::optional<double> take_seek() { return shared_->seek_m.exchange(std::nullopt); }
  bool check() const { return shared_->check.load(std::memory_order_acquire); }
  bool stopped() const { return shared_->stop.load(std::memory_order_acquire); }

  // Ends the preview: the thread returns at the top of its next tick.
  void stop() { shared_->stop.store(true, std::memory_order_release); }

 private:
  friend void set_preview_speed_kmh(PreviewControls& controls, double speed_kmh);
  friend void request_preview_seek(PreviewControls& controls, double distance_m);
  friend void set_preview_check_flag(PreviewControls& controls, bool on);

  struct Shared {
    explicit Shared(double speed) : speed_kmh(speed) {}
    Guarded<double> speed_kmh;
    Guarded<std::optional<double>> seek_m;
    std::atomic<bool> check{false};
    std::atomic<bool> stop{false};
  };
  std::shared_ptr<Shared> shared_;
};

// New controls at a starting speed in km/h (any value: the preview treats a
// speed that is not above zero as standing still), check off, no jump.
PreviewControls new_preview_controls(double speed_kmh);
// No range is checked: the preview stops the rider for speeds it cannot use.
void set_preview_speed_kmh(PreviewControls& controls, double speed_kmh);
// Replaces a jump that is still pending.
void request_preview_seek(PreviewControls& controls, double distance_m);
void set_preview_check_flag(PreviewControls& controls, bool on);

}  // namespace quillmost::route_editor
