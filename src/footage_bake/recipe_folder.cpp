/*
 * Turns a recipe's path into the names of the files beside it, and does the reading and writing of
 * those files and of the store's unit files. `recipe_paths` checks the name once and splits it
 * into folder and stem; the path helpers then append a fixed suffix to that stem. Both kinds of
 * write go through `write_then_rename`, which fills a temporary file in the target's own folder
 * and renames it over the target. `UnitStore` passes every relative path through `path_of` before
 * touching the disk, so a refused path reads as absent, fails a write and makes a removal do
 * nothing.
 */
#include "footage_bake/recipe_folder.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>

#include "common/bytes.hpp"
#include "common/process.hpp"
#include "common/state_file.hpp"
#include "footage/camera/names.hpp"
#include "footage/report/package_status.hpp"

namespace quillmost::footage_bake {
namespace {

// Matched byte for byte, so `ride.Recipe.json` does not count.
constexpr std::string_view recipe_suffix = ".recipe.json";

// Appends to the stem as text instead of replacing an extension, so a stem with a dot stays whole:
// `a.b` gives `a.b.bake.json`.
std::filesystem::path beside(const RecipePaths& paths, std::string_view suffix) {
  return paths.folder / (paths.stem + std::string(suffix));
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The target's name with its last extension replaced by `extension`.
std::filesystem::path with_extension(const std::filesystem::path& target, std::string_view extension) {
  // `ride.bake.json` with `json.writing` becomes `ride.bake.json.writing`, and `k.json` with
  // `writing-42` becomes `k.writing-42`. A name without a dot gets one added. Keeping the parent
  // folder keeps the later rename within one folder.
  std::string name = target.filename().string();
  auto dot = name.rfind('.');
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + std::string(extension);
  return target.parent_path() / name;
}

std::expected<void, FootageBakeError> write_then_rename(const std::filesystem::path& temporary,
                                                        const std::filesystem::path& target, std::string_view bytes) {
  // The temporary file is created new, never through a link planted at its
  // name beside the recipe.
  auto replaced = json::replace_file_in_steps(target, bytes, temporary, json::Sync::No);
  if (!replaced) {
    // Names the file the failed step was working on: the temporary one while writing, the target
    // once the rename was due.
    const bool writing = replaced.error().step == json::ReplaceStep::Write;
    return bake_failure((writing ? "writing " + temporary.string() : "replacing " + target.string()) + ": " +
                        replaced.error().error.message());
  }
  return {};
}

}  // namespace

// A path ending in `/` has an empty file name and is refused. A file named just `.recipe.json`
// passes with an empty stem, so callers that build a folder from the stem must check for that
// themselves.
std::expected<RecipePaths, FootageBakeError> recipe_paths(const std::filesystem::path& recipe) {
  const std::string name = bytes::utf8_lossy(recipe.filename().string());
  if (name.size() < recipe_suffix.size() || !name.ends_with(recipe_suffix)) {
    return bake_failure("\"" + recipe.string() + "\" is not a recipe: a recipe file's name ends in .recipe.json");
  }
  RecipePaths paths;
  paths.file = recipe;
  // A bare file name has an empty parent; "." keeps the folder usable as a path to list or join.
  paths.folder = recipe.parent_path().empty() ? std::filesystem::path(".") : recipe.parent_path();
  paths.stem = name.substr(0, name.size() - recipe_suffix.size());
  return paths;
}

std::filesystem::path bake_state_path(const RecipePaths& paths) { return beside(paths, ".bake.json"); }
std::filesystem::path bake_lock_path(const RecipePaths& paths) { return beside(paths, ".bake.lock"); }
std::filesystem::path review_folder_path(const RecipePaths& paths) { return beside(paths, ".review"); }
std::filesystem::path light_report_path(const RecipePaths& paths) { return beside(paths, ".light.json"); }
std::filesystem::path ride_profile_path(const RecipePaths& paths) { return beside(paths, ".ride.json"); }
std::filesystem::path hashing_record_path(const RecipePaths& paths) { return beside(paths, ".hashing.json"); }
std::filesystem::path upload_state_path(const RecipePaths& paths) { return beside(paths, ".upload.json"); }
// Filled by position, so the order here must follow the fields of `BakedOutputPaths`: camera,
// light, ride.
BakedOutputPaths baked_output_paths(const RecipePaths& paths) {
  return {beside(paths, ".camera.json"), light_report_path(paths), ride_profile_path(paths)};
}

std::expected<std::string, FootageBakeError> read_file_text(const std::filesystem::path& path) {
  // Only a regular file: a FIFO planted at a recipe's name would hold the
  // reader for ever, a device such as /dev/zero would never end.
  auto text = json::read_whole_file(path);
  if (!text) return bake_failure(errno_text(text.error()));
  return std::move(*text);
}

// Reads just as `read_file_text` does, but its error names the file and is worded for a package
// that may not be made yet.
std::expected<std::string, FootageBakeError> read_text_file(const std::filesystem::path& path) {
  auto text = json::read_whole_file(path);
  if (!text) return bake_failure(footage::package_file_unreadable(path, text.error()));
  return std::move(*text);
}

// Parses strictly, so a damaged lock counts as no lock. " 4321\n" is trimmed to "4321" and gives
// 4321 if that process is running.
std::optional<pid_t> read_bake_lock(const RecipePaths& paths) {
  auto text = read_file_text(bake_lock_path(paths));
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  constexpr std::string_view space = " \t\r\n\v\f";
  // For text that is all white space the search returns npos, and the minimum turns that into
  // removing everything; the empty view is refused below.
  digits.remove_prefix(std::min(digits.size(), digits.find_first_not_of(space)));
  if (auto last = digits.find_last_not_of(space); last != std::string_view::npos) digits = digits.substr(0, last + 1);
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // `from_chars` takes no sign for an unsigned number and reports overflow, so "+5", "-1" and
  // "99999999999" fail here. The test on `end` refuses digits followed by other text, such as
  // "12x".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Ids above the largest pid_t, or 0 (which kill(2) reads as our own
  // process group), name no process.
  if (id == 0 || id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  const auto pid = static_cast<pid_t>(id);
  if (!process::is_alive(pid)) return std::nullopt;
  return pid;
}

// Whole seconds and the remainder are converted apart: 1,500,000,000 ns gives 1 + 0.5 = 1.5.
double unix_now_s() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

std::expected<void, FootageBakeError> write_json_atomically(const std::filesystem::path& target,
                                                            std::string_view bytes) {
  return write_then_rename(with_extension(target, "json.writing"), target, bytes);
}

std::optional<std::filesystem::path> UnitStore::path_of(std::string_view relative) const {
  // The footage library's shape, and no "." name either: a path always
  // names something below the store, never a folder of it by another name.
  if (!footage::is_relative_store_path(relative)) return std::nullopt;
  // Catches "." alone, at the start, at the end and in the middle. Names that merely begin with a
  // dot, as in `units/.k`, are not matched here.
  if (relative == "." || relative.starts_with("./") || relative.ends_with("/.") ||
      relative.find("/./") != std::string_view::npos) {
    return std::nullopt;
  }
  // Going through u8string has the bytes read as UTF-8 whatever the platform's narrow encoding is.
  return base_ / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
}

bool UnitStore::exists(std::string_view relative) const {
  auto path = path_of(relative);
  if (!path) return false;
  std::error_code ec;
  // The error-code overload keeps a failed lookup from throwing; such a failure counts as not
  // there.
  return std::filesystem::exists(*path, ec) && !ec;
}

std::expected<void, FootageBakeError> UnitStore::write(std::string_view relative, std::string_view bytes) const {
  auto target = path_of(relative);
  if (!target) return bake_failure("\"" + std::string(relative) + "\" is not a path inside the store");
  if (auto parent = target->parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return bake_failure("making " + parent.string() + ": " + ec.message());
  }
  // The process id in the name keeps two processes writing the same unit from sharing a temporary
  // file.
  return write_then_rename(with_extension(*target, "writing-" + std::to_string(::getpid())), *target, bytes);
}

void UnitStore::remove(std::string_view relative) const {
  if (auto path = path_of(relative)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

bool UnitStore::has_outputs(std::span<const std::string> outputs) const {
  // Without this an empty list would pass the loop, and a unit that names no outputs would look
  // finished.
  if (outputs.empty()) return false;
  for (const auto& o : outputs) {
    if (!exists(o)) return false;
  }
  return true;
}

}  // namespace quillmost::footage_bake
