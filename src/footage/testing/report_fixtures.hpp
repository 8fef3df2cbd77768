#pragma once
// Test documents of the bake's reports (light report, track report, review
// sheet) and the one way the tests change a member of them.

#include <optional>
#include <string>
#include <string_view>

namespace quillmost::footage::testing {

// The smallest light report that reads: version 4, inputs without
// light_stage_version, distance 1200.5, ascent 0, no gradient check, no
// profile, a null track report, no blurs and no outputs.
extern const std::string_view minimal_light_report;

// A height profile with two points, a survey and one steep band.
extern const std::string_view sample_height_profile;

// The smallest track report that reads (empty lists, an unknowns member with
// no sections, a scores member with an empty reprojection).
extern const std::string_view minimal_track_report;

// A review sheet with every member present and one entry in every array.
extern const std::string_view sample_review_sheet;

// `text` with the member at the JSON pointer replaced by the JSON `value`
// (or removed when `value` is none), written compact in member order.
std::string edited_document(std::string_view text, std::string_view pointer, std::optional<std::string_view> value);

}  // namespace quillmost::footage::testing
