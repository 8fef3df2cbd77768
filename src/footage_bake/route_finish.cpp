/*
 * Gathers a recipe and the files around it, then derives the summary, the package's freshness and
 * the section rows from them. load_route_files does the validation that can fail; finish_summary
 * then works on its RouteFiles, in which an unreadable bake state or light report is already
 * absent. A fetched package switches the source of the light report and ride profile, and its
 * freshness becomes a digest comparison instead of a look at log, lock and bake state.
 */
#include "footage_bake/route_finish.hpp"

#include <system_error>
#include <vector>

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "common/json.hpp"
#include "footage/recipe/edit.hpp"
#include "footage/report/track_report.hpp"
#include "footage/camera/video.hpp"

namespace quillmost::footage_bake {

namespace fs = std::filesystem;
namespace finish = footage::finish;
namespace status = footage::route_status;

std::expected<RouteFiles, FootageBakeError> load_route_files(const fs::path& recipe,
                                                             const std::optional<FetchedPackage>& fetched) {
  QUILLMOST_TRY(paths, recipe_paths(recipe));
  auto bytes = read_file_text(recipe);
  if (!bytes) return bake_failure("reading " + recipe.string() + ": " + bytes.error().message());
  // Checked before parsing, so bad bytes are reported by their position and not as a recipe fault.
  if (auto utf8 = bytes::validate_utf8(*bytes); !utf8) return bake_failure(utf8.error().message());
  auto read = footage::read_recipe_file(*bytes);
  if (!read) return bake_failure("the recipe: " + read.error().message());
  // recipe_sha256 covers the file's raw bytes, not the parsed recipe, so even an added blank line
  // puts a fetched package out of date.
  RouteFiles files{.recipe = std::move(*read),
                   .paths = paths,
                   .recipe_sha256 = digest::sha256_hex(*bytes),
                   .ride_profile = fetched ? fetched->ride : paths.folder / (paths.stem + ".ride.json"),
                   .fetched = fetched.has_value()};
  // With a fetched package, a bake state beside the recipe is left unread, since it would describe
  // another bake.
  if (!fetched) {
    if (auto text = read_file_text(bake_state_path(paths))) {
      if (auto state = footage::read_bake_state(*text)) files.bake_state = std::move(*state);
    }
  }
  if (auto text = read_file_text(fetched ? fetched->light : light_report_path(paths))) {
    if (auto report = footage::read_light_report(*text)) files.light_report = std::move(*report);
  }
  return files;
}

std::optional<footage::ReviewSheet> read_review_sheet_beside(const RecipePaths& paths) {
  auto text = read_file_text(review_folder_path(paths) / "review.json");
  if (!text) return std::nullopt;
  auto sheet = footage::read_review_sheet(*text);
  if (!sheet) return std::nullopt;
  return std::move(*sheet);
}

namespace {

// The elements of the `segments` array of the ride profile; 0 without one.
std::uint64_t ride_segments(const fs::path& ride) {
  auto text = read_file_text(ride);
  if (!text) return 0;
  auto value = json::parse_value(*text);
  if (!value || !value->is_object()) return 0;
  auto found = value->find("segments");
  // An object has a size too: without the is_array test, {"segments": {"a": 1}} would count as 1
  // segment instead of 0.
  return found != value->end() && found->is_array() ? found->size() : 0;
}

// Whether the track report asks for a review: none without a readable one;
// warning when there is no review sheet, gaps, an off road check or sources
// that disagreed; ok otherwise.
std::optional<status::CheckState> review_flag(const RouteFiles& files) {
  if (!files.light_report) return std::nullopt;
  // The track report is parsed apart from the light report that holds it, so the one can fail
  // where the other reads; that gives no flag at all, not a warning.
  auto track = footage::read_track_report(files.light_report->track_report);
  if (!track) return std::nullopt;
  // Looked for beside the recipe even when the package is a fetched one.
  auto sheet = read_review_sheet_beside(files.paths);
  if (!sheet || !track->gaps.empty()) return status::CheckState::Warning;
  if (sheet->road_check.off_frames != 0 || !track->disagreements.empty()) return status::CheckState::Warning;
  return status::CheckState::Ok;
}

// Why a fetched package is not current, or none when its light report
// names the recipe as it stands.
std::optional<std::string> fetched_package_freshness(const RouteFiles& files) {
  if (!files.light_report) return "the package made on our machines has no light report that reads";
  if (files.light_report->inputs.recipe_sha256 != files.recipe_sha256) {
    return "the recipe changed after the package was made: Update to make it again";
  }
  return std::nullopt;
}

}  // namespace

FinishFacts finish_summary(const RouteFiles& files, const std::optional<fs::path>& video) {
  std::optional<std::uint32_t> lines;
  std::optional<std::vector<footage::TimeRange>> stops;
  if (video) {
    const footage::VideoReading reading = footage::read_camera_video(*video, 0);
    // A height of 0 is treated like having no video: finish_rows gets both lines and stops or
    // neither.
    if (reading.height != 0) {
      lines = reading.height;
      stops = reading.stops;
    }
  }
  FinishFacts facts;
  facts.rows = finish::finish_rows(lines, stops, files.recipe, files.recipe_sha256, files.bake_state, files.light_report);
  if (files.fetched) {
    for (auto& row : facts.rows) {
      // A fetched package comes without a bake state, so this row's verdict is replaced by the
      // digest comparison; the other rows keep what finish_rows gave them.
      if (row.check != finish::FinishCheck::Package) continue;
      auto why = fetched_package_freshness(files);
      row.verdict = why ? finish::RowVerdict::Failure : finish::RowVerdict::Ok;
      row.reason = why.value_or("made on our machines from this recipe");
    }
  }
  facts.route_id = files.paths.stem;
  // Has to follow the loop above, so that an outdated fetched package counts as a failure here.
  facts.may_submit = footage::summary_is_free_of_failures(facts.rows);
  if (files.light_report) {
    facts.distance_m = files.light_report->distance_m;
    facts.ascent_m = files.light_report->ascent_m;
  }
  facts.segments = ride_segments(files.ride_profile);
  std::error_code ec;
  // With ec passed, a path that cannot be examined gives false instead of an exception.
  if (fs::path still = files.paths.folder / (files.paths.stem + ".still.jpg"); fs::is_regular_file(still, ec)) {
    facts.still = still;
  }
  return facts;
}

std::expected<FinishState, FootageBakeError> route_finish_state(const fs::path& recipe,
                                                                const std::optional<fs::path>& video,
                                                                const std::optional<FetchedPackage>& fetched) {
  QUILLMOST_TRY(files, load_route_files(recipe, fetched));
  FinishState out{.summary = finish_summary(files, video)};
  if (files.fetched) {
    out.freshness = fetched_package_freshness(files) ? footage::PackageState{footage::PackageState::OutOfDate{}}
                                                     : footage::PackageState{footage::PackageState::UpToDate{}};
  } else {
    // A log that cannot be read stands as an empty one, and a bake lock that reads counts as a
    // running bake.
    const std::string log = read_file_text(files.paths.folder / (files.paths.stem + ".bake.log")).value_or("");
    const bool running = read_bake_lock(files.paths).has_value();
    std::optional<footage::LightInputs> inputs;
    if (files.light_report) inputs = files.light_report->inputs;
    out.freshness = footage::package_state(files.recipe_sha256, log, files.bake_state, inputs, running);
  }
  // Comes last because the rows are built from both the summary and the freshness.
  out.sections = status::check_rows(out.summary.rows, out.freshness, files.recipe.segments.size(), review_flag(files));
  return out;
}

}  // namespace quillmost::footage_bake
