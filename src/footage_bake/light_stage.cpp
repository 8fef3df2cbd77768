/*
 * Runs the last, light part of a bake and gathers its results into a package. `run_light_stage`
 * makes the light unit and, if configured, a review unit, schedules them, then reads the light
 * report and records the run in the bake state. Packaging is separate: `package_bake` lists the
 * files and proves they exist, and `copy_package_tree` checks the target folder, clears it, and
 * links or copies the files in. That order matters, because clearing deletes whatever stood there
 * before.
 */
#include "footage_bake/light_stage.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "footage/report/light_report.hpp"
#include "footage/camera/names.hpp"
#include "footage_bake/bake.hpp"
#include "footage_bake/executor.hpp"
#include "footage_bake/unit_manifest.hpp"

namespace quillmost::footage_bake {

namespace fs = std::filesystem;
using footage::BakeStage;

// Keeps the plan's order and leaves out the plan units and the light units; the latter are made
// afresh by `run_light_stage`.
std::vector<footage::WorkUnit> collect_heavy_units(const std::vector<footage::WorkUnit>& plan_units) {
  std::vector<footage::WorkUnit> out;
  for (const auto& unit : plan_units) {
    if (unit.kind != BakeStage::Plan && unit.kind != BakeStage::Light) out.push_back(unit);
  }
  return out;
}

namespace {

// The common way out of the light stage on an error. The reason is copied into the light run and
// written beside the recipe before it is moved into `fail_stage`, so the two steps cannot be
// swapped as they stand.
footage::BakeStatus light_failed(footage::BakeState& state, const fs::path& file, std::string reason, BakeClock& clock,
                                 std::ostream& log) {
  state.light = footage::LightRun{.finished_at_s = clock.now_s(), .refused = reason};
  write_bake_state_beside(state, file, log);
  return fail_stage(state, file, BakeStage::Light, std::move(reason), clock.now_s(), log);
}

}  // namespace

footage::BakeStatus run_light_stage(footage::BakeState& state, const RecipePaths& paths, const BakeConfig& config,
                                    const std::string& heavy_root, const std::vector<fs::path>& footage,
                                    BakeClock& clock, std::ostream& log) {
  const fs::path state_file = bake_state_path(paths);
  // The footage paths and the digests are parallel lists: both must be in the same part order.
  auto executors = build_executors({config, config.out, footage, state.footage_sha256s});
  const std::string heavy_key = state.heavy_key;
  // The recipe is read as raw bytes because its digest goes into the context the units are made
  // from; a change of white space alone gives another digest.
  auto recipe = read_file_text(paths.file);
  if (!recipe)
    return light_failed(state, state_file, "reading " + paths.file.string() + ": " + recipe.error().message(), clock,
                        log);
  const UnitStore store(config.out);
  const UnitContext context{digest::sha256_hex(*recipe), heavy_key, heavy_root, paths, store};

  nlohmann::json extra = nlohmann::json::object();
  // Invalid UTF-8 is replaced here because nlohmann's `dump` throws on it by default.
  extra["catalogue"] = bytes::utf8_lossy((paths.folder / "manifest.json").string());
  extra["footage_verified"] = true;
  std::vector<footage::WorkUnit> units;
  auto light = make_unit(context, "light", "the package", {}, std::move(extra));
  if (!light) return light_failed(state, state_file, light.error().message(), clock, log);
  units.push_back(std::move(*light));
  if (config.review) {
    // The review unit is given the light unit's key, so the light unit has to be made and stored
    // first.
    auto review = make_unit(context, "review", "the review sheet", {units.front().key}, nlohmann::json::object());
    if (!review) return light_failed(state, state_file, review.error().message(), clock, log);
    units.push_back(std::move(*review));
  }

  // Plain pointers without ownership: `executors` must stay alive and unchanged until the
  // scheduling has returned.
  std::vector<Executor*> pointers;
  for (auto& e : executors) pointers.push_back(e.get());
  static constexpr std::array<BakeStage, 1> stages = {BakeStage::Light};
  BakeStateBook book(state, state_file, store);
  auto scheduled = schedule_units(book, {stages, units, pointers, &store, config.retries}, clock, log);
  if (!scheduled) return light_failed(state, state_file, std::move(scheduled.error().message), clock, log);

  // A successful schedule is not yet a finished stage: the report must also be there and be
  // readable, or the stage is recorded as failed.
  auto report = read_text_file(light_report_path(paths));
  if (!report) return light_failed(state, state_file, report.error().message(), clock, log);
  auto light_report = footage::read_light_report(*report);
  if (!light_report) {
    return light_failed(state, state_file, "the light report: " + light_report.error().message(), clock, log);
  }
  // Replaces the whole light run, so a refusal left by an earlier attempt does not survive a
  // success.
  state.light = footage::LightRun{.finished_at_s = clock.now_s(), .inputs = std::move(light_report->inputs)};
  write_bake_state_beside(state, state_file, log);
  return {footage::BakeStatus::Done{}};
}

// ---------------------------------------------------------------------------
// The package

namespace {

// Component by component, as paths compare.
void sort_paths(std::vector<fs::path>& paths) { std::sort(paths.begin(), paths.end()); }

// Lists direct children only, in whatever order the system gives them, so callers that need a
// fixed order sort the result. The kind is asked through links: a link to a folder counts as a
// folder. An entry whose kind cannot be told is left out.
std::expected<std::vector<fs::path>, FootageBakeError> folder_entries(const fs::path& folder, bool folders) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return bake_failure(ec.message());
  std::vector<fs::path> out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    const bool wanted = folders ? it->is_directory(kind_ec) : it->is_regular_file(kind_ec);
    if (!kind_ec && wanted) out.push_back(it->path());
  }
  return out;
}

