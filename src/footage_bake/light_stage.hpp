#pragma once
// The bake's last stage and its package. The light stage has the heavy tool
// turn the heavy outputs into the route's light outputs beside the recipe
// (and the review sheet when asked), reads the light report back and keeps
// what it was made from in the bake state. A finished bake is a package:
// the light outputs from the recipe folder plus the HLS video and the
// layers video from the heavy outputs; `copy_package_tree` copies it to
// <destination>/<stem>.

#include <expected>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "footage/bake/bake_state.hpp"
#include "footage/bake/heavy_plan.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"
#include "footage_bake/scheduler.hpp"

namespace quillmost::footage_bake {

// The plan's units of reconstruct to encode, in plan order.
std::vector<footage::WorkUnit> collect_heavy_units(const std::vector<footage::WorkUnit>& plan_units);

// Done, or the bake's status once the stage `light` failed. Never fails
// itself: every failure becomes the light run's `refused` text and the
// stage's reason.
footage::BakeStatus run_light_stage(footage::BakeState& state, const RecipePaths& paths, const BakeConfig& config,
                                    const std::string& heavy_root, const std::vector<std::filesystem::path>& footage,
                                    BakeClock& clock, std::ostream& log);

struct PackageFile {
  std::string name;             // inside the package, "/" between parts
  std::filesystem::path source;
  friend bool operator==(const PackageFile&, const PackageFile&) = default;
};

// The seven light files, the HLS master, every file directly in each rung
// folder of <heavy>/video (rungs and files in path order), then the layers
// video; the first source that is not a regular file fails it.
std::expected<std::vector<PackageFile>, FootageBakeError> package_bake(const RecipePaths& paths,
                                                                       const std::filesystem::path& heavy_root);

// Tries to place a heavy output at the target without copying.
using LinkOperation = std::function<std::expected<void, FootageBakeError>(const std::filesystem::path& source,
                                                                          const std::filesystem::path& target)>;
std::expected<void, FootageBakeError> hard_link(const std::filesystem::path& source,
                                                const std::filesystem::path& target);

// Clears and fills <destination>/<stem>; the package names copied, in order.
// A stem that is not one plain folder name is refused (it would make the
// destination itself, or a folder beside it, the one cleared), and a source
// that is a link leading out of its folder is refused, not followed.
std::expected<std::vector<std::string>, FootageBakeError> copy_package_tree(const RecipePaths& paths,
                                                                            const std::filesystem::path& heavy_root,
                                                                            const std::filesystem::path& destination,
                                                                            const LinkOperation& link);

// The entries of a folder that are regular files (or folders), links
// followed; entries that cannot be read or told are left out. Listing order.
std::expected<std::vector<std::filesystem::path>, FootageBakeError> folder_files(const std::filesystem::path& folder);
std::expected<std::vector<std::filesystem::path>, FootageBakeError> folder_subfolders(
    const std::filesystem::path& folder);

}  // namespace quillmost::footage_bake
