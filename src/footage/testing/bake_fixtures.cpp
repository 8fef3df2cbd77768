/*
 * Supplies fixed inputs for bake tests. The state builder ties the other two functions together:
 * it hands the sample settings and the durations for 100 kept seconds to new_bake_state, so
 * changing either one also changes what the state is built from. The current time comes from the
 * caller; no clock is read here.
 */
#include "footage/testing/bake_fixtures.hpp"

namespace quillmost::footage::testing {

BakeSettings sample_bake_settings() {
  BakeSettings s;
  // Designated initializers must follow the declaration order of the struct, so a reordered member
  // there breaks this list at compile time.
  s.reconstruct = ReconstructSettings{.section_s = 60,
                                      .step_s = 50,
                                      .rate_fps = 6,
                                      .width_px = 1280,
                                      .features = "aliked",
                                      .max_features = 4096,
                                      .matcher = "lightglue",
                                      .mapper = "colmap-incremental",
                                      .overlap_frames = 24,
                                      .tracked_share_floor = 0.8,
                                      .lens_windows = 3,
                                      .lens_window_s = 20,
                                      .lens_max_change = 0.02};
  s.fuse = nlohmann::json::parse(R"({"smooth_m": 2.5, "passes": 3, "gps": {"weight": 0.25, "max_gap_s": 5}})");
  s.layers = LayersSettings{.depth_model = "depth-anything-v2-small",
                            .road_user_model = "yolo11n-seg",
                            .precision = "fp16",
                            .width_px = 960,
                            .height_px = 540,
                            .layer_fps = 10,
                            .chunk_frames = 256,
                            .warm_frames = 8};
  s.encode.rungs = {Rung{"1080p", 1920, 1080, 8'000'000}, Rung{"720p", 1280, 720, 4'500'000}};
  s.privacy = PrivacySettings{.models = {"faces-v3", "plates-v2"},
                              .stride_frames = 2,
                              .precision = "fp32",
                              .follow = true,
                              .min_score = {0.5, 0.45},
                              .bridge_s = 0.5,
                              .grow_s = 0.25,
                              .keyframe_tolerance = 0.1,
                              .largest_box = {{0.4, 0.5}, {0.3, 0.2}},
                              .mask = {0.15, 6},
                              .blur = {"gaussian", 0.9}};
  return s;
}

StageDurations default_stage_durations(double kept_s) {
  // Filled by position, so the order must match the members of StageDurations. Each entry is a
  // fixed start cost plus a share per kept second: for 100 s the list is 31, 700, 50, 360, 1060,
  // 130, 230.
  return {30 + 0.01 * kept_s, 300 + 4 * kept_s,   30 + 0.2 * kept_s, 60 + 3 * kept_s,
          60 + 10 * kept_s,   30 + 1 * kept_s,    180 + 0.5 * kept_s};
}

BakeState sample_bake_state(double now) {
  // The 64-character string has the length of a SHA-256 in hex, but is no digest of real footage.
  return new_bake_state({std::string(64, 'a')}, "0123456789abcdef01234567", sample_bake_settings(),
                        default_stage_durations(100), nullptr, 4242, now);
}

}  // namespace quillmost::footage::testing
