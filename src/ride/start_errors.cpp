/*
 * Turns the failure of a ride start into one sentence for the rider and a technical detail, and
 * resolves a route id to a road file. Free text is matched against an ordered table of fragments,
 * while directory errors are chosen by their kind; the variants for filmed routes hide the route
 * id and build on those two paths. resolve_route serves the test route from a file written once
 * per process and looks for other ids in the catalogue, which it loads on each such call. Its own
 * message "unknown route id" is also a fragment in the table, so the two must be changed together.
 */
#include "ride/start_errors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <system_error>
#include <utility>
#include <vector>

#include "catalogue/world_catalogue.hpp"

namespace quillmost::ride {
namespace {

namespace fs = std::filesystem;

// A sentence is known by its position, which the fragment table, the constants below and
// ride_sentence all use. Inserting one in the middle shifts the numbers after it.
constexpr std::array<std::string_view, 12> sentences{
    "Your version of Zembrane is out of date. Please update the game, then try again.",
    "Zembrane can't be reached right now. Check that you're online, then try again in a few minutes.",
    "The ride is restarting. Please try again in a moment.",
    "This ride is full right now. Try again in a few minutes, or pick another road.",
    "Zembrane is full right now. Please try again in a few minutes.",
    "Zembrane is busy right now. Please try again in a moment.",
    "You've been signed out. Please sign in again.",
    "That took a little too long. Please try again.",
    "This road isn't open right now. Please pick another road.",
    "This road's map is missing or damaged on this computer. Reinstalling Zembrane should fix it.",
    "Zembrane can't use your trainer right now. Wake it by pedalling a few strokes, check it in Devices, then try "
    "again.",
    "Something went wrong starting your ride. Please try again. If it keeps happening, send us the details below.",
};
// The rows that code picks by name; they must follow when the sentences are reordered.
constexpr std::size_t fallback_sentence = 11;
constexpr std::size_t out_of_date_sentence = 0;
constexpr std::size_t unreachable_sentence = 1;
constexpr std::size_t signed_out_sentence = 6;

// ride_start_failed uses sentence as an index without a range check, so it must stay below the
// number of sentences.
struct Fragment {
  std::string_view text;
  std::size_t sentence;
};

// Searched in order: the first fragment found in the failure text decides.
constexpr std::array<Fragment, 33> fragments{{
    {"join ticket has expired", 7},
    {"join ticket has already been used", 7},
    {"needs a join ticket", 6},
    {"join ticket was not accepted", 6},
    {"Your sign-in has expired", 6},
    {"This build is too old", 0},
    {"this build cannot talk to the server", 0},
    {"is not one this build speaks", 0},
    {"was baked by version", 0},
    {"a different version of", 0},
    {"this server is restarting", 2},
    {"this instance is full", 3},
    {"this server is full", 4},
    {"this server is busy", 5},
    {"as many roads as it will start another", 3},
    {"no road named", 8},
    {"isn't open for live riding", 8},
    {"is not the chosen trainer", 10},
    {"not found — is it awake?", 10},
    {"is already riding", 10},
    {"no world catalogue found", 9},
    {"catalogue manifest at", 9},
    {"catalogue names a world for", 9},
    {"does not match the checksum", 9},
    {"is not usable", 9},
    {"which is not a road you have", 9},
    {"has not been downloaded", 9},
    {"unknown route id", 9},
    {"invalid route file", 9},
    {"Can't reach Zembrane", 1},
    {"could not connect to", 1},
    {"transport error", 1},
    {"the server closed the connection", 1},
}};

// Adds the version to a detail. It is applied once, where the detail is first built; functions
// that rework a finished RideError do not add it again.
std::string with_suffix(std::string_view text) { return fmt::format("{}{}", text, detail_suffix); }

// One pass from left to right. The search goes on behind each match in the source text, so the
// replacement itself is not searched. `what` must not be empty: an empty one matches without
// moving forward and the loop would not end.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + what.size();
  }
  // The rest after the last match, or the whole text when nothing matched.
  out.append(text.substr(from));
  return out;
}

// The test route's track: 61 points 5 m apart along a meridian, a 6 % climb
// to 9 m at the middle and the same descent.
constexpr int test_route_points = 61;
// With 0.3 m of climb for each 5 m this is the 6 % grade, and 30 such steps to the middle point
// make the 9 m.
constexpr double test_route_spacing_m = 5.0;
constexpr double test_route_rise_per_point_m = 0.3;
constexpr double earth_radius_m = 6'371'000.0;

// The folder and file made once per process.
struct TestRouteCell {
  // Guards path. It stays empty until a write has succeeded, so a failed attempt is tried again by
  // the next call.
  std::mutex mutex;
  std::optional<fs::path> path;
};
TestRouteCell& test_route_cell() {
  // A local static is built on first use, and the language makes that happen once even when
  // several threads arrive together.
  static TestRouteCell cell;
  return cell;
}

std::string system_text(int error) { return std::system_category().message(error); }

