/*
 * Copies whole files through binary streams, so line ends are not translated.
 */
#include "common/testing/files.hpp"

#include <fstream>
#include <sstream>

namespace quillmost::testing {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // With nothing to copy, this sets the failbit on `text`, and str() is still empty.
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace quillmost::testing
