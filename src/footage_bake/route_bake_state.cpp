/*
 * Reduces the gathered facts to one state through a chain of early returns, so a test can rely on
 * the earlier ones having failed. The bake state is read only after its null test; the recipe must
 * be non-null even for a route already in the catalogue.
 */
#include "footage_bake/route_bake_state.hpp"

#include "common/errors.hpp"
#include "footage/bake/heavy_key.hpp"

namespace quillmost::footage_bake {

RouteBakeState route_bake_state(const RouteBakeFacts& facts) {
  QUILLMOST_INVARIANT(facts.recipe != nullptr, "the route listing passes the route's recipe");
  if (facts.in_catalogue) return {RouteBakeState::InCatalogue{}};
  if (!facts.footage_present) return {RouteBakeState::FootageMissing{}};
  if (facts.bake_state == nullptr) return {RouteBakeState::NotBaked{}};
  const footage::BakeState& state = *facts.bake_state;
  // Keyed with the settings the bake itself stored, so that differing keys point to the recipe.
  const bool recipe_changed = footage::heavy_key(*facts.recipe, state.settings) != state.heavy_key;
  const footage::BakeStatus status = footage::bake_state_status(state, facts.runner_alive, facts.now_s);
  using S = footage::BakeStatus;
  if (const auto* running = std::get_if<S::Running>(&status.value)) {
    return {RouteBakeState::Baking{running->fraction, running->time_left_s}};
  }
  if (const auto* stalled = std::get_if<S::Stalled>(&status.value)) return {RouteBakeState::BakeStalled{stalled->stage}};
  if (recipe_changed) return {RouteBakeState::OutOfDate{}};
  if (const auto* failed = std::get_if<S::Failed>(&status.value)) {
    return {RouteBakeState::BakeFailed{failed->stage, failed->reason}};
  }
  // An empty optional equals no string, so a finished bake without a light report ends as out of
  // date.
  if (facts.light_heavy_key == state.heavy_key) return {RouteBakeState::Baked{}};
  return {RouteBakeState::OutOfDate{}};
}

}  // namespace quillmost::footage_bake
