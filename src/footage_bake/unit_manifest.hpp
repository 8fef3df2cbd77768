#pragma once
// Units the runner makes itself (the light stage's): each gets a key from
// what it depends on (its kind, the recipe's bytes and the heavy key), a
// manifest units/{key}.json in the store telling the heavy tool what to do,
// and a work unit pointing at that manifest. Same inputs, same key, same
// manifest file.
//
//   UnitContext context{recipe_sha256, heavy_key, heavy_root, paths, store};
//   auto light = make_unit(context, "light", "the package", {}, extra);

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "footage/bake/heavy_plan.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {

struct UnitContext {
  std::string recipe_sha256;  // 64 lower-case hexadecimal digits
  std::string heavy_key;
  std::string heavy_root;  // as text
  const RecipePaths& paths;
  const UnitStore& store;
};

// The key of a unit of `kind` for this recipe and heavy key.
std::string runner_unit_key(const UnitContext& context, std::string_view kind);

// Writes the manifest (the `extra` members, then "version", "kind", "key",
// "what", "recipe", "heavy", "package" and "route" over them, members in
// byte order of their names, two-space indent, no final line end) and gives
// the light-stage unit: no outputs, so it runs at every light stage.
std::expected<footage::WorkUnit, FootageBakeError> make_unit(const UnitContext& context, std::string_view kind,
                                                             std::string_view what, std::vector<std::string> needs,
                                                             nlohmann::json extra);

}  // namespace quillmost::footage_bake
