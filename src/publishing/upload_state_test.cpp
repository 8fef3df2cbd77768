/*
 * Checks the upload state file from end to end: where it lies, what the parser accepts, the exact
 * text written, how it is replaced on disk, and the progress figures derived from it. The file
 * tests work in a temporary directory of their own and compare bytes or read the state back, so a
 * change to the layout or the replacement steps shows up here.
 */
#include "publishing/upload_state.hpp"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::publishing {
namespace {

namespace fs = std::filesystem;

TEST(UploadState, LiesBesideTheRecipeUnderItsStem) {
  EXPECT_EQ(upload_state_file("/r/gx-2026/gx-2026.recipe.json"), fs::path("/r/gx-2026/gx-2026.upload.json"));
  // Capitals are not the suffix: the whole name stays.
  EXPECT_EQ(upload_state_file("/r/a/A.RECIPE.JSON"), fs::path("/r/a/A.RECIPE.JSON.upload.json"));
}

// Holds an unknown member, and a done list that is out of order, repeats 5 and names a piece
// beyond the part's three.
constexpr std::string_view good = R"({"route_id":"r1","piece_bytes":10,"extra":1,
  "parts":[{"part":1,"path":"/v/a.mp4","bytes":25,"pieces":3,"done":[5,2,5],"uploaded":false}]})";

// The unknown member is ignored and [5,2,5] becomes {2, 5}. Piece 5 survives although the part has
// only 3 pieces: parsing does not check the range, and it is the measuring that leaves such a
// piece out.
TEST(UploadState, ReadsStrictlyAndKeepsDoneAsASet) {
  auto state = parse_upload_state(good);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->route_id, "r1");
  EXPECT_EQ(state->parts.at(0).done, (std::set<std::uint32_t>{2, 5}));
  EXPECT_NE(upload_state_text(*state).find("\"done\": [\n        2,\n        5\n      ]"), std::string::npos);
}

TEST(UploadState, RefusesWhatItCannotTrust) {
  // Each text breaks one rule, in order: "done" missing, a fractional size, a key given twice, a
  // part number one above the largest 32-bit value, a negative size, text after the document, and
  // an array where the object belongs.
  const std::string_view cases[] = {
      R"({"route_id":"r","piece_bytes":10,"parts":[{"part":1,"path":"p","bytes":1,"pieces":1,"uploaded":false}]})",
      R"({"route_id":"r","piece_bytes":10.5,"parts":[]})",
      R"({"route_id":"r","route_id":"s","piece_bytes":10,"parts":[]})",
      R"({"route_id":"r","piece_bytes":10,"parts":[{"part":4294967296,"path":"p","bytes":1,"pieces":1,"done":[],"uploaded":false}]})",
      R"({"route_id":"r","piece_bytes":-1,"parts":[]})",
      R"({"route_id":"r","piece_bytes":10,"parts":[]} x)",
      R"([])",
  };
  for (const auto text : cases) EXPECT_FALSE(parse_upload_state(text)) << text;
}

TEST(UploadState, WritesItsLayoutAndReadsItBack) {
  quillmost::testing::TempDir dir;
  // One part has a confirmed piece and the other is uploaded with none listed, so the expected
  // text covers both a filled array and the empty "[]".
  const UploadState state{"r1", 10, {PartState{1, "/v/a.mp4", 25, 3, {1}, false}, PartState{2, "/v/b.mp4", 4, 1, {}, true}}};
  const fs::path file = dir.path() / "a.upload.json";
  ASSERT_TRUE(write_upload_state(file, state));
  EXPECT_EQ(quillmost::testing::read_text(file),
            "{\n  \"route_id\": \"r1\",\n  \"piece_bytes\": 10,\n  \"parts\": [\n    {\n      \"part\": 1,\n"
            "      \"path\": \"/v/a.mp4\",\n      \"bytes\": 25,\n      \"pieces\": 3,\n      \"done\": [\n        1\n"
            "      ],\n      \"uploaded\": false\n    },\n    {\n      \"part\": 2,\n      \"path\": \"/v/b.mp4\",\n"
            "      \"bytes\": 4,\n      \"pieces\": 1,\n      \"done\": [],\n      \"uploaded\": true\n    }\n  ]\n}");
  EXPECT_EQ(read_upload_state(file), state);
  // A missing file reads as no state, which is what makes upload_footage create a new route.
  EXPECT_FALSE(read_upload_state(dir.path() / "missing.upload.json"));
}

