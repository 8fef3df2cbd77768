/*
 * Turns a stored ride into a TCX document and saves it under a free file name. Loading copies the
 * ride, its samples and its blocks into a TcxRide, so writing needs no store. The samples are then
 * cut into laps by the workout blocks, or kept as one lap, and the XML is appended piece by piece
 * to a single string that is written out at the end. Sample times are seconds from the ride's
 * start and distances run on from sample to sample, so the code adds the start time to the former
 * and takes differences of the latter for laps.
 */
#include "store/tcx.hpp"

#include "common/export_file.hpp"

#include "common/errors.hpp"
#include "common/file_name.hpp"
#include "common/float_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillmost::store {

namespace {

// Leaves Activities and Activity open; document() closes them. The ns3 prefix declared here is the
// one the power extension of each trackpoint uses.
constexpr std::string_view tcx_header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<TrainingCenterDatabase xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\" "
    "xmlns:ns3=\"http://www.garmin.com/xmlschemas/ActivityExtension/v2\">\n"
    "<Activities>\n"
    "<Activity Sport=\"Biking\">\n";

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths follow one formula. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of
  // it, day 306 of that year, which gives 1 January 1970.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down; doe then
  // stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year.
  return Civil{y + (m <= 2 ? 1 : 0), m, d};
}

// xsd:double without exponent: the shortest exact decimal, whole numbers
// without a fraction; the schema's own words for values that are not finite.
std::string tcx_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  return json::plain_real(value);
}

// A heart rate the schema can hold (1 to 255 bpm).
std::optional<std::uint8_t> heart_rate(const RideSample& s) {
  if (!s.heart_rate_bpm || *s.heart_rate_bpm == 0) return std::nullopt;
  return s.heart_rate_bpm;
}

// The samples are only a view, so the ride's sample array must outlive the lap.
struct Lap {
  std::span<const RideSample> samples;  // may be empty (single lap only)
  std::string start_time;
  std::uint32_t seconds = 0;
  double distance_m = 0.0;
  bool resting = false;
};

void write_trackpoint(std::string& out, std::int64_t start, const RideSample& s) {
  out += "<Trackpoint>\n";
  fmt::format_to(std::back_inserter(out), "<Time>{}</Time>\n", tcx_timestamp(start + s.t_s));
  fmt::format_to(std::back_inserter(out), "<AltitudeMeters>{}</AltitudeMeters>\n", tcx_number(s.elevation_m));
  // This is the ride's running distance, which does not restart at a lap, unlike the distance in
  // the lap's own header.
  fmt::format_to(std::back_inserter(out), "<DistanceMeters>{}</DistanceMeters>\n", tcx_number(s.distance_m));
  if (auto hr = heart_rate(s)) fmt::format_to(std::back_inserter(out), "<HeartRateBpm><Value>{}</Value></HeartRateBpm>\n", *hr);
  fmt::format_to(std::back_inserter(out), "<Cadence>{}</Cadence>\n", std::min<unsigned>(s.cadence_rpm, 254));
  out += "<Extensions>\n<ns3:TPX>\n";
  fmt::format_to(std::back_inserter(out), "<ns3:Watts>{}</ns3:Watts>\n", s.power_w);
  out += "</ns3:TPX>\n</Extensions>\n</Trackpoint>\n";
}

