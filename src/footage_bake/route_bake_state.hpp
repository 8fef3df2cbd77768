#pragma once
// Where a local route's bake and package stand, in one word, for the routes
// listing: never baked, baking, stalled, failed, baked, out of date, already
// in the catalogue, or missing its footage. The caller gathers the facts;
// nothing is read from disk here.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "footage/bake/bake_state.hpp"
#include "footage/recipe/recipe.hpp"

namespace quillmost::footage_bake {

struct RouteBakeFacts {
  std::optional<std::string> light_heavy_key;  // the light report's inputs' heavy key
  const footage::BakeState* bake_state = nullptr;
  double now_s = 0;
  const footage::Recipe* recipe = nullptr;  // never null
  bool runner_alive = false;                // the routes listing passes false
  bool in_catalogue = false;
  bool footage_present = true;
};

struct RouteBakeState {
  struct NotBaked {
    friend bool operator==(const NotBaked&, const NotBaked&) = default;
  };
  struct Baking {
    double fraction = 0;
    double time_left_s = 0;
    friend bool operator==(const Baking&, const Baking&) = default;
  };
  struct BakeStalled {
    footage::BakeStage stage = footage::BakeStage::Plan;
    friend bool operator==(const BakeStalled&, const BakeStalled&) = default;
  };
  struct BakeFailed {
    footage::BakeStage stage = footage::BakeStage::Plan;
    std::string reason;
    friend bool operator==(const BakeFailed&, const BakeFailed&) = default;
  };
  struct Baked {
    friend bool operator==(const Baked&, const Baked&) = default;
  };
  struct OutOfDate {
    friend bool operator==(const OutOfDate&, const OutOfDate&) = default;
  };
  struct InCatalogue {
    friend bool operator==(const InCatalogue&, const InCatalogue&) = default;
  };
  struct FootageMissing {
    friend bool operator==(const FootageMissing&, const FootageMissing&) = default;
  };
  // In this order wherever the states are numbered.
  std::variant<NotBaked, Baking, BakeStalled, BakeFailed, Baked, OutOfDate, InCatalogue, FootageMissing> value;
  friend bool operator==(const RouteBakeState&, const RouteBakeState&) = default;
};

// Catalogue first, then footage, then the bake: a running or stalled bake is
// shown as such even when the recipe changed since; a failed or done one
// whose recipe no longer gives its heavy key is out of date; a done one is
// baked only when its package was made from that same key.
RouteBakeState route_bake_state(const RouteBakeFacts& facts);

}  // namespace quillmost::footage_bake