// Follows links, so a link to a regular file passes; a missing file or an error is simply false.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

// Whether `path`, with every link resolved, lies under `root` (whole components).
bool resolves_under(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // The weak form also accepts a path whose last parts do not exist yet.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  // Comparing components rather than text keeps "/a/bc" from counting as inside "/a/b".
  auto [b, p] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return b == base.end() || (b->empty() && std::next(b) == base.end());
}

// The same test on the spelling alone, without touching the disk: links are not followed, and a
// relative path is not found under an absolute root. A path lies under itself. A root written
// "/out/heavy/" ends in an empty component, which the last condition allows, so "/out/heavy/video"
// still counts as inside.
bool lies_under(const fs::path& path, const fs::path& root) {
  const fs::path a = path.lexically_normal();
  const fs::path b = root.lexically_normal();
  auto [rb, pa] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return rb == b.end() || (rb->empty() && std::next(rb) == b.end());
}

// Clearing the package folder must never reach the bake being packaged: a
// package folder that, links resolved, is, holds or lies inside the recipe
// folder or the heavy outputs' folder is refused before anything goes (a
// route folder is named after its recipe, so `--package-to` the routes
// folder would otherwise name the route itself).
std::expected<void, FootageBakeError> check_package_folder(const fs::path& target_root, const RecipePaths& paths,
                                                           const fs::path& heavy_root) {
  std::error_code ec;
  // Both the folder itself and its parent with links resolved: a link at the
  // root is only unlinked, but refusing it costs nothing.
  std::vector<fs::path> targets{fs::absolute(target_root, ec).lexically_normal()};
  // Adds two more spellings of the target: resolved in full, and with only its parent resolved and
  // its own name kept. They differ when the target itself is a link.
  for (const fs::path& p : {target_root, target_root.parent_path()}) {
    std::error_code resolve_ec;
    // A target of one component has an empty parent, which here means the current folder.
    fs::path resolved = fs::weakly_canonical(p.empty() ? fs::path(".") : p, resolve_ec);
    if (resolve_ec) return bake_failure("resolving " + p.string() + ": " + resolve_ec.message());
    targets.push_back(p == target_root ? resolved : resolved / target_root.filename());
  }
  const std::pair<fs::path, std::string> guarded[] = {{paths.folder, "the recipe folder"},
                                                       {heavy_root, "the heavy outputs' folder"}};
  for (const auto& [folder, what] : guarded) {
    std::error_code resolve_ec;
    const fs::path resolved = fs::weakly_canonical(folder, resolve_ec);
    if (resolve_ec) return bake_failure("resolving " + folder.string() + ": " + resolve_ec.message());
    for (const fs::path& target : targets) {
      // Asked both ways: a target "/r/x" lies inside a guarded "/r", and a target "/" holds it.
      // Equal paths satisfy either test.
      if (lies_under(target, resolved) || lies_under(resolved, target)) {
        return bake_failure("the package cannot go to " + target_root.string() + ": that folder is, holds or lies inside " +
                            what + " " + folder.string() + ", which packaging would delete");
      }
    }
  }
  return {};
}

}  // namespace

std::expected<std::vector<fs::path>, FootageBakeError> folder_files(const fs::path& folder) {
  return folder_entries(folder, false);
}
std::expected<std::vector<fs::path>, FootageBakeError> folder_subfolders(const fs::path& folder) {
  return folder_entries(folder, true);
}

