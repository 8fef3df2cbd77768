#pragma once
// The sections of the route editor, in the editor's order. Rows of the
// finish checklist and route steps point the rider to the section where a
// fault is put right; the interface opens the editor there.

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
std::string_view editor_section_name(EditorSection section);

}  // namespace quillmost::footage