void write_lap(std::string& out, std::int64_t start, const Lap& lap) {
  fmt::format_to(std::back_inserter(out), "<Lap StartTime=\"{}\">\n", lap.start_time);
  fmt::format_to(std::back_inserter(out), "<TotalTimeSeconds>{}</TotalTimeSeconds>\n", lap.seconds);
  fmt::format_to(std::back_inserter(out), "<DistanceMeters>{}</DistanceMeters>\n", tcx_number(lap.distance_m));
  out += "<Calories>0</Calories>\n";
  double heart_sum = 0.0;
  std::size_t heart_count = 0;
  unsigned heart_max = 0;
  for (const RideSample& s : lap.samples) {
    if (auto hr = heart_rate(s)) {
      // Readings of 0 never get here, so they do not pull the average down: 0, 120 and 121 average
      // 120.5, written as 121.
      heart_sum += *hr;
      ++heart_count;
      heart_max = std::max<unsigned>(heart_max, *hr);
    }
  }
  // Without one usable reading both elements are left out, which also avoids dividing by zero.
  if (heart_count > 0) {
    const double average = std::clamp(std::round(heart_sum / double(heart_count)), 0.0, 255.0);
    fmt::format_to(std::back_inserter(out), "<AverageHeartRateBpm><Value>{}</Value></AverageHeartRateBpm>\n",
                   static_cast<unsigned>(average));
    fmt::format_to(std::back_inserter(out), "<MaximumHeartRateBpm><Value>{}</Value></MaximumHeartRateBpm>\n",
                   heart_max);
  }
  out += lap.resting ? "<Intensity>Resting</Intensity>\n" : "<Intensity>Active</Intensity>\n";
  out += "<TriggerMethod>Manual</TriggerMethod>\n";
  if (!lap.samples.empty()) {
    out += "<Track>\n";
    // Sample times count from the ride's start, so that start is passed on and not the lap's.
    for (const RideSample& s : lap.samples) write_trackpoint(out, start, s);
    out += "</Track>\n";
  }
  out += "</Lap>\n";
}

std::string document(std::string_view name, std::int64_t start, std::span<const Lap> laps) {
  std::string out(tcx_header);
  // A rough size guess that only saves reallocations; a longer document still grows as needed.
  out.reserve(out.size() + 400 * laps.size() + 260 * 4000);
  fmt::format_to(std::back_inserter(out), "<Id>{}</Id>\n", tcx_timestamp(start));
  for (const Lap& lap : laps) write_lap(out, start, lap);
  fmt::format_to(std::back_inserter(out), "<Notes>{}</Notes>\n", xml_escape(name));
  out += "</Activity>\n</Activities>\n</TrainingCenterDatabase>\n";
  return out;
}

}  // namespace

std::string tcx_timestamp(std::int64_t unix_s) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t first_second = -62135596800;
  constexpr std::int64_t last_second = 253402300799;
  // Keeps the year within four digits, which the format below and the fixed-width timestamp rely
  // on.
  const std::int64_t t = std::clamp(unix_s, first_second, last_second);
  std::int64_t days = t / 86400;
  std::int64_t rest = t % 86400;
  // The remainder of a negative time is negative, so one day is borrowed: -1 gives day -1 and
  // second 86399, that is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, rest / 3600, rest / 60 % 60,
                     rest % 60);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands it adds are not escaped again. Bytes of multi-byte
  // UTF-8 characters never equal these ASCII characters and pass through whole.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}


std::string write_tcx_single_lap(std::string_view name, std::int64_t started_at_unix_s,
                                 std::span<const RideSample> samples) {
  Lap lap{.samples = samples, .start_time = tcx_timestamp(started_at_unix_s)};
  // back() is undefined on an empty span; a ride without samples keeps 0 seconds and 0 metres.
  if (!samples.empty()) {
    lap.seconds = samples.back().t_s;
    lap.distance_m = samples.back().distance_m;
  }
  return document(name, started_at_unix_s, std::span(&lap, 1));
}

