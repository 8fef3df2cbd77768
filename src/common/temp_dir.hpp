#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. Each one has a unique name, so tests and the
// stand-in programs running in parallel never share a folder. Not being able
// to make one stops the process: tests and stand-ins cannot go on without it.

#include <filesystem>
#include <string_view>

namespace quillmost {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quillmost-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmost
