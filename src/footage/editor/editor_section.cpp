/*
 * Turns an editor section into its word, using the enumerator's number as the index into a table.
 */
#include "footage/editor/editor_section.hpp"

#include <array>

namespace quillmost::footage {

std::string_view editor_section_name(EditorSection section) {
  // Must keep the enumerators' order and json_enum's words; a new section needs its entry here
  // too.
  static constexpr std::array<std::string_view, 9> names = {"start_finish",     "segments",       "lane",
                                                            "lighting",         "rider_visibility", "height_profile",
                                                            "track_report",     "props",          "summary"};
  return names[static_cast<std::size_t>(section)];
}

}  // namespace quillmost::footage
