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
//   controls.stop();                                       // no frame is sent after this returns
//
// Each lock is held only to store or take its one value, never together
// with another, so a command never waits on a tick; `stop` waits at most for
// a frame that is being sent, so whatever the frames go to may be gone once
// it returns.

#include "common/guarded.hpp"

#include <atomic>
#include <memory>
#include <mutex>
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

  // Ends the preview: no frame is sent once this returns, and the thread
  // returns at its next tick.
  void stop() {
    std::lock_guard held(shared_->sending);
    shared_->stop.store(true, std::memory_order_release);
  }

  // Runs `send` (which sends one frame) unless the preview has been stopped;
  // a stop waits for it. Gives `send`'s answer, or false when stopped.
  template <class Send>
  bool send_unless_stopped(Send&& send) {
    std::lock_guard held(shared_->sending);
    if (shared_->stop.load(std::memory_order_acquire)) return false;
    return send();
  }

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
    std::mutex sending;  // held while a frame is sent, and to stop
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
