/*
 * Checks how footage paths are remembered in route-editor.json and how the default
 * bake-runner.json comes to be. The parser and writer are tested on plain text, without touching
 * the disk. The EditorFiles tests then run the real read, write and rename steps in a temporary
 * data folder, and look at both the returned result and what is left on disk.
 */
#include "route_editor/editor_files.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage_bake/config.hpp"

#include "route_editor/testing/route_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmost::route_editor {
namespace {

namespace fs = std::filesystem;
using quillmost::testing::read_text;
using testing::write_file;

// The address itself is the shell's (asset_scope_test); a footage file
// carries the path as text beside it.
TEST(FootageFile, CarriesThePathAsTextAndItsAssetAddress) {
  // The byte 0xFF is never valid UTF-8, so both members show U+FFFD: as its bytes EF BF BD in the
  // path, percent-encoded in the address. Only the leading slash turns into %2F.
  EXPECT_EQ(footage_file("/x/\xff.mp4"), (FootageFile{"/x/\xef\xbf\xbd.mp4", "/local-file/%2Fx/%EF%BF%BD.mp4"}));
}

TEST(RouteEditorSettings, ReadsLenientlyAndRefusesWhole) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* text;
    // No value means the whole text must be refused; an empty map means it is accepted with
    // nothing remembered.
    std::optional<Map> footage;
  };
  const Case cases[] = {
      {"object", R"({"footage": {"b": "/v/b.mp4", "a": "/v/a.mp4"}})", Map{{"a", "/v/a.mp4"}, {"b", "/v/b.mp4"}}},
      {"array of the map", R"([{"a": "/v/a.mp4"}])", Map{{"a", "/v/a.mp4"}}},
      {"other keys skipped", R"({"x": 1, "footage": {"a": "p"}})", Map{{"a", "p"}}},
      {"no footage", R"({"x": 1})", Map{}},
      {"footage null", R"({"footage": null})", std::nullopt},
      {"footage twice", R"({"footage": {}, "footage": {}})", std::nullopt},
      {"value not text", R"({"footage": {"a": 1}})", std::nullopt},
      {"array of two", R"([{}, {}])", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"a number", "5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = parse_route_editor_settings(c.text);
    ASSERT_EQ(read.has_value(), c.footage.has_value()) << c.name;
    if (read) {
      EXPECT_EQ(read->footage, *c.footage) << c.name;
    }
  }
  EXPECT_EQ(write_route_editor_settings({}), "{\n  \"footage\": {}\n}");
  // Given b before a, the writer still puts a first because std::map sorts its keys; the quote and
  // the backslash each gain an escaping backslash.
  EXPECT_EQ(write_route_editor_settings({{{"b", "/v/\"b\\"}, {"a", "x"}}}),
            "{\n  \"footage\": {\n    \"a\": \"x\",\n    \"b\": \"/v/\\\"b\\\\\"\n  }\n}");
}

// dir_ must stay declared first, as the two paths are initialised from it. Videos go directly into
// dir_, beside the data folder.
class EditorFiles : public ::testing::Test {
 protected:
  quillmost::testing::TempDir dir_{"route-editor-files"};
  fs::path data_ = dir_ / "data";
  fs::path settings_ = data_ / "route-editor.json";
  void SetUp() override { fs::create_directories(data_); }
};

TEST_F(EditorFiles, RememberingCreatesReplacesAndDropsOtherKeys) {
  EXPECT_EQ(read_route_editor_settings(data_), RouteEditorSettings{});
  EXPECT_FALSE(fs::exists(settings_));
  write_file(dir_ / "a.mp4", "a");
  write_file(dir_ / "b.mp4", "b");
  // Seeds a key the settings do not model and an older footage entry: the rewrite keeps k0 but
  // drops extra, because only the parsed footage map is written back.
  write_file(settings_, R"({"extra": true, "footage": {"k0": "/old.mp4"}})");
  auto first = remember_footage_file(data_, "k1", dir_ / "a.mp4");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, footage_file(dir_ / "a.mp4"));
  ASSERT_TRUE(remember_footage_file(data_, "k1", dir_ / "b.mp4"));
  EXPECT_EQ(read_route_editor_settings(data_).footage,
            (std::map<std::string, std::string>{{"k0", "/old.mp4"}, {"k1", (dir_ / "b.mp4").string()}}));
  EXPECT_EQ(read_text(settings_).find("extra"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ / "route-editor.json.saving"));
}

