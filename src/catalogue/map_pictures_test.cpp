/*
 * Runs the put, get and missing commands against a picture store in a temporary folder, then looks
 * at the disk as well as at the answers. The fixture stands in for the catalogue with a small map
 * from route to world checksum, which a test can edit between calls to act out a rebuilt world.
 * Paths are built by hand here, so a change of folder layout shows up as a failure. The last test
 * needs no disk and covers the request headers alone.
 */
#include "catalogue/map_pictures.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::catalogue {
namespace {

namespace fs = std::filesystem;

// The store's lookup captures `this`, so a Store must stay where it was made: a copy's lookup
// would still read the first one's map. `dir` is declared before `store` because the root path is
// built from it.
struct Store {
  quillmost::testing::TempDir dir;
  std::map<std::string, std::string, std::less<>> checksums{{"harbour_loop", "abc123"}};
  // The map is searched on each call, so a checksum changed in mid-test counts from the next
  // command on.
  MapPictureStore store{dir.path() / "map-pictures", [this](std::string_view route) -> std::optional<std::string> {
                          auto found = checksums.find(route);
                          if (found == checksums.end()) return std::nullopt;
                          return found->second;
                        }};
  // With the defaults this is harbour_loop/abc123-v4/midday under the root.
  fs::path look_folder(std::string_view checksum = "abc123", std::uint32_t version = 4, std::string_view look = "midday") {
    return store.root / "harbour_loop" / (std::string(checksum) + "-v" + std::to_string(version)) / std::string(look);
  }
};

TEST(MapPictures, PutGetAndMissingFileUnderTheWorldChecksum) {
  Store s;
  // The put names the route with a "gpx:" prefix and the get below without it, and both must reach
  // the same folder. A colon is not a plain character, so the prefix has to go before the name is
  // checked.
  ASSERT_TRUE(map_picture_put_for_route(s.store, "gpx:harbour_loop", 4, "midday", 4, -2, "jpeg"));
  EXPECT_EQ(quillmost::testing::read_text(s.look_folder() / "4_-2.jpg"), "jpeg");
  EXPECT_EQ(map_picture_get_for_route(s.store, "harbour_loop", 4, "midday", 4, -2).value(), std::optional<std::string>("jpeg"));
  EXPECT_EQ(map_picture_get_for_route(s.store, "harbour_loop", 4, "midday", 0, 0).value(), std::nullopt);
  // The answer keeps the order and the repeats of the question: both {4, -2} entries drop out as
  // stored, and both {0, 0} entries stay.
  EXPECT_EQ(map_pictures_missing_for_route(s.store, "harbour_loop", 4, "midday", {{4, -2}, {0, 0}, {0, 0}, {4, -2}}).value(),
            (std::vector<Tile>{{0, 0}, {0, 0}}));
  // Nothing but the picture is kept.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(s.store.root)) ++files;
  EXPECT_EQ(files, 4u);  // the route, version and look folders and the picture: no index, no temporary file
}

TEST(MapPictures, AZeroBytePictureIsNeverTakenForOne) {
  Store s;
  fs::create_directories(s.look_folder());
  // Written straight to disk, since a put refuses empty bytes for a route with a world.
  quillmost::testing::write_text(s.look_folder() / "0_0.jpg", "");
  quillmost::testing::write_text(s.look_folder() / "0_0.jpg.7312-0.tmp", "half");
  // A .jpg whose name does not parse as two numbers must not upset the search of the folder.
  quillmost::testing::write_text(s.look_folder() / "x_1.jpg", "not a tile");
  EXPECT_EQ(map_picture_get_for_route(s.store, "harbour_loop", 4, "midday", 0, 0).value(), std::nullopt);
  EXPECT_EQ(map_pictures_missing_for_route(s.store, "harbour_loop", 4, "midday", {{0, 0}}).value(), (std::vector<Tile>{{0, 0}}));
  EXPECT_FALSE(fs::exists(s.look_folder() / "0_0.jpg.7312-0.tmp"));  // a leftover of a stopped store
}

TEST(MapPictures, ANewWorldSweepsThePicturesOfTheOldOne) {
  Store s;
  ASSERT_TRUE(map_picture_put_for_route(s.store, "harbour_loop", 4, "midday", 0, 0, "old"));
  // The route now has another world, so the picture just stored counts as missing although its
  // file is still on disk when the question comes.
  s.checksums["harbour_loop"] = "def456";
  EXPECT_EQ(map_pictures_missing_for_route(s.store, "harbour_loop", 4, "midday", {{0, 0}}).value(), (std::vector<Tile>{{0, 0}}));
  EXPECT_FALSE(fs::exists(s.look_folder("abc123")));
}

TEST(MapPictures, RoutesWithoutAWorldHaveNoPicturesAndNoErrors) {
  Store s;
  EXPECT_TRUE(map_picture_put_for_route(s.store, "filmed", 4, "midday", 0, 0, "jpeg"));
  // Even empty bytes succeed here: the missing world settles the call before the picture is looked
  // at.
  EXPECT_TRUE(map_picture_put_for_route(s.store, "filmed", 4, "midday", 0, 0, ""));
  EXPECT_FALSE(fs::exists(s.store.root));
  EXPECT_EQ(map_picture_get_for_route(s.store, "filmed", 4, "midday", 0, 0).value(), std::nullopt);
  EXPECT_EQ(map_pictures_missing_for_route(s.store, "filmed", 4, "midday", {{1, 2}, {1, 2}}).value(),
            (std::vector<Tile>{{1, 2}, {1, 2}}));
}

TEST(MapPictures, Refusals) {
  Store s;
  // One byte over the 96 that a plain name may have.
  const std::string long_id(97, 'a');
  struct Case {
    std::expected<void, MapPictureError> outcome;
    std::string text;
  };
  // The calls run while this array is built, before the loop checks their results. The fourth row
  // breaks two rules, route id and look, and must name the look, which pins the order of the
  // checks.
  const Case cases[] = {
      {map_picture_put_for_route(s.store, "a/b", 4, "midday", 0, 0, "x"), R"(refused map picture route id "a/b": not a plain name)"},
      {map_picture_put_for_route(s.store, "", 4, "midday", 0, 0, "x"), R"(refused map picture route id "": not a plain name)"},
      {map_picture_put_for_route(s.store, long_id, 4, "midday", 0, 0, "x"), "refused map picture route id \"" + long_id + "\": not a plain name"},
      {map_picture_put_for_route(s.store, "a/b", 4, "golden hour", 0, 0, "x"), R"(refused map picture look "golden hour": not a plain name)"},
      {map_picture_put_for_route(s.store, "harbour_loop", 4, "midday", 0, 0, ""), "refused an empty map picture"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.outcome) << c.text;
    EXPECT_EQ(c.outcome.error().message(), c.text);
  }
  EXPECT_FALSE(fs::exists(s.store.root));  // an empty picture makes no folder
  // The catalogue's checksum becomes a folder name too, so it meets the same rule as a route id.
  // The refusal comes even when no tiles are asked about.
  s.checksums["harbour_loop"] = "../up";
  EXPECT_EQ(map_pictures_missing_for_route(s.store, "harbour_loop", 4, "midday", {}).error().message(),
            R"(refused map picture world checksum "../up": not a plain name)");
  // A store that cannot write says where.
  s.checksums["harbour_loop"] = "abc123";
  fs::create_directories(s.store.root);
  // A plain file with the route's name keeps the folders below it from being made, which forces a
  // write failure.
  quillmost::testing::write_text(s.store.root / "harbour_loop", "a file where a folder goes");
  auto blocked = map_picture_put_for_route(s.store, "harbour_loop", 4, "midday", 0, 0, "x");
  ASSERT_FALSE(blocked);
  // Only the start is compared, because the rest is the system's own error text and differs
  // between platforms.
  EXPECT_TRUE(blocked.error().message().starts_with("could not store map picture " + s.look_folder().string() + ": "))
      << blocked.error().message();
}

TEST(MapPictures, PutHeaders) {
  using Headers = std::map<std::string, std::string, std::less<>>;
  // The header map is taken by value and outlives the call, so the views handed to the reader stay
  // valid while it copies them into its strings.
  auto read = [](Headers h) {
    return read_map_picture_put_headers([&](std::string_view name) -> std::optional<std::string_view> {
      auto found = h.find(name);
      if (found == h.end()) return std::nullopt;
      return found->second;
    });
  };
  const Headers good{{"route-id", "r"}, {"capture-version", "+4"}, {"look", "night"}, {"ix", "-3"}, {"iz", "12"}};
  auto put = read(good);
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->capture_version, 4u);
  EXPECT_EQ(put->ix, -3);
  EXPECT_EQ(put->iz, 12);
  // Changes or, given nullopt, removes one header of the good set. It reads the error without a
  // check, so use it only for changes that must be refused.
  auto with = [&](std::string key, std::optional<std::string> value) {
    Headers h = good;
    if (value) h[key] = *value; else h.erase(key);
    return read(h).error().message();
  };
  // A non-ASCII value counts as an absent header, while an empty one is present and fails as a
  // number. 2147483648 is one past the largest 32-bit signed value, and a minus sign is refused
  // for the unsigned capture version.
  const std::pair<std::string, std::string> cases[] = {
      {with("iz", std::nullopt), "map_picture_put: no iz header"},
      {with("route-id", "caf\xc3\xa9"), "map_picture_put: no route-id header"},
      {with("ix", "1.5"), R"(map_picture_put: ix "1.5" is not a number)"},
      {with("ix", "+"), R"(map_picture_put: ix "+" is not a number)"},
      {with("ix", ""), R"(map_picture_put: ix "" is not a number)"},
      {with("ix", "2147483648"), R"(map_picture_put: ix "2147483648" is not a number)"},
      {with("capture-version", "-4"), R"(map_picture_put: capture-version "-4" is not a number)"},
      {with("iz", " 1"), R"(map_picture_put: iz " 1" is not a number)"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The lowest value has no positive twin in 32 bits, so reading the digits first and negating
  // afterwards would overflow.
  EXPECT_EQ(parse_tile_number("-2147483648"), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace quillmost::catalogue
