#pragma once
// A recipe folder: the recipe `<stem>.recipe.json` and the files a bake keeps
// beside it under the same stem, the bake lock, wall-clock seconds, the one
// atomic JSON write of the runner, and the bake's store folder of unit files.
//
// Every file beside a recipe is named from RecipePaths by these helpers
// alone, so the naming rule exists once.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "footage_bake/errors.hpp"

namespace quillmost::footage_bake {

struct RecipePaths {
  std::filesystem::path file;    // the recipe path as given
  std::filesystem::path folder;  // its parent, or "."
  std::string stem;              // the file name without ".recipe.json"
};

// Refuses a path whose file name does not end in ".recipe.json" (exact
// case): "\"{path}\" is not a recipe: a recipe file's name ends in .recipe.json".
std::expected<RecipePaths, FootageBakeError> recipe_paths(const std::filesystem::path& recipe);

std::filesystem::path bake_state_path(const RecipePaths& paths);
std::filesystem::path bake_lock_path(const RecipePaths& paths);
std::filesystem::path review_folder_path(const RecipePaths& paths);
std::filesystem::path light_report_path(const RecipePaths& paths);
std::filesystem::path ride_profile_path(const RecipePaths& paths);
std::filesystem::path hashing_record_path(const RecipePaths& paths);
// The upload state of a route sent to the server.
std::filesystem::path upload_state_path(const RecipePaths& paths);
struct BakedOutputPaths {
  std::filesystem::path camera;
  std::filesystem::path light;
  std::filesystem::path ride;
};
BakedOutputPaths baked_output_paths(const RecipePaths& paths);

// The id of the running process that holds the folder's bake lock; none when
// the lock is missing, unreadable, not a decimal id, or names a process that
// has ended (a runner that was killed does not hold the folder).
std::optional<pid_t> read_bake_lock(const RecipePaths& paths);

// Seconds since 1970-01-01 UTC with the sub-second part; 0 before 1970.
double unix_now_s();

// Writes `bytes` to the target's name with "json.writing" as its extension,
// then renames it over the target (no flush: readers see the old or the new
// document whole). "writing {path}: {error}" / "replacing {path}: {error}".
std::expected<void, FootageBakeError> write_json_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes);

// The whole file as text, or the system's error text.
std::expected<std::string, FootageBakeError> read_file_text(const std::filesystem::path& path);

// A light output's text (camera track, ride profile, light report), or
// "{path}: {error}; the light stage has not made the package yet".
std::expected<std::string, FootageBakeError> read_text_file(const std::filesystem::path& path);

// The bake's store folder, addressed by relative paths written with "/"
// ("units/k.json"). A relative path reaches only inside the store: it must
// be a relative store path of the footage library's shape (no "..", no empty
// name, no "\\", not absolute), else it is refused.
class UnitStore {
 public:
  explicit UnitStore(std::filesystem::path base) : base_(std::move(base)) {}
  virtual ~UnitStore() = default;

  const std::filesystem::path& base() const { return base_; }
  // None for a relative path that would reach outside the store.
  virtual std::optional<std::filesystem::path> path_of(std::string_view relative) const;
  // Anything (file or folder) at that path; false for a refused path.
  virtual bool exists(std::string_view relative) const;
  // Atomic write under "{name}.writing-{pid}", creating missing folders.
  virtual std::expected<void, FootageBakeError> write(std::string_view relative, std::string_view bytes) const;
  // Removes the file; every failure is ignored.
  virtual void remove(std::string_view relative) const;
  // At least one output, and every one exists.
  bool has_outputs(std::span<const std::string> outputs) const;

 private:
  std::filesystem::path base_;
};

}  // namespace quillmost::footage_bake
