#pragma once
// For tests: common's temporary folder (common/temp_dir.hpp), under the
// testing name the tests use.

#include "common/temp_dir.hpp"

namespace quillmost::testing {

using TempDir = quillmost::TempDir;

}  // namespace quillmost::testing