std::string write_tcx(std::string_view name, std::int64_t started_at_unix_s, std::span<const RideSample> samples,
                      std::span<const RideBlockRow> blocks) {
  if (blocks.empty()) return write_tcx_single_lap(name, started_at_unix_s, samples);
  // A half-open stretch of ride time, from included and to excluded; an unset end is unbounded.
  struct Window {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    bool resting;
  };
  std::vector<Window> windows;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Window w{.resting = blocks[i].resting};
    // The first window has no lower bound, so samples before the first block starts still land in
    // its lap.
    if (i > 0) w.from = blocks[i].started_t_s;
    // A window runs to the next block's start, whatever its own extent says, so no sample falls
    // between two laps or into both. Only the last block uses its extent. Blocks at 0 s and 60 s,
    // the second 120 s long, give up to 60, 60 to 180, and the tail from 180; a sample at 60 s
    // goes to the second lap. This relies on the blocks being in order of start time.
    w.to = i + 1 < blocks.size() ? blocks[i + 1].started_t_s : blocks[i].started_t_s + blocks[i].extent_s;
    windows.push_back(w);
  }
  // Collects what was ridden after the last block ended; it yields no lap when there are no such
  // samples.
  windows.push_back(Window{.from = blocks.back().started_t_s + blocks.back().extent_s, .resting = false});

  std::vector<Lap> laps;
  std::optional<double> previous_end_m;
  for (const Window& w : windows) {
    // The samples are in time order, so a window's samples are one run.
    auto in = [&](const RideSample& s) {
      return (!w.from || s.t_s >= *w.from) && (!w.to || s.t_s < *w.to);
    };
    auto first = std::find_if(samples.begin(), samples.end(), in);
    // A window without samples makes no lap and leaves previous_end_m alone, so front() and back()
    // below always have an element.
    if (first == samples.end()) continue;
    auto last = std::find_if_not(first, samples.end(), in);
    std::span<const RideSample> lap_samples(&*first, static_cast<std::size_t>(last - first));
    Lap lap{.samples = lap_samples,
            .start_time = tcx_timestamp(started_at_unix_s + lap_samples.front().t_s),
            .seconds = lap_samples.back().t_s - lap_samples.front().t_s,
            .distance_m = lap_samples.back().distance_m - previous_end_m.value_or(0.0),
            .resting = w.resting};
    // The next lap is measured from here, not from its own first sample, so the metres between two
    // laps count toward the later one and the lap distances add up to the ride's last distance. A
    // lap ending at 2500 m after one ending at 1000 m gets 1500 m.
    previous_end_m = lap_samples.back().distance_m;
    laps.push_back(lap);
  }
  // The schema wants at least one lap: a workout ride without samples gets
  // the empty lap of a ride without blocks.
  if (laps.empty()) return write_tcx_single_lap(name, started_at_unix_s, samples);
  return document(name, started_at_unix_s, laps);
}

HistoryResult<TcxRide> load_tcx_ride(RideStore& store, RideId id) {
  QUILLMOST_TRY(row, select_ride_by_id(store, id));
  // A missing ride is told apart from a ride without samples or blocks, which loads normally with
  // empty lists.
  if (!row) return std::unexpected(RideHistoryError::sentence(fmt::format("no ride with id {}", id.value)));
  QUILLMOST_TRY(samples, ride_sample_rows(store, id));
  QUILLMOST_TRY(blocks, ride_block_rows(store, id));
  return TcxRide{row->name, row->started_at_unix_s, std::move(samples), std::move(blocks)};
}

std::string tcx_file_name(std::string_view name, unsigned copy) {
  const std::string stem = file_name_slug(name, "ride");
  // Copies 0 and 1 both give the plain name; with the stem "ride", copy 2 gives "ride (2).tcx".
  return copy <= 1 ? stem + ".tcx" : fmt::format("{} ({}).tcx", stem, copy);
}

HistoryResult<std::filesystem::path> save_tcx_file(const TcxRide& ride, const std::filesystem::path& folder) {
  // The whole document is built in memory before any file is created.
  const std::string text = write_tcx(ride.name, ride.started_at_unix_s, ride.samples, ride.blocks);
  // Every ride on one road has the same name: each export takes the first
  // free name of "<name>.tcx", "<name> (2).tcx", ..., so no export ever
  // replaces an earlier one (or another user's file).
  auto saved = write_new_file(folder, [&](unsigned copy) { return tcx_file_name(ride.name, copy); }, text,
                              most_tcx_copies);
  if (!saved) return std::unexpected(RideHistoryError::sentence(saved.error().message()));
  return std::move(*saved);
}

}  // namespace quillmost::store
