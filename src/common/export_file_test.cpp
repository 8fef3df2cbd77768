// Exported files: new, the rider's alone, never over another file or a link.
#include "common/export_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <filesystem>

namespace quillmost {
namespace {

namespace fs = std::filesystem;

// Copy 1 has no number: "ride.tcx", then "ride (2).tcx", "ride (3).tcx".
std::string named(unsigned copy) { return copy <= 1 ? "ride.tcx" : "ride (" + std::to_string(copy) + ").tcx"; }

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat looks at the path itself, so a link would show its own mode and not that of its target.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(ExportFile, EachExportIsANewFileForTheRiderAlone) {
  testing::TempDir dir;
  // Another user's file, and a link planted under the next name.
  testing::write_text(dir.path() / "ride.tcx", "theirs");
  // The link dangles: its target does not exist. Opening it without O_EXCL and O_NOFOLLOW could
  // create "elsewhere", which the last check of this block rules out.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "ride (2).tcx");
  // Copies 1 and 2 are taken by the file and the link, so the export lands on copy 3.
  const auto saved = write_new_file(dir.path(), named, "<tcx/>", 10);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, dir.path() / "ride (3).tcx");
  EXPECT_EQ(testing::read_text(*saved), "<tcx/>");
  EXPECT_EQ(mode_of(*saved), 0600u);
  EXPECT_EQ(testing::read_text(dir.path() / "ride.tcx"), "theirs");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));

  // The export above now holds copy 3, so all three permitted names are taken and the error quotes
  // the last one tried.
  const auto full = write_new_file(dir.path(), named, "x", 3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "could not save " + (dir.path() / "ride (3).tcx").string() + ": File exists");
  // A missing folder is not a taken name, so the call gives up on copy 1 and does not go through
  // the others.
  const auto nowhere = write_new_file(dir.path() / "missing", named, "x", 3);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message(),
            "could not save " + (dir.path() / "missing" / "ride.tcx").string() + ": No such file or directory");
}

TEST(ExportFile, TheOwnFolderIsMadeForTheRiderAlone) {
  testing::TempDir dir;
  EXPECT_EQ(own_exports_folder(dir.path() / "data"), fs::path());  // no data folder yet
  fs::create_directory(dir.path() / "data");
  const auto folder = own_exports_folder(dir.path() / "data");
  EXPECT_EQ(folder, dir.path() / "data" / "exports");
  EXPECT_EQ(mode_of(folder), 0700u);
  // A second call finds the folder already there and answers the same path.
  EXPECT_EQ(own_exports_folder(dir.path() / "data"), folder);
  testing::write_text(dir.path() / "file", "");
  // A plain file in place of the data folder cannot hold "exports", so the answer is the empty
  // path.
  EXPECT_EQ(own_exports_folder(dir.path() / "file"), fs::path());
}

}  // namespace
}  // namespace quillmost