// Writes the test route into a new folder only this user can enter, made
// with an unpredictable name, as a file created afresh (never one someone
// else put there or linked).
std::expected<fs::path, RideCommandError> write_test_route(const fs::path& temp_root) {
  // Takes the error number by value, so errno is read before the string work here can change it.
  const auto failed = [](int error) {
    return std::unexpected(RideCommandError("could not save the route to a temp file: " + system_text(error)));
  };
  std::string folder_template = (temp_root / "quillmost-route-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer; the string's
  // iterators leave out the closing null, which is added by hand.
  std::vector<char> folder_name(folder_template.begin(), folder_template.end());
  folder_name.push_back('\0');
  // mkdtemp creates the folder with access for its owner only, which the file's place relies on.
  if (::mkdtemp(folder_name.data()) == nullptr) return failed(errno);
  const fs::path file = fs::path(folder_name.data()) / "builtin.gpx";
  // O_CREAT with O_EXCL fails if the name exists in any form, links included. O_CLOEXEC closes the
  // descriptor in programs this process starts.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(errno);
  const std::string text = test_route_gpx();
  std::size_t written = 0;
  // write may take fewer bytes than offered, so each round continues from what has been written so
  // far.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A signal came before a byte was written; the same part is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept aside because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the path is not returned until close
  // has succeeded.
  if (::close(fd) != 0) return failed(errno);
  return file;
}

// The road description of a catalogue road; none when the catalogue has no
// ride profile for the id.
std::expected<std::optional<RoadDescription>, RideCommandError> catalogue_road(const catalogue::WorldCatalogue& catalogue,
                                                                         std::string_view route_id) {
  const catalogue::Entry* entry = catalogue::find_entry(catalogue, route_id);
  // An empty result is not an error: resolve_route then answers with its unknown route text.
  if (entry == nullptr || entry->ride.empty()) return std::nullopt;
  const fs::path path = catalogue::catalogue_file(catalogue, entry->ride);
  std::error_code error;
  // A profile that the catalogue names but the disk lacks is an error, unlike an id it does not
  // know. With the error code argument a failed look-up gives false instead of throwing, so it is
  // reported as missing too.
  if (!fs::is_regular_file(path, error)) {
    return std::unexpected(RideCommandError(
        catalogue::CatalogueError(catalogue::CatalogueError::FileMissing{entry->route_id, entry->ride}).message()));
  }
  return RoadDescription{path, entry->name};
}

}  // namespace

// A number past the end gives the fallback, so 12 reads the same as 11.
std::string_view ride_sentence(std::size_t number) {
  return number < sentences.size() ? sentences[number] : sentences[fallback_sentence];
}

// Table order decides when several fragments fit: "no road named x: transport error" gives
// sentence 8, because "no road named" stands before "transport error". The match is
// case-sensitive, and an empty failure matches nothing and gets the fallback.
RideError ride_start_failed(std::string_view failure) {
  std::size_t sentence = fallback_sentence;
  for (const Fragment& row : fragments) {
    if (failure.find(row.text) != std::string_view::npos) {
      sentence = row.sentence;
      break;
    }
  }
  return RideError{std::string(sentences[sentence]), with_suffix(failure)};
}

RideError ride_error_from_directory(const online::DirectoryError& error) {
  using Kind = online::DirectoryError::Kind;
  const std::string base = error.message();
  switch (error.kind()) {
    case Kind::SignIn:
      return RideError{std::string(sentences[signed_out_sentence]), with_suffix(base)};
    case Kind::Unreachable:
      return RideError{std::string(sentences[unreachable_sentence]), with_suffix(base)};
    case Kind::Refused:
      // The one refusal with a sentence of our own: the rider is told to update, and the
      // directory's message goes into the detail.
      if (error.reason() == "build_too_old") {
        return RideError{std::string(sentences[out_of_date_sentence]), with_suffix(base)};
      }
      // Other refusals speak for themselves: reason "full" with text "Come back later." keeps that
      // text as the sentence and gives the detail "full: Come back later.".
      return RideError{error.text(), with_suffix(fmt::format("{}: {}", error.reason(), error.text()))};
  }
  // Reached only by a kind outside the cases above. Without a default label the compiler can still
  // warn about a kind that was added and not handled.
  return RideError{std::string(sentences[fallback_sentence]), with_suffix(base)};
}

// Hides the route id in the finished detail, so "gone: abc1 is gone" becomes "gone: … is gone" for
// abc1.
RideError directory_ride_error(const online::DirectoryError& error, std::string_view route_id) {
  RideError answer = ride_error_from_directory(error);
  answer.detail = hide_route_id(answer.detail, route_id);
  return answer;
}

std::string hide_route_id(std::string_view text, std::string_view route_id) {
  // replace_all can't take an empty search text.
  if (route_id.empty()) return std::string(text);
  const std::string filmed = fmt::format("filmed/{}", route_id);
  // The longer form has to go first. If the bare id were replaced first, "filmed/r1" would turn
  // into "filmed/…" and no longer be found as a whole.
  return replace_all(replace_all(text, filmed, "your route"), route_id, "…");
}

