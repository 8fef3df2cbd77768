/*
 * Runs route_bake_state over a table of facts paired with expected states. The pending, done and
 * failed bake states come from one fixture and share a heavy key, while the changed recipe differs
 * from the first just in what it keeps.
 */
#include "footage_bake/route_bake_state.hpp"

#include <gtest/gtest.h>

#include "footage/testing/bake_fixtures.hpp"
#include "footage/bake/heavy_key.hpp"

namespace quillmost::footage_bake {
namespace {

using footage::BakeStage;
using S = RouteBakeState;
constexpr double now = 1'800'000'000;

TEST(RouteBakeState, TheFirstTestThatAppliesDecides) {
  footage::Recipe recipe;
  recipe.footage.parts = {{"GX01.MP4", std::string(64, 'a')}};
  recipe.keep = {{0, 10}};
  footage::Recipe changed = recipe;
  changed.keep = {{0, 12}};

  footage::BakeState pending = footage::testing::sample_bake_state(now);
  // Set before the copies below are taken, so that done and failed carry the key of the unchanged
  // recipe.
  pending.heavy_key = footage::heavy_key(recipe, pending.settings);
  footage::BakeState done = pending;
  for (BakeStage stage : footage::bake_stages) footage::finish_stage(done, stage, now);
  footage::BakeState failed = pending;
  footage::fail_stage(failed, BakeStage::Fuse, "out of memory", now);
  const std::optional<std::string> same_key = pending.heavy_key;

  struct Case {
    const char* name;
    RouteBakeFacts facts;
    RouteBakeState expected;
  };
  // A fact left out of an initializer keeps its default: runner_alive stays false throughout the
  // table, and footage_present stays true unless a row clears it.
  const std::vector<Case> cases = {
      {"in the catalogue, footage gone, never baked", {.recipe = &recipe, .in_catalogue = true, .footage_present = false},
       {S::InCatalogue{}}},
      {"footage missing, never baked", {.recipe = &recipe, .footage_present = false}, {S::FootageMissing{}}},
      {"never baked", {.recipe = &recipe}, {S::NotBaked{}}},
      {"a pending stage with no runner", {.bake_state = &pending, .now_s = now, .recipe = &changed}, {S::BakeStalled{BakeStage::Plan}}},
      {"failed", {.bake_state = &failed, .now_s = now, .recipe = &recipe}, {S::BakeFailed{BakeStage::Fuse, "out of memory"}}},
      {"failed, recipe changed since", {.bake_state = &failed, .now_s = now, .recipe = &changed}, {S::OutOfDate{}}},
      {"done, package of the same key", {.light_heavy_key = same_key, .bake_state = &done, .now_s = now, .recipe = &recipe},
       {S::Baked{}}},
      {"done, no light report", {.bake_state = &done, .now_s = now, .recipe = &recipe}, {S::OutOfDate{}}},
      {"done, package of another key",
       {.light_heavy_key = "other", .bake_state = &done, .now_s = now, .recipe = &recipe}, {S::OutOfDate{}}},
      {"done, recipe changed since",
       {.light_heavy_key = same_key, .bake_state = &done, .now_s = now, .recipe = &changed}, {S::OutOfDate{}}},
  };
  for (const auto& c : cases) EXPECT_EQ(route_bake_state(c.facts), c.expected) << c.name;

  // The same pending bake and changed recipe gave BakeStalled in the table; a live runner alone
  // turns that into Baking. Just the alternative is checked, since fraction and time left come
  // from bake_state_status.
  const RouteBakeState running = route_bake_state({.bake_state = &pending, .now_s = now, .recipe = &changed, .runner_alive = true});
  EXPECT_TRUE(std::holds_alternative<S::Baking>(running.value));
}

}  // namespace
}  // namespace quillmost::footage_bake
