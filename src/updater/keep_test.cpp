/*
 * Runs the kept-update functions against real files in a temporary folder and compares the
 * folder's contents afterwards. The tests plant files with json::write_state_file or
 * keep_update_file, call the function under test, then read the folder back through names(), so
 * deletions are checked as well as return values.
 */
#include "updater/keep.hpp"

#include "common/state_file.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmost::updater {
namespace {

namespace fs = std::filesystem;

// Sorted because directory iteration has no fixed order. With the error code overload a folder
// that cannot be opened gives an empty list instead of an exception.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The view borrows the characters, so the text has to outlive the call it is passed to.
bytes::ByteView view(std::string_view s) {
  return bytes::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(UpdateKeep, ListingKeepsVersionedFilesDeletesLeftoversAndLeavesOtherNames) {
  quillmost::testing::TempDir dir;
  // Of these nine names two are kept and two lack the prefix. The other five go: "x" and the empty
  // text are no versions, "01.0.0" has a leading zero, and ".partial" and ".zip" are not the kept
  // suffix.
  for (const char* name : {"zembrane-update-1.2.0.bin", "zembrane-update-2.0.0-rc.1+b.7.bin", "zembrane-update-x.bin",
                           "zembrane-update-1.3.0.partial", "zembrane-update-.bin", "zembrane-update-01.0.0.bin",
                           "zembrane-update-1.0.0.zip", "notes.txt", "zembrane-1.0.0.bin"}) {
    ASSERT_TRUE(json::write_state_file(dir.path() / name, "x"));
  }
  auto kept = kept_update_files(dir.path());
  std::vector<std::string> versions;
  for (const auto& k : kept) versions.push_back(k.version.text());
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{"1.2.0", "2.0.0-rc.1+b.7"}));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"notes.txt", "zembrane-1.0.0.bin",
                                                          "zembrane-update-1.2.0.bin",
                                                          "zembrane-update-2.0.0-rc.1+b.7.bin"}));
  EXPECT_TRUE(kept_update_files(dir.path() / "missing").empty());

  // 1.2.0 equals the running version, so it is not newer and its file is deleted; the release
  // candidate of 2.0.0 stays.
  auto newer = drop_stale_kept_updates(std::move(kept), *parse_semver("1.2.0"));
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(newer[0].version.text(), "2.0.0-rc.1+b.7");
  EXPECT_FALSE(fs::exists(dir.path() / "zembrane-update-1.2.0.bin"));
}

TEST(UpdateKeep, KeepingReplacesEveryKeptFileWithOneWholeFile) {
  quillmost::testing::TempDir dir;
  const auto folder = dir.path() / "cache" / "update";
  // The folder does not exist yet, nor does its parent, so this call also covers creating both.
  ASSERT_TRUE(keep_update_file(folder, "1.2.0", view("old")));
  ASSERT_TRUE(json::write_state_file(folder / "notes.txt", "mine"));
  ASSERT_TRUE(keep_update_file(folder, "1.3.0", view("package bytes")));
  EXPECT_EQ(names(folder), (std::vector<std::string>{"notes.txt", "zembrane-update-1.3.0.bin"}));
  EXPECT_EQ(json::read_whole_file(folder / "zembrane-update-1.3.0.bin"), std::string("package bytes"));
}

TEST(UpdateKeep, AWriteCutShortLeavesNoFileThatCouldBeInstalled) {
  quillmost::testing::TempDir dir;
  // What a crash during the write leaves: the temporary file only.
  ASSERT_TRUE(json::write_state_file(dir.path() / "zembrane-update-1.3.0.partial", "PK\x03\x04 half"));
  // The listing finds no update and removes the partial file on the way, which is why the folder
  // is empty on the next line.
  EXPECT_TRUE(kept_update_files(dir.path()).empty());
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(UpdateKeep, OnlyAVersionTextBecomesAFileName) {
  quillmost::testing::TempDir dir;
  for (const char* version : {"../../evil", "1.2.0/../../x", "v1.2.0", "", "1.2"}) {
    auto kept = keep_update_file(dir.path() / "update", version, view("x"));
    ASSERT_FALSE(kept.has_value()) << version;
    EXPECT_EQ(kept.error().message(), fmt::format("\"{}\" is not a version an update may be kept under", version));
  }
  // Still empty, without even the "update" folder, because the version is checked before anything
  // is created.
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(UpdateKeep, AFolderThatCannotBeMadeIsTheFileSystemsError) {
  quillmost::testing::TempDir dir;
  // A regular file stands where a parent folder is needed, so create_directories fails with "not a
  // directory".
  ASSERT_TRUE(json::write_state_file(dir.path() / "cache", "a file"));
  auto kept = keep_update_file(dir.path() / "cache" / "update", "1.0.0", view("x"));
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message(), std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
}  // namespace quillmost::updater
