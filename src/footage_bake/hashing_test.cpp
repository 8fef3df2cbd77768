/*
 * Covers the hashing record as text, as a file beside the recipe, and the hashing of real files in
 * a temporary folder. The record tests pin the exact bytes written and what counts as no record;
 * the hashing tests pin the order of digests, the progress figures and the error messages.
 */
#include "footage_bake/hashing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/digest.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::footage_bake {
namespace {

TEST(HashingRecord, ReadsTheListAndTakesAnythingElseAsNoRecord) {
  EXPECT_EQ(parse_hashing_record(R"({"parts": ["/a/GX010042.MP4", "b"], "other": 1} )"),
            (HashingRecord{{"/a/GX010042.MP4", "b"}}));
  EXPECT_EQ(parse_hashing_record(R"({"parts": []})"), HashingRecord{});
  // Valid JSON is not enough: the member must be present and a list of strings, and a second value
  // after the first is refused.
  for (const char* bad : {"{}", R"({"parts": [1]})", R"({"parts": null})", R"({"parts": []} x)",
                          R"({"parts": []} {})", "", "[", R"({"parts": "a"})"}) {
    EXPECT_FALSE(parse_hashing_record(bad)) << bad;
  }
}

TEST(HashingRecord, WrittenPrettyWithoutAFinalLineEnd) {
  EXPECT_EQ(hashing_record_json({{"C:\\v\\GX010042.MP4", "/b \"x\""}}),
            "{\n  \"parts\": [\n    \"C:\\\\v\\\\GX010042.MP4\",\n    \"/b \\\"x\\\"\"\n  ]\n}");
  EXPECT_EQ(hashing_record_json({}), "{\n  \"parts\": []\n}");
  // One bad path refuses the whole record, even though the first path is fine.
  EXPECT_EQ(hashing_record_json({{"ok", "bad\xff"}}), bake_failure("path contains invalid UTF-8 characters"));
  const HashingRecord record{{"/a", "é"}};
  EXPECT_EQ(parse_hashing_record(*hashing_record_json(record)), record);
}

TEST(HashingRecord, BesideTheRecipeOrAbsent) {
  testing::TempDir dir;
  auto paths = recipe_paths(dir / "r.recipe.json");
  ASSERT_TRUE(paths);
  EXPECT_FALSE(read_hashing_record(*paths));
  std::ofstream(dir / "r.hashing.json") << R"({"parts": ["x"]})";
  EXPECT_EQ(read_hashing_record(*paths), HashingRecord{{"x"}});
  // Opening the stream truncates the file, so the earlier record is gone and only an object
  // without `parts` is left.
  std::ofstream(dir / "r.hashing.json") << "{}";
  EXPECT_FALSE(read_hashing_record(*paths));
}

TEST(HashPartFiles, DigestsInOrderWithProgressOverAllFiles) {
  testing::TempDir dir;
  // Ten bytes more than the buffer, so this file takes at least two reads.
  const std::string big(hash_buffer_bytes + 10, 'x');
  std::ofstream(dir / "a", std::ios::binary) << big;
  std::ofstream(dir / "b", std::ios::binary) << "";
  std::ofstream(dir / "c", std::ios::binary) << "abc";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  auto digests = hash_part_files({dir / "a", dir / "b", dir / "c"},
                                 [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); });
  ASSERT_TRUE(digests) << digests.error().message();
  EXPECT_EQ(*digests, (std::vector<std::string>{digest::sha256_hex(big), digest::sha256_hex(""),
                                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));
  // 4194304 + 10 bytes of "a", none of "b" and 3 of "c" make 4194317.
  const std::uint64_t total = big.size() + 3;
  // At least two calls come from "a" and one from "c"; the empty "b" adds none. More are allowed,
  // since a read may return less than was asked for.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), std::make_pair(std::uint64_t{hash_buffer_bytes}, total));
  EXPECT_EQ(seen.back(), std::make_pair(total, total));

  // An empty progress function is accepted, and the digest of "c", already computed, is not
  // returned once "gone" fails.
  auto missing = hash_part_files({dir / "c", dir / "gone"}, nullptr);
  EXPECT_EQ(missing, bake_failure("opening " + (dir / "gone").string() + ": No such file or directory"));
  // Only regular files, told without waiting: a named pipe in a part's
  // place is refused at once.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A folder can be opened for reading, so it is the check of the file's kind that refuses it, as
  // it does the pipe.
  for (const auto& odd : {dir.path(), dir / "pipe"}) {
    EXPECT_EQ(hash_part_files({odd}, nullptr), bake_failure("opening " + odd.string() + ": it is not a regular file"));
  }
}

}  // namespace
}  // namespace quillmost::footage_bake
