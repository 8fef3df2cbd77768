/*
 * Holds JSON documents that tests use as they are or vary through edited_document, which parses a
 * text, changes one member and writes it back. The constants are views of string literals, so they
 * stay valid for the whole run and edits produce a new string.
 */
#include "footage/testing/report_fixtures.hpp"

#include "common/json_write.hpp"

#include <nlohmann/json.hpp>

namespace quillmost::footage::testing {

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header makes it visible to the tests.
const std::string_view minimal_light_report = R"({
  "version": 4,
  "inputs": {"recipe_sha256": "r", "footage_sha256s": ["f"], "heavy_key": "k", "ladder_sha256": "l",
             "layers_sha256": "y", "lens_sha256": "n", "fuse_sha256": "u", "blurs_sha256": "b",
             "picture_sha256s": []},
  "distance_m": 1200.5,
  "ascent_m": 0,
  "bridges_m": [],
  "gaps": [],
  "track_report": null,
  "blurs": {},
  "outputs": {}
})";

// The numbers agree with each other: the ridden line climbs 1 m over 10.5 m, about 9.5 percent.
const std::string_view sample_height_profile = R"({
  "distance_m": [0, 10.5],
  "raw_m": [100, 101.25],
  "edited_m": [100, 101],
  "survey_m": [99.5, 100.5],
  "ridden": {"distance_m": [0, 10.5], "elevation_m": [100, 101], "gradient_pct": [9.5, 9.5],
             "gradient_10m": [[0, 9.5]], "steep": [{"from_m": 0, "to_m": 10.5, "worst_pct": 9.5}]}
})";

const std::string_view minimal_track_report = R"({
  "version": 1,
  "stretches": [],
  "gaps": [],
  "disagreements": [],
  "unknowns": {
    "lens": {"lens": {"width_px": 640, "height_px": 480, "fx": 800, "fy": 800, "cx": 320, "cy": 240,
                      "k1": 0, "k2": 0}},
    "mount": {"height_m": 1.2, "source": "guessed"},
    "sections": []
  },
  "scores": {"reprojection_px": {}, "reconstructed_share": 0.9}
})";

// The rider's offset of 0.25 m returns as the worst value of the frame and of its distance group,
// and lies within the 0.5 m tolerance, matching zero off frames.
const std::string_view sample_review_sheet = R"({
  "version": 1,
  "inputs": {"anything": [1, 2]},
  "riders": [{"ahead_m": 10, "across_m": -1.5}],
  "frames": [{"file": "f0001.jpg", "t_s": 12.5, "distance_m": 80, "why": "spread", "layer_frame": 300,
              "riders": [{"ahead_m": 10, "drawn": true, "shown": false, "off_m": 0.25, "points": 12,
                          "wheel_px": [640, 700]}],
              "worst_m": 0.25, "verdict": "on_the_road"}],
  "road_check": {"tolerance_m": 0.5, "tolerance_grows_from_m": 20,
                 "by_distance": [{"ahead_m": 10, "frames": 4, "median_m": 0.1, "worst_m": 0.25, "worst_at_s": 12.5}],
                 "frames": 4, "off_frames": 0},
  "sheet": "sheet.jpg",
  "clip": {"file": "clip.mp4", "from_s": 10, "to_s": 20, "why": "the busiest stretch"}
})";

std::string edited_document(std::string_view text, std::string_view pointer, std::optional<std::string_view> value) {
  // ordered_json keeps members in document order, where plain json would sort them by key.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  const nlohmann::ordered_json::json_pointer p{std::string(pointer)};
  if (value) {
    // The value is JSON text, so a string needs its own quotes. A missing member is added at the
    // end of its parent.
    doc[p] = nlohmann::ordered_json::parse(*value);
  } else {
    // Erases by name, so the parent must be an object; an array entry cannot be removed this way.
    doc[p.parent_pointer()].erase(p.back());
  }
  return json::write_compact(doc);
}

}  // namespace quillmost::footage::testing
