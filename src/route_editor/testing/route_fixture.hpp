#pragma once
// A route folder as a finished local bake leaves it: the recipe (two camera
// parts, kept 0-10 s and 20-25 s), its camera track (video 0, 150 and 200 s
// at 0, 1000 and 1500 m), the smallest light report and a 1500 m ride
// profile; and the same three package files as the video host serves them.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmost::route_editor::testing {

// Writes the file whole, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view text);

std::string camera_track_text();
std::string ride_profile_text();
std::string light_report_text();

// Writes `<folder>/<stem>.recipe.json` and the three light outputs beside it;
// answers the recipe path.
std::filesystem::path write_baked_route(const std::filesystem::path& folder, const std::string& stem);
// Writes only the recipe; answers its path.
std::filesystem::path write_recipe_only(const std::filesystem::path& folder, const std::string& stem);
// An upload state naming the server route.
void write_upload_state(const std::filesystem::path& recipe, const std::string& route_id);

}  // namespace quillmost::route_editor::testing