// A link planted at the temporary name beside the upload's state goes
// unwritten through, and a link or a FIFO at the state's own name is no
// state (never followed, never waited on).
TEST(UploadState, PlantedLinksAndFifosAreNeitherWrittenThroughNorRead) {
  quillmost::testing::TempDir dir;
  const fs::path outside = dir.path() / "outside.json";
  const UploadState kept{"elsewhere", 1, {}};
  quillmost::testing::write_text(outside, upload_state_text(kept));
  const fs::path file = dir.path() / "a.upload.json";
  fs::create_symlink(outside, dir.path() / "a.upload.json.saving");
  ASSERT_TRUE(write_upload_state(file, UploadState{"r", 1, {}}));
  EXPECT_EQ(quillmost::testing::read_text(outside), upload_state_text(kept));
  // The rename must leave a regular file at the state's name; had the planted link itself been
  // moved there, this would be a symlink.
  EXPECT_FALSE(fs::is_symlink(file));

  const fs::path linked = dir.path() / "b.upload.json";
  fs::create_symlink(outside, linked);
  EXPECT_FALSE(read_upload_state(linked)) << "the link was followed";
  const fs::path fifo = dir.path() / "c.upload.json";
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_upload_state(fifo));
}

TEST(UploadState, AFailedRenameKeepsTheOldStateAndSaysWhy) {
  quillmost::testing::TempDir dir;
  const fs::path file = dir.path() / "a.upload.json";
  fs::create_directory(file);  // a folder in the state file's place cannot be replaced
  auto written = write_upload_state(file, UploadState{"r", 1, {}});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("keeping the upload's progress: ")) << written.error().message();
  // The temporary file must be gone after the failed rename too, not only after a successful one.
  EXPECT_FALSE(fs::exists(dir.path() / "a.upload.json.saving"));
}

TEST(UploadState, ProgressCountsConfirmedPiecesAndWholeParts) {
  struct Case {
    const char* what;
    UploadState state;
    FootageProgress expected;
  };
  // With pieces of 10 bytes and a file of 25, pieces 1 and 3 count 10 + 5 = 15. Piece 4 would
  // start at byte 30, past the end, and counts nothing. In the last case piece 2 of the first part
  // gives 10 and the uploaded second part its whole 7, so 17 of 27.
  const Case cases[] = {
      {"the last piece counts the remainder", {"r", 10, {PartState{1, "a", 25, 3, {1, 3}, false}}}, {15, 25, false}},
      {"an uploaded part counts whole", {"r", 10, {PartState{1, "a", 25, 3, {}, true}}}, {25, 25, true}},
      {"no parts is uploaded", {"r", 10, {}}, {0, 0, true}},
      {"a piece past the file counts nothing", {"r", 10, {PartState{1, "a", 25, 3, {4}, false}}}, {0, 25, false}},
      {"parts add up", {"r", 10, {PartState{1, "a", 20, 2, {2}, false}, PartState{2, "b", 7, 1, {}, true}}}, {17, 27, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(measure_upload_progress(c.state), c.expected) << c.what;
}

TEST(UploadState, TheRouteIdOfARecipeComesFromItsStateFile) {
  quillmost::testing::TempDir dir;
  const fs::path recipe = dir.path() / "a.recipe.json";
  // Before the state file exists there is no id, and that is not an error.
  EXPECT_FALSE(upload_progress_of_route(recipe));
  quillmost::testing::write_text(dir.path() / "a.upload.json", "{\"route_id\":\"r9\",\"piece_bytes\":1,\"parts\":[]}");
  EXPECT_EQ(upload_progress_of_route(recipe), "r9");
}

}  // namespace
}  // namespace quillmost::publishing
