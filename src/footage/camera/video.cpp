/*
 * Turns one chosen video file into a reading of the whole recording. The chosen name leads to its
 * sibling chapters, each chapter's telemetry is read in order, and all of them are then checked
 * together for GPS coverage, lock, stops and reasons to refuse. Problems that prevent a check end
 * in a reading holding just that refusal, while the GPS, lens and resolution findings are gathered
 * side by side. The last part writes readings and refusals as JSON and reads them back.
 */
#include "footage/camera/video.hpp"

#include <dirent.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "common/bytes.hpp"
#include "common/float_text.hpp"
#include "common/json_write.hpp"
#include "common/overload.hpp"
#include "footage/camera/gpmf.hpp"

namespace quillmost::footage {

// ---------------------------------------------------------------------------
// Refusals

std::string describe_video_refusal(const VideoRefusal& refusal) {
  using R = VideoRefusal;
  // There is no catch-all branch, so a new kind of refusal needs its own sentence here.
  return std::visit(
      Overload{
          [](const R::Unreadable& r) { return "This file isn't a video we can read: " + r.why; },
          [](const R::NotGoPro&) {
            return std::string("This doesn't look like a GoPro video: it carries no GoPro telemetry (GPMF).");
          },
          [](const R::NoGps&) {
            return std::string(
                "This video has no GPS, so it can't become a route: turn GPS on in the GoPro's settings and film "
                "again.");
          },
          [](const R::NoGpsLock&) {
            return std::string(
                "The GPS never held a position for 10 seconds in this video, so it can't become a route: wait for "
                "the GoPro's GPS to lock before you start recording.");
          },
          [](const R::Resolution& r) {
            return fmt::format("This video is {} lines high. Routes need {} or more: film in 2.7K or 4K.", r.lines,
                               r.needed);
          },
          [](const R::MissingPart& r) {
            return fmt::format("Part {} of {} is missing ({}). Copy all the parts into one folder.", r.part, r.of,
                               r.file_name);
          },
          [](const R::PartsDisagree& r) {
            return fmt::format("Its parts disagree on {}: {} is {}, the first part {}.", r.what, r.file_name,
                               r.theirs, r.first);
          },
          [](const R::Footage& r) { return "This video can't be made into a route: " + r.why; },
      },
      refusal.value);
}

Refused make_refused(VideoRefusal refusal) {
  // The sentence is made first, because the next line moves the refusal away.
  std::string reason = describe_video_refusal(refusal);
  return Refused{std::move(refusal), std::move(reason)};
}

// Apart from the one refusal the reading keeps its defaults, so its duration, size and GPS values
// say nothing about the video.
VideoReading reading_from_refusal(VideoRefusal refusal) {
  VideoReading r;
  r.refusals.push_back(make_refused(std::move(refusal)));
  return r;
}

// A footage error gives its bare reason, since describe_video_refusal puts its own opening in
// front of it; other errors give their full message.
std::string footage_error_why(const FootageError& error) {
  if (const auto* f = error.as<FootageError::Footage>()) return f->why;
  return error.message();
}

// ---------------------------------------------------------------------------
// Chapter names

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reverse of parse_chapter_name, used to name a missing part. With number 0123, old-style
// chapter 1 is GOPR0123 and chapter 3 is GP020123, while chapter 2 with prefix GX is GX020123.
std::string expected_name(const ChapterName& n, std::uint32_t chapter, std::string_view extension) {
  std::string stem;
  if (n.old_style)
    stem = chapter == 1 ? "GOPR" + n.number : fmt::format("GP{:02}{}", chapter - 1, n.number);
  else
    stem = fmt::format("{}{:02}{}", n.prefix, chapter, n.number);
  return stem + "." + std::string(extension);
}

}  // namespace