// A code not listed here, an empty one included, is treated as an unreachable directory, so the
// rider is asked to try again and not told that the route is not theirs.
RideError filmed_route_ride_error(std::string_view code, std::string_view route_id) {
  if (code == "sign_in") return directory_ride_error(online::DirectoryError::sign_in(), route_id);
  if (code == "malformed" || code == "unknown_route") {
    return RideError{std::string(filmed_not_yours_sentence), with_suffix("the directory knows no such route of this rider's")};
  }
  return directory_ride_error(online::DirectoryError::unreachable("the directory could not say which route this is"),
                              route_id);
}

RideError filmed_route_start_error(std::string_view failure, std::string_view route_id) {
  // The id is hidden before the detail is built, while the checks below read the untouched
  // failure: an id such as "road" would turn "no road named" into "no … named".
  RideError answer = ride_start_failed(hide_route_id(failure, route_id));
  if (failure.find("no road named") != std::string_view::npos) {
    // The table has already chosen the sentence for a closed road; for a rider's own route it is
    // replaced, and the detail stays.
    answer.sentence = filmed_not_yours_sentence;
  } else if (failure.find("could not be loaded on this server") != std::string_view::npos ||
             failure.find("this route's ride profile") != std::string_view::npos) {
    answer.sentence = filmed_not_loaded_sentence;
  }
  return answer;
}

std::string test_route_gpx() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"quillmost-e2e-ride\">\n"
      "  <trk>\n"
      "    <name>e2e-ride</name>\n"
      "    <trkseg>\n";
  // Degrees of latitude for one metre on a sphere of this radius, about 0.000008993, so the second
  // point at 5 m lies at 0.00004497.
  const double degrees_per_m = 180.0 / (std::numbers::pi * earth_radius_m);
  for (int i = 0; i < test_route_points; ++i) {
    const double lat = i * test_route_spacing_m * degrees_per_m;
    // Counts steps from the nearer end: point 30 gets 30 × 0.3 = 9 m, and points 0 and 60 get 0.
    const double ele = test_route_rise_per_point_m * std::min(i, test_route_points - 1 - i);
    // Eight decimals of a degree are about a millimetre, fine enough for points 5 m apart. The
    // fixed widths also keep the text the same from run to run.
    text += fmt::format("      <trkpt lat=\"{:.8f}\" lon=\"{:.8f}\"><ele>{:.3f}</ele></trkpt>\n", lat, 0.0, ele);
  }
  text +=
      "    </trkseg>\n"
      "  </trk>\n"
      "</gpx>\n";
  return text;
}

// The test route is answered before the catalogue is read, so it works without one, and a
// catalogue road with the same id would not be reached.
std::expected<RoadDescription, RideCommandError> resolve_route(std::span<const fs::path> catalogue_dirs,
                                                          std::string_view route_id, const fs::path& temp_root) {
  if (route_id == test_route_id) {
    TestRouteCell& cell = test_route_cell();
    // Held while the file is written, so a second caller waits and gets the same path instead of
    // making another file.
    std::lock_guard lock(cell.mutex);
    if (!cell.path) {
      // temp_root counts only until this has succeeded once; later calls return the stored path
      // whatever folder they pass.
      auto written = write_test_route(temp_root);
      if (!written) return std::unexpected(written.error());
      cell.path = std::move(*written);
    }
    return RoadDescription{*cell.path, std::string(test_route_name)};
  }
  auto catalogue = catalogue::load_catalogue(catalogue_dirs);
  // Having no catalogue at all is let through and ends as an unknown route id below. Any other
  // loading error is returned with its own text.
  if (!catalogue && !catalogue.error().is<catalogue::CatalogueError::NotFound>()) {
    return std::unexpected(RideCommandError(catalogue.error().message()));
  }
  if (catalogue) {
    auto road = catalogue_road(*catalogue, route_id);
    if (!road) return std::unexpected(road.error());
    // Two layers: the expected was checked above, and the optional inside it is empty when the
    // catalogue has no profile for the id.
    if (*road) return std::move(**road);
  }
  return std::unexpected(
      RideCommandError(fmt::format("unknown route id \"{}\" — select a route from list_routes", route_id)));
}

std::expected<online::Road, RideCommandError> granted_filmed_road(const online::Granted& granted,
                                                             std::string_view filmed_id, std::string name) {
  // Must come before front(), which is undefined on an empty list.
  if (granted.roads.empty()) {
    return std::unexpected(RideCommandError("the directory offered no instance host to ride on"));
  }
  const online::Road& offered = granted.roads.front();
  // Only host and port come from the offered road; its id and name are replaced by those of the
  // rider's route.
  return online::Road{fmt::format("filmed/{}", filmed_id), std::move(name), offered.host, offered.port};
}

}  // namespace quillmost::ride