TEST_F(EditorFiles, AFolderIsNotAFileAndNothingIsWritten) {
  write_file(settings_, R"({"footage": {"k": "v"}})");
  auto refused = remember_footage_file(data_, "k", dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "\"" + dir_.path().string() + "\" is not a file");
  // The file check comes before the read and rewrite, so the one-line text survives byte for byte;
  // a rewrite would have indented it.
  EXPECT_EQ(read_text(settings_), R"({"footage": {"k": "v"}})");
}

TEST_F(EditorFiles, RememberingAtTheSameMomentLosesNothing) {
  constexpr int videos = 16;
  std::vector<std::thread> threads;
  for (int i = 0; i < videos; ++i) {
    write_file(dir_ / (std::to_string(i) + ".mp4"), "v");
    // i is copied because the loop goes on changing it. Without the lock, two threads could read
    // the same map and the later rename would drop the other's key, leaving fewer than 16.
    threads.emplace_back([&, i] {
      EXPECT_TRUE(remember_footage_file(data_, "key" + std::to_string(i), dir_ / (std::to_string(i) + ".mp4")));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_route_editor_settings(data_).footage.size(), static_cast<std::size_t>(videos));
}

TEST_F(EditorFiles, AFailedRenameLeavesTheTargetAndRemovesTheTemporaryFile) {
  // A folder is not a regular file, so the configuration is not taken as present; the temporary
  // file gets written and only the rename fails.
  fs::create_directories(data_ / "bake-runner.json" / "inside");  // a folder in the way
  auto written = ensure_bake_runner_config(data_);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("replacing " + (data_ / "bake-runner.json").string() + ": "))
      << written.error().message();
  EXPECT_FALSE(fs::exists(data_ / "bake-runner.json.saving"));
  EXPECT_TRUE(fs::is_directory(data_ / "bake-runner.json"));

  // With the parent folder missing the first step fails, so the message names the temporary file
  // and not the target.
  auto unwritable = write_editor_file(dir_ / "missing" / "x.json", "{}");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().message().starts_with("writing " + (dir_ / "missing" / "x.json.saving").string() +
                                                       ": "));
}

// Another local process plants links in the data folder: at the temporary
// name (a write would go through it) and at route-editor.json itself (a read
// would follow it), both to a file outside. Neither reaches the file.
TEST_F(EditorFiles, PlantedLinksAreNeitherWrittenThroughNorRead) {
  const fs::path outside = dir_ / "outside.json";
  const std::string precious = R"({"footage": {"k": "/elsewhere.mp4"}})";
  write_file(outside, precious);
  write_file(dir_ / "a.mp4", "a");

  fs::create_symlink(outside, settings_);
  EXPECT_EQ(read_route_editor_settings(data_), RouteEditorSettings{}) << "the link was followed";
  fs::remove(settings_);

  fs::create_symlink(outside, data_ / "route-editor.json.saving");
  ASSERT_TRUE(remember_footage_file(data_, "k1", dir_ / "a.mp4"));
  EXPECT_EQ(read_text(outside), precious);
  // The rename moves the name itself, so a link kept at the temporary name would have ended up
  // here.
  EXPECT_FALSE(fs::is_symlink(settings_));
  EXPECT_EQ(read_route_editor_settings(data_).footage,
            (std::map<std::string, std::string>{{"k1", (dir_ / "a.mp4").string()}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "route-editor.json.saving")));
}

TEST_F(EditorFiles, TheBakeRunnerConfigurationIsWrittenOnceWithTheDefaults) {
  const fs::path fresh = dir_ / "fresh" / "data";
  auto path = ensure_bake_runner_config(fresh);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, fresh / "bake-runner.json");
  auto config = footage_bake::read_bake_config(*path);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->out, fresh / "footage-bake");
  EXPECT_FALSE(fs::exists(fresh / "footage-bake"));
  EXPECT_FALSE(read_text(*path).ends_with("\n"));

  // Unparsable text shows that the second call goes by the file's presence alone.
  write_file(*path, "not a configuration");
  ASSERT_TRUE(ensure_bake_runner_config(fresh));
  EXPECT_EQ(read_text(*path), "not a configuration");
}

}  // namespace
}  // namespace quillmost::route_editor