// Splits a name into style, chapter and recording number, or gives none when it does not follow a
// chapter pattern. GX020123.MP4 gives prefix GX, chapter 2, number 0123.
std::optional<ChapterName> parse_chapter_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string stem(name.substr(0, dot));
  // Only the stem is put in upper case, so gopr0123.mp4 is recognised and its extension keeps its
  // own spelling.
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Four characters of head and four digits; this check must come before the fixed offsets used
  // below.
  if (stem.size() != 8) return std::nullopt;
  if (!std::all_of(stem.begin() + 4, stem.end(), is_digit)) return std::nullopt;
  ChapterName n;
  n.number = stem.substr(4);
  n.extension = std::string(name.substr(dot + 1));
  const std::string_view head = std::string_view(stem).substr(0, 4);
  if ((head.starts_with("GH") || head.starts_with("GX")) && is_digit(head[2]) && is_digit(head[3])) {
    n.chapter = static_cast<std::uint32_t>((head[2] - '0') * 10 + (head[3] - '0'));
    // Chapters count from 1, and pick_chapters compares them with positions that start there.
    if (n.chapter == 0) return std::nullopt;
    n.prefix = std::string(head.substr(0, 2));
  } else if (head == "GOPR") {
    n.old_style = true;
    n.chapter = 1;
  } else if (head.starts_with("GP") && is_digit(head[2]) && is_digit(head[3])) {
    n.old_style = true;
    // The GOPR file is chapter 1, so GP01 is the second chapter, hence the added one.
    n.chapter = static_cast<std::uint32_t>((head[2] - '0') * 10 + (head[3] - '0')) + 1;
  } else {
    return std::nullopt;
  }
  return n;
}

// Gives the names of all chapters of the chosen recording in playing order, or the first missing
// part. Any chapter may be the chosen one, since the match is on the recording and not on the
// position.
std::expected<std::vector<std::string>, VideoRefusal> pick_chapters(std::string_view chosen,
                                                                   const std::vector<std::string>& listing) {
  const auto mine = parse_chapter_name(chosen);
  // A name outside the chapter patterns stands for a video in a single file.
  if (!mine) return std::vector<std::string>{std::string(chosen)};
  struct Candidate {
    std::string name;
    std::uint32_t chapter;
  };
  std::vector<Candidate> candidates;
  bool chosen_listed = false;
  for (const auto& name : listing) {
    const auto n = parse_chapter_name(name);
    // The style must agree as well as the number: an old-style and a new-style file with the same
    // four digits are different recordings. New-style names must also share their prefix.
    if (!n || n->old_style != mine->old_style || n->number != mine->number) continue;
    if (!mine->old_style && n->prefix != mine->prefix) continue;
    candidates.push_back({name, n->chapter});
    chosen_listed = chosen_listed || name == chosen;
  }
  // Adding the chosen file when the listing lacks it also means there is at least one candidate,
  // so back() below is valid.
  if (!chosen_listed) candidates.push_back({std::string(chosen), mine->chapter});
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.chapter != b.chapter ? a.chapter < b.chapter : a.name < b.name;
  });
  // unique drops only neighbours, so it depends on the sort by chapter just before.
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const Candidate& a, const Candidate& b) { return a.chapter == b.chapter; }),
                   candidates.end());
  std::vector<std::string> names;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    // Chapters are now strictly rising from 1 or more, so the first mismatch is the first gap.
    // With chapters 1, 2 and 4, position 2 holds 4 instead of 3, and the refusal says part 3 of 4.
    // The total is the highest chapter found, so parts lost after that one go unnoticed.
    if (candidates[k].chapter != k + 1) {
      const auto part = static_cast<std::uint32_t>(k + 1);
      return std::unexpected(VideoRefusal::MissingPart{part, candidates.back().chapter,
                                                       expected_name(*mine, part, mine->extension)});
    }
    names.push_back(candidates[k].name);
  }
  return names;
}

// Each call to `next` gives a name, an empty optional at the end of the folder, or an error for an
// entry that could not be read.
std::vector<std::string> collect_entry_names(const std::function<NextEntry()>& next) {
  constexpr int unreadable_in_a_row_limit = 16;
  std::vector<std::string> names;
  int unreadable_in_a_row = 0;
  while (true) {
    NextEntry entry = next();
    if (!entry) {
      // Skipped; a folder that fails on and on ends the listing.
      if (++unreadable_in_a_row >= unreadable_in_a_row_limit) break;
      continue;
    }
    if (!*entry) break;
    // Only failures in a row count towards the limit, so scattered unreadable entries do not end
    // the listing.
    unreadable_in_a_row = 0;
    names.push_back(bytes::utf8_lossy(**entry));
  }
  return names;
}

