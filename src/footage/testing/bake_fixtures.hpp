#pragma once
// Bake documents for tests: complete settings and a state in each phase.

#include "footage/bake/bake_settings.hpp"
#include "footage/bake/bake_state.hpp"

namespace quillmost::footage::testing {

// Settings with every member given (fuse holds a few nested members).
BakeSettings sample_bake_settings();

// Expected stage durations of the bake runner's defaults for `kept_s`
// seconds of kept footage.
StageDurations default_stage_durations(double kept_s);

// A fresh state of one footage part, runner 4242, at `now`.
BakeState sample_bake_state(double now);

}  // namespace quillmost::footage::testing
