/*
 * Pairs mkdtemp in the constructor with a removal in the destructor that drops its errors, since a
 * destructor must not throw.
 */
#include "common/temp_dir.hpp"

#include "common/errors.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace quillmost {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  QUILLMOST_INVARIANT(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
  // mkdtemp has filled in the X's in place, so the path is taken only now.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quillmost
