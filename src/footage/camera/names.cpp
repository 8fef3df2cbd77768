/*
 * Judges names, relative paths and digests by their text alone, without asking the file system,
 * and joins a folder only to a name that passes the single-component check.
 */
#include "footage/camera/names.hpp"

namespace quillmost::footage {

bool is_plain_file_name(std::string_view name) {
  if (name.empty()) return false;
  // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
  // would end before it.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // Without separators the name is the one component: only "." and ".."
  // lead elsewhere; "ride..mp4" is an ordinary name.
  return name != ".." && name != ".";
}

bool is_relative_store_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // For "a/" the second round starts at the end of the text, gets an empty name and refuses the
    // path.
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty() || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_sha256_text_or_empty(std::string_view digest) {
  if (digest.empty()) return true;
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::filesystem::path> path_in_folder(const std::filesystem::path& folder, std::string_view file_name) {
  if (!is_plain_file_name(file_name)) return std::nullopt;
  // Going through char8_t makes the path read the bytes as UTF-8, whatever the platform's narrow
  // encoding is.
  return folder / std::filesystem::path(std::u8string(file_name.begin(), file_name.end()));
}

}  // namespace quillmost::footage
