#pragma once
// The workout files carried inside the program (built-in library and road
// workouts), embedded at build time from src/workout/data.

#include <optional>
#include <span>
#include <string_view>

namespace quillmost::workout::embedded {

struct EmbeddedFile {
  std::string_view path;  // relative to the data folder, "workouts/easy-spin.zwo"
  std::string_view text;
};

std::span<const EmbeddedFile> all_files();

// The text of one carried file, or nothing.
inline std::optional<std::string_view> find_file(std::string_view path) {
  for (const EmbeddedFile& file : all_files()) {
    if (file.path == path) return file.text;
  }
  return std::nullopt;
}

}  // namespace quillmost::workout::embedded