std::expected<std::vector<std::filesystem::path>, VideoRefusal> find_video_parts(const std::filesystem::path& path) {
  const std::string chosen = bytes::utf8_lossy(path.filename().native());
  // A bare file name has no parent path, and opendir needs a folder to open.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::vector<std::string> listing;
  // readdir, not directory_iterator: the iterator ends at the first entry it
  // cannot read, and a chapter after it would then count as missing.
  if (DIR* dir = ::opendir(folder.c_str()); dir == nullptr) {
    // Without a listing the chosen file stands alone: chapter 1 is accepted, but chapter 2 is
    // refused because part 1 is not found.
    listing.push_back(chosen);
  } else {
    listing = collect_entry_names([dir]() -> NextEntry {
      while (true) {
        // readdir returns null both at the end and on an error and leaves errno alone at the end,
        // so errno must be cleared before each call to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
          if (errno != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
          return std::nullopt;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") return std::string(name);
      }
    });
    ::closedir(dir);
  }
  QUILLMOST_TRY(names, pick_chapters(chosen, listing));
  std::vector<std::filesystem::path> paths;
  // The paths keep chapter order, which check_video_reading relies on when it lays the files end
  // to end.
  for (const auto& n : names) paths.push_back(folder / n);
  return paths;
}

// ---------------------------------------------------------------------------
// Checks

std::expected<void, FootageError> check_lens_mode(const CameraFile& file) {
  // Must come first, since the next line takes the front track.
  if (file.video_tracks.empty()) return std::unexpected(footage_refusal("it has no picture"));
  const VideoTrack& v = file.video_tracks.front();
  // A MAX file without a lens letter counts as 360 footage; one with a letter goes on to the lens
  // check below.
  if (file.model == "Fusion" || (file.model == "MAX" && !file.lens) || file.video_tracks.size() > 1 || v.spherical)
    return std::unexpected(footage_refusal("it is 360 footage: only flat (rectilinear) footage is drawn today"));
  const std::string_view codec = fourcc_text(v.codec);
  if (codec != "avc1" && codec != "avc3" && codec != "hvc1" && codec != "hev1")
    return std::unexpected(footage_refusal(fmt::format("its picture is {}, not H.264 or HEVC", bytes::utf8_lossy(codec))));
  // A file that states no lens passes; one that does must say L, N or W.
  if (file.lens && *file.lens != 'L' && *file.lens != 'N' && *file.lens != 'W') {
    const char letter = static_cast<char>(*file.lens);
    return std::unexpected(footage_refusal(fmt::format(
        "it was filmed in the GoPro lens mode \"{}\" (SuperView or HyperView), which stretches the picture: film in "
        "Wide or Linear",
        bytes::utf8_lossy(std::string_view(&letter, 1)))));
  }
  // The isfinite test is needed for NaN, which would pass the comparison with zero.
  if (!std::isfinite(file.duration_s) || file.duration_s <= 0) return std::unexpected(footage_refusal("it has no length"));
  return {};
}

// Finds stretches of at least three seconds below 1 km/h. The samples must be in time order, since
// one pass tracks the open stop.
std::vector<TimeRange> find_stops(const std::vector<SpeedSample>& samples) {
  constexpr double slow_m_s = 1 / 3.6;
  // Slightly under 3, so that a stop of three seconds is not lost to rounding in summed times.
  constexpr double long_enough_s = 2.999999999;
  std::vector<TimeRange> stops;
  bool stopped = false;
  double start = 0;
  double last_slow = 0;
  for (const auto& s : samples) {
    const bool slow = s.speed_m_s < slow_m_s;  // NaN compares false: moving
    if (slow) {
      if (!stopped) start = s.t_s;
      stopped = true;
      last_slow = s.t_s;
    } else if (stopped) {
      // A stop lasts until the first moving sample: slow at 10, 11 and 12 s and moving at 13 s
      // gives 10 to 13, just long enough.
      if (s.t_s - start >= long_enough_s) stops.push_back({start, s.t_s});
      stopped = false;
    }
  }
  // With no moving sample to close it, the stop ends at the last slow one, so slow samples at 10,
  // 11 and 12 s alone span 2 s and are dropped.
  if (stopped && last_slow - start >= long_enough_s) stops.push_back({start, last_slow});
  return stops;
}

namespace {

// One telemetry payload placed on the time line of the whole video; a single usable fix is enough
// to mark all of it as covered.
struct TelemetrySpan {
  double start_s;
  double end_s;
  bool has_usable_fix;
};

// Appends a gap, ignoring empty or reversed ranges, so callers can pass bounds without checking
// them. Gaps arrive in time order, so only the last one can touch the new one and be extended.
void add_gap(std::vector<TimeRange>& gaps, double from, double to) {
  if (!(from < to)) return;
  if (!gaps.empty() && std::abs(gaps.back().to_s - from) <= 1e-9)
    gaps.back().to_s = to;
  else
    gaps.push_back({from, to});
}

// Walks the spans once, recording as gaps both the time between spans and the spans without a
// usable fix. With d = 10, no fix in 0 to 2 and a fix in 2 to 8, the gaps are 0 to 2 and 8 to 10
// and the covered share is 0.6.
GpsCoverage coverage_of(const std::vector<TelemetrySpan>& spans, double d) {
  GpsCoverage c;
  // A zero, negative or NaN length returns the defaults, which also avoids dividing by it below.
  if (!(d > 0)) return c;
  double prev_end = 0;
  double covered = 0;
  for (const auto& s : spans) {
    add_gap(c.gaps, std::max(prev_end, 0.0), std::min(s.start_s, d));
    const double clipped_end = std::min(s.end_s, d);
    prev_end = s.end_s;
    if (s.has_usable_fix)
      covered += clipped_end - std::min(s.start_s, d);
    else
      add_gap(c.gaps, std::max(s.start_s, 0.0), clipped_end);
  }
  add_gap(c.gaps, std::max(prev_end, 0.0), d);
  // Payload times can overlap where a chapter's telemetry outlasts its stated duration, so the sum
  // may exceed d and is clamped.
  c.covered = std::clamp(covered / d, 0.0, 1.0);
  return c;
}

// Joins touching usable spans into runs, then stretches the lock from the first qualifying run to
// the end of the last. Runs 5 to 20, 30 to 33 and 40 to 60 give 5 to 60, so a lock may contain
// gaps.
std::optional<TimeRange> lock_of(const std::vector<TelemetrySpan>& spans, double d) {
  std::vector<TimeRange> runs;
  for (const auto& s : spans) {
    if (!s.has_usable_fix) continue;
    const TimeRange clipped{std::min(s.start_s, d), std::min(s.end_s, d)};
    if (!runs.empty() && std::abs(clipped.from_s - runs.back().to_s) <= 1e-9)
      runs.back().to_s = clipped.to_s;
    else
      runs.push_back(clipped);
  }
  std::optional<TimeRange> lock;
  for (const auto& r : runs) {
    // Ten seconds qualify, with a little room for rounding; so does a run over the whole video,
    // which lets a 6 s clip with a fix throughout count as locked.
    const bool qualifies = r.to_s - r.from_s >= 9.999999999 || (r.from_s <= 1e-9 && r.to_s >= d - 1e-9);
    if (!qualifies) continue;
    if (!lock) lock = r;
    lock->to_s = r.to_s;
  }
  return lock;
}

std::string camera_text(const CameraFile& f) { return f.model.value_or("an unknown camera"); }
std::string resolution_text(const CameraFile& f) {
  if (f.video_tracks.empty()) return "no picture";
  return fmt::format("{}\u00D7{}", f.video_tracks[0].width, f.video_tracks[0].height);
}
std::string frame_rate_text(const CameraFile& f) {
  if (f.video_tracks.empty()) return "no picture";
  // Two decimals make rates such as 29.970 and 29.9701 compare equal between parts.
  return json::fixed_real(f.video_tracks[0].frame_rate, 2) + " fps";
}

}  // namespace

// Checks chapters that have already been read, in playing order. The first file sets the standard
// for the others and supplies the picture facts of the reading.
VideoReading check_video_reading(const std::vector<CameraFile>& files, std::uint32_t min_height) {
  if (files.empty()) return reading_from_refusal(VideoRefusal::Unreadable{"there is no file"});
  const CameraFile& first = files.front();
  if (first.video_tracks.empty()) return reading_from_refusal(VideoRefusal::Footage{"it has no picture"});
  for (std::size_t i = 1; i < files.size(); ++i) {
    const CameraFile& later = files[i];
    using Text = std::string (*)(const CameraFile&);
    // The same texts serve for the comparison and for the message, so parts that count as
    // different also read differently. The first fact that differs is the one reported.
    const std::pair<const char*, Text> facts[] = {
        {"the camera", camera_text}, {"the resolution", resolution_text}, {"the frame rate", frame_rate_text}};
    for (const auto& [what, text] : facts) {
      std::string mine = text(first);
      std::string theirs = text(later);
      if (mine != theirs)
        return reading_from_refusal(VideoRefusal::PartsDisagree{what, later.file_name, std::move(mine), std::move(theirs)});
    }
  }
  std::optional<VideoRefusal> lens_refusal;
  for (const auto& f : files) {
    // Each file is checked but only the first lens refusal is kept, and it waits until the GPS
    // refusals have been added.
    if (auto ok = check_lens_mode(f); !ok && !lens_refusal) lens_refusal = VideoRefusal::Footage{footage_error_why(ok.error())};
  }

  VideoReading r;
  std::vector<TelemetrySpan> spans;
  std::vector<SpeedSample> speeds;
  bool telemetry_seen = false;
  double file_start = 0;
  for (const auto& f : files) {
    // Each chapter starts at the sum of the earlier chapters' durations, not where their telemetry
    // ended, so a difference between the two does not build up from chapter to chapter.
    double cursor = file_start;
    // Durations and payloads are paired by index, so the shorter list sets the limit.
    const std::size_t count = std::min(f.telemetry.size(), f.telemetry_payloads.size());
    for (std::size_t i = 0; i < count; ++i) {
      const double start = cursor;
      const double end = start + f.telemetry[i].duration_s;
      cursor = end;
      auto payload = read_gpmf_payload(f.telemetry_payloads[i]);
      // One unreadable payload refuses the whole video and drops what was gathered so far.
      if (!payload)
        return reading_from_refusal(
            VideoRefusal::Unreadable{fmt::format("{}: {}", f.file_name, footage_error_why(payload.error()))});
      telemetry_seen = true;
      r.gps = r.gps || payload->gps;
      r.orientation = r.orientation || payload->orientation;
      const double n = static_cast<double>(payload->fixes.size());
      bool usable = false;
      for (std::size_t j = 0; j < payload->fixes.size(); ++j) {
        const GpsFix& fix = payload->fixes[j];
        if (!fix.usable) continue;
        usable = true;
        // Fixes are spread evenly over their payload: the third of four in a payload from 5 to 6 s
        // gets 5 + 2/4 = 5.5 s. Unusable fixes still count in n, so the others keep their place in
        // time.
        speeds.push_back({start + (static_cast<double>(j) / n) * (end - start), fix.speed_2d_ms});
      }
      spans.push_back({start, end, usable});
    }
    r.parts.push_back({f.file_name, f.duration_s});
    file_start += f.duration_s;
  }
  r.duration_s = 0;
  for (const auto& p : r.parts) r.duration_s += p.duration_s;
  r.gps_coverage = coverage_of(spans, r.duration_s);
  r.gps_lock = lock_of(spans, r.duration_s);
  r.stops = find_stops(speeds);

  // Each test makes sense only if the one before it passed, so at most one of these three refusals
  // is given.
  if (!telemetry_seen)
    r.refusals.push_back(make_refused(VideoRefusal::NotGoPro{}));
  else if (!r.gps)
    r.refusals.push_back(make_refused(VideoRefusal::NoGps{}));
  else if (!r.gps_lock)
    r.refusals.push_back(make_refused(VideoRefusal::NoGpsLock{}));
  // Lens and resolution are judged apart from the GPS, so one reading can carry several refusals.
  if (lens_refusal) r.refusals.push_back(make_refused(std::move(*lens_refusal)));
  const VideoTrack& track = first.video_tracks.front();
  if (track.height < min_height) r.refusals.push_back(make_refused(VideoRefusal::Resolution{track.height, min_height}));

  // These are filled in for refused videos too.
  r.model = first.model;
  r.width = track.width;
  r.height = track.height;
  r.frame_rate = track.frame_rate;
  return r;
}

// Runs the whole path from a file on disk to its reading; a failure to find or read a part comes
// back as a refusal inside the reading, not as an error.
VideoReading read_camera_video(const std::filesystem::path& path, std::uint32_t min_height) {
  auto parts = find_video_parts(path);
  if (!parts) return reading_from_refusal(std::move(parts.error()));
  std::vector<CameraFile> files;
  // Every chapter's telemetry is held until all are checked together, so
  // the video as a whole has one bound, spent chapter by chapter.
  TelemetryBudget left;
  for (const auto& p : *parts) {
    auto file = read_mp4_telemetry(p, left);
    if (!file) return reading_from_refusal(VideoRefusal::Unreadable{file.error().message()});
    // Must be measured before the file is moved into the list; the next chapter may use only what
    // remains.
    const TelemetryBudget taken = telemetry_taken(*file);
    left.samples -= taken.samples;
    left.bytes -= taken.bytes;
    files.push_back(std::move(*file));
  }
  return check_video_reading(files, min_height);
}

// ---------------------------------------------------------------------------
// The document


nlohmann::ordered_json refused_json(const Refused& refused) { return json::to_ordered_json(refused); }

void json_write(json::ValueWriter& w, const Refused& refused) {
  w.begin_object();
  // The variant's index picks the name, so refusal_kinds must list the kinds in the order of the
  // variant's alternatives.
  w.member("kind", refusal_kinds[refused.refusal.value.index()]);
  std::visit(
      [&](const auto& refusal) {
        // The alternative's own members are written flat between kind and reason; one without a
        // declared record adds none.
        if constexpr (json::DeclaredRecord<std::remove_cvref_t<decltype(refusal)>>) json::write_fields(w, refusal);
      },
      refused.refusal.value);
  w.member("reason", refused.reason);
  w.end_object();
}

std::string json_typescript(json::Tag<Refused>) {
  // The parentheses are needed because & binds tighter than | in TypeScript, and reason belongs to
  // every kind.
  return "(" + json::tagged_typescript<VideoRefusal::Variant>("kind", refusal_kinds) + ") & { reason: string }";
}

nlohmann::ordered_json video_reading_json(const VideoReading& r) { return json::to_ordered_json(r); }

void append_video_reading(std::string& out, const VideoReading& reading) { json::append_compact(out, reading); }

std::string serialize_video_reading(const VideoReading& reading) { return json::write_compact(reading); }

namespace {

// The refusal of that kind with its members as their defaults, for the
// reader to fill.
VideoRefusal refusal_of_kind(std::size_t kind) {
  // emplace needs its index at compile time, so the fold tries each index and acts on the one
  // equal to `kind`. A number outside the range would leave the first alternative.
  VideoRefusal::Variant out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((kind == I ? (out.emplace<I>(), 0) : 0), ...);
  }(std::make_index_sequence<std::variant_size_v<VideoRefusal::Variant>>{});
  return VideoRefusal(std::move(out));
}

}  // namespace

std::expected<Refused, json::Error> json_read(json::Tag<Refused>, const json::Node& node) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Refused"));
  // The kind is read first, because it decides which members are looked for next.
  QUILLMOST_TRY(kind, json::read_tag(node, "kind", refusal_kinds, "struct Refused"));
  json::RecordReader r(node, "struct Refused", {.array_form = false, .tag_key = "kind"});
  VideoRefusal refusal = refusal_of_kind(kind);
  std::visit(
      [&](auto& alternative) {
        if constexpr (json::DeclaredRecord<std::remove_cvref_t<decltype(alternative)>>) json::read_fields(r, alternative);
      },
      refusal.value);
  // The reason is taken from the document as it stands and is not rebuilt from the refusal.
  Refused out{std::move(refusal), r.required<std::string>("reason")};
  return r.finish(json::UnknownMembers::Skip, std::move(out));
}

std::expected<VideoReading, FootageError> parse_video_reading(const nlohmann::json& value) {
  auto reading = json::read_value<VideoReading>(value);
  // Turns the JSON reader's error into a FootageError, so callers deal with one error type.
  if (!reading) return std::unexpected(FootageError::Unreadable{reading.error().message()});
  return std::move(*reading);
}

}  // namespace quillmost::footage
