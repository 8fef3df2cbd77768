#pragma once
// For tests: a whole file read or written as text, byte for byte.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmost::testing {

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// Replaces the file's content with `text`.
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace quillmost::testing
