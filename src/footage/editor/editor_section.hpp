#pragma once
// The sections of the route editor, in the editor's order. Rows of the
// finish checklist and route steps point the rider to the section where a
// fault is put right; the interface opens the editor there.

#include "common/json_record.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmost::footage {

enum class EditorSection : std::uint8_t {
  StartFinish,
  Segments,
  Lane,
  Lighting,
  RiderVisibility,
  HeightProfile,
  TrackReport,
  Props,
  Summary
};

// "start_finish", "segments", ...: the word documents and the interface use.
constexpr auto json_enum(json::Tag<EditorSection>) {
  using S = EditorSection;
  return json::enumeration<S>("EditorSection", {{"start_finish", S::StartFinish},
                                                {"segments", S::Segments},
                                                {"lane", S::Lane},
                                                {"lighting", S::Lighting},
                                                {"rider_visibility", S::RiderVisibility},
                                                {"height_profile", S::HeightProfile},
                                                {"track_report", S::TrackReport},
                                                {"props", S::Props},
                                                {"summary", S::Summary}});
}

}  // namespace quillmost::footage
