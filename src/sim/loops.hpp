#pragma once
// Small-loop removal: a recorded track can circle and come back to where it
// was before going on (a rider waiting at a junction, a GPS wobble). These
// loops are cut out of the raw track before it becomes a road; each cut is
// recorded so the road keeps the place and length of what was removed. A
// loop is told from a real out-and-back by comparing the direction of travel
// into and out of it.

#include <cstdint>
#include <vector>

#include "sim/route.hpp"

namespace quillmost::sim {

struct LoopCut {
  // Index, in the output track, of the last point before the cut; the point
  // after it is the first point after the loop.
  std::uint64_t index = 0;
  // Along-track length of the loop minus the straight distance across the cut.
  double removed_m = 0.0;

  friend bool operator==(const LoopCut&, const LoopCut&) = default;
};

struct LoopRemoval {
  std::vector<TrackPoint> points;
  std::vector<LoopCut> cuts;
};

// Never fails. Tracks of fewer than three points come back unchanged.
LoopRemoval remove_small_loops(const std::vector<TrackPoint>& points);

}  // namespace quillmost::sim