// Only builds the list and changes nothing on disk. Each entry pairs a name within the package
// with its source; for stem "r" the first is "r.ride.json" from the recipe folder.
std::expected<std::vector<PackageFile>, FootageBakeError> package_bake(const RecipePaths& paths,
                                                                       const fs::path& heavy_root) {
  std::vector<PackageFile> files;
  for (std::string_view kind :
       {"ride.json", "light.json", "camera.json", "bake.json", "blurs.json", "line.json", "still.jpg"}) {
    const std::string name = paths.stem + "." + std::string(kind);
    files.push_back({name, paths.folder / name});
  }
  const fs::path video = heavy_root / "video";
  files.push_back({paths.stem + "/hls/master.m3u8", video / "master.m3u8"});
  auto rungs = folder_subfolders(video);
  if (!rungs) return bake_failure("the heavy outputs' video " + video.string() + ": " + rungs.error().message());
  // Folders and their files are both sorted so that the list does not depend on the order of the
  // directory entries.
  sort_paths(*rungs);
  for (const auto& rung : *rungs) {
    auto rung_files = folder_files(rung);
    if (!rung_files) return bake_failure(rung.string() + ": " + rung_files.error().message());
    sort_paths(*rung_files);
    const std::string rung_name = bytes::utf8_lossy(rung.filename().string());
    for (const auto& file : *rung_files) {
      // For stem "r", a file "x" in the subfolder "a" is named "r/hls/a/x".
      files.push_back({paths.stem + "/hls/" + rung_name + "/" + bytes::utf8_lossy(file.filename().string()), file});
    }
  }
  files.push_back({paths.stem + "/layers.mp4", video / "layers.mp4"});
  // Checked before the list is returned, so an unfinished bake is refused while an older package
  // is still in place.
  for (const auto& f : files) {
    if (!regular_file(f.source))
      return bake_failure("the package has no " + f.source.string() + ": the bake is not done");
  }
  return files;
}

// Fails when the target exists or lies on another file system. On success both names share the
// same data, so writing into one file in place changes the other as well.
std::expected<void, FootageBakeError> hard_link(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_hard_link(source, target, ec);
  if (ec) return bake_failure(ec.message());
  return {};
}

// Answers the package names in the order of `package_bake`. A failure after the clearing leaves
// the package partly filled, and the next call starts again from an empty folder.
std::expected<std::vector<std::string>, FootageBakeError> copy_package_tree(const RecipePaths& paths,
                                                                            const fs::path& heavy_root,
                                                                            const fs::path& destination,
                                                                            const LinkOperation& link) {
  QUILLMOST_TRY(files, package_bake(paths, heavy_root));
  auto target_root = footage::path_in_folder(destination, paths.stem);
  // A stem of "." would name the destination itself, and clearing it would delete everything else
  // kept there.
  if (!target_root || paths.stem == ".") {
    return bake_failure("the package of \"" + paths.stem + "\" has no folder of its own in " + destination.string());
  }
  // Must stay ahead of `remove_all`, the step it guards.
  if (auto checked = check_package_folder(*target_root, paths, heavy_root); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::error_code ec;
  // Looks at the link itself, so a link that leads nowhere is still found and removed.
  if (fs::exists(fs::symlink_status(*target_root, ec))) {
    fs::remove_all(*target_root, ec);  // a link at the root goes, not what it leads to
    if (ec) return bake_failure("clearing " + target_root->string() + ": " + ec.message());
  }
  std::vector<std::string> names;
  for (const auto& file : files) {
    // For stem "r" this gives "r/r.ride.json" and "r/r/hls/master.m3u8" below the destination,
    // since the video names carry the stem once more.
    const fs::path target = *target_root / fs::path(file.name);
    const fs::path parent = target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) return bake_failure("making " + parent.string() + ": " + ec.message());
    // A hard link cannot be made over an existing file, so the name is freed first.
    fs::remove(target, ec);
    const bool heavy = lies_under(file.source, heavy_root);
    // Each source is held to the folder it came from: heavy outputs to the heavy root, the others
    // to the recipe folder. Otherwise a link inside either could bring an outside file into the
    // package.
    if (!resolves_under(file.source, heavy ? heavy_root : paths.folder)) {
      return bake_failure("copying " + file.source.string() + " to " + target.string() +
                          ": it is a link that leads out of its folder");
    }
    // Only heavy outputs may be linked; recipe files are copied, so the package keeps its own data
    // when they are later edited. If linking fails, the file is copied instead and the link's
    // error is dropped.
    if (!heavy || !link(file.source, target)) {
      fs::copy_file(file.source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return bake_failure("copying " + file.source.string() + " to " + target.string() + ": " + ec.message());
    }
    names.push_back(file.name);
  }
  return names;
}

}  // namespace quillmost::footage_bake
