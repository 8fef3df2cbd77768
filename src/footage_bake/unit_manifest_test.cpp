/*
 * Checks unit making against a real store in a temporary folder: that keys follow their inputs,
 * that the manifest has the exact expected text, and that a failed write comes back as the error.
 */
#include "footage_bake/unit_manifest.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"

namespace quillmost::footage_bake {
namespace {

TEST(UnitManifest, SameInputsSameKeyAndTheWrittenManifest) {
  quillmost::testing::TempDir dir("manifests");
  const UnitStore store(dir / "store");
  const RecipePaths paths{"route/hill.recipe.json", "route", "hill"};
  const UnitContext context{std::string(64, 'a'), "0123456789abcdef01234567", "store/heavy/k", paths, store};

  // The "kind" member clashes on purpose: the written manifest must say "light", not "mine".
  nlohmann::json extra = {{"catalogue", "route/manifest.json"}, {"footage_verified", true}, {"kind", "mine"}};
  auto light = make_unit(context, "light", "the package", {}, extra);
  ASSERT_TRUE(light.has_value()) << light.error().message();
  EXPECT_EQ(light->key.size(), 24u);
  EXPECT_EQ(light->manifest, "units/" + light->key + ".json");
  EXPECT_EQ(light->kind, footage::BakeStage::Light);
  EXPECT_TRUE(light->outputs.empty());
  EXPECT_FALSE(light->progress);

  auto again = make_unit(context, "light", "the package", {}, extra);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, light->key);
  // The stage kind is the only hashed input that differs here, so the new key must come from it.
  auto review = make_unit(context, "review", "the review sheet", {light->key}, nlohmann::json::object());
  ASSERT_TRUE(review);
  EXPECT_NE(review->key, light->key);
  EXPECT_EQ(review->needs, std::vector<std::string>{light->key});

  auto text = read_file_text(dir / "store" / light->manifest);
  ASSERT_TRUE(text);
  // Comparing the whole text also pins the member order, the indent and the missing final line
  // end, which a parsed comparison would let slip.
  EXPECT_EQ(*text, "{\n"
                   "  \"catalogue\": \"route/manifest.json\",\n"
                   "  \"footage_verified\": true,\n"
                   "  \"heavy\": \"store/heavy/k\",\n"
                   "  \"key\": \"" + light->key + "\",\n"
                   "  \"kind\": \"light\",\n"
                   "  \"package\": \"route\",\n"
                   "  \"recipe\": \"route/hill.recipe.json\",\n"
                   "  \"route\": \"hill\",\n"
                   "  \"version\": 1,\n"
                   "  \"what\": \"the package\"\n"
                   "}");

  // Only the recipe digest changes, so this shows that an edited recipe gets a new key.
  const UnitContext changed{std::string(64, 'b'), context.heavy_key, context.heavy_root, paths, store};
  EXPECT_NE(runner_unit_key(changed, "light"), light->key);
}

TEST(UnitManifest, AStoreThatCannotBeWrittenIsTheError) {
  quillmost::testing::TempDir dir("manifests");
  // With a plain file at the store's path, the "units" folder cannot be made below it.
  ASSERT_TRUE(write_json_atomically(dir / "store", "a file where the store should be"));
  const UnitStore store(dir / "store");
  const RecipePaths paths{"hill.recipe.json", ".", "hill"};
  // The last `{}` is a null JSON value, not an object, so this call also takes the path that
  // starts from an empty document.
  auto unit = make_unit({std::string(64, 'a'), "k", "h", paths, store}, "light", "the package", {}, {});
  ASSERT_FALSE(unit.has_value());
  EXPECT_TRUE(unit.error().message().starts_with("making " + (dir / "store" / "units").string() + ": "))
      << unit.error().message();
}

}  // namespace
}  // namespace quillmost::footage_bake
