/*
 * Reads, checks and writes the camera track, the JSON document with the lens, view, keyframes and
 * tracked frames of a route. Reading has two steps: parse_camera_track only settles the shape of
 * the JSON, and read_camera_track then passes the result to check_camera_track, which tests the
 * values. The check stops at the first fault and returns it as a FootageError. Writing is left to
 * the shared JSON writer, with hand-written parts for the records that carry a kind tag.
 */
#include "footage/recipe/camera_track.hpp"

#include "common/json_write.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>

namespace quillmost::footage {

// The track's document is read member by member (parse_camera_track), its
// records through their declarations.
namespace {

using json::RecordReader;
using json::UnknownMembers;

// These names serve both reading and writing, so a kind that is written is also accepted when read
// back.
constexpr std::array<std::string_view, 1> lens_kinds = {"pinhole"};
constexpr std::array<std::string_view, 1> view_kinds = {"fixed"};

bool all_finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

FootageError lens_fault(const char* why) { return FootageError::Lens{why}; }

}  // namespace

// ---------------------------------------------------------------------------
// Reading

std::expected<FixedView, json::Error> json_read(json::Tag<FixedView>, const json::Node& node) {
  auto tag = json::read_tag(node, "kind", view_kinds, "internally tagged enum ViewDirection");
  if (!tag) return std::unexpected(std::move(tag.error()));
  // Whatever else a fixed view holds is skipped; an array holds the kind only.
  RecordReader r(node, "struct Fixed", {.tag_key = "kind"});
  return r.finish(UnknownMembers::Skip, FixedView{});
}

// The tag is checked before the fields, so an unknown kind is reported as such and not as a
// missing lens field. Extra members are skipped.
std::expected<PinholeLens, json::Error> json_read(json::Tag<PinholeLens>, const json::Node& node) {
  auto tag = json::read_tag(node, "kind", lens_kinds, "internally tagged enum Lens");
  if (!tag) return std::unexpected(std::move(tag.error()));
  RecordReader r(node, "struct PinholeLens", {.tag_key = "kind"});
  PinholeLens lens;
  json::read_fields(r, lens);
  return r.finish(UnknownMembers::Skip, std::move(lens));
}

std::expected<CameraTrack, json::Error> parse_camera_track(std::string_view bytes) {
  // A track of a long ride runs to tens of megabytes, nearly all of it
  // frames: the document is walked member by member and the frames one by
  // one, so reading costs the track itself rather than a tree of its text.
  // Only the array form, which nothing writes, is read as a whole tree.
  json::TextCursor c(bytes);
  if (c.peek() != '{') {
    QUILLMOST_TRY(doc, c.value());
    if (auto end = c.finish(); !end) return std::unexpected(std::move(end.error()));
    return json::read_record<CameraTrack>(doc);
  }
  if (auto entered = c.enter(); !entered) return std::unexpected(std::move(entered.error()));
  // The order matters: the position of a name is the case number in the switch below, frames must
  // stay at 6, and a missing member is reported in this order.
  static constexpr std::array<std::string_view, 7> track_keys = {"version",  "lens",       "layer_size", "view",
                                                                  "lighting", "draw_range", "frames"};
  // One flag per known key, used both to refuse a second occurrence and to find what is missing at
  // the end.
  std::array<bool, track_keys.size()> seen{};
  CameraTrack t;
  while (true) {
    QUILLMOST_TRY(key, c.next_key());
    if (!key) break;
    const auto known = std::find(track_keys.begin(), track_keys.end(), *key);
    if (known == track_keys.end()) {
      // Keys this build does not know are passed over, whatever they hold.
      if (auto skipped = c.skip(); !skipped) return std::unexpected(std::move(skipped.error()));
      continue;
    }
    const auto index = static_cast<std::size_t>(known - track_keys.begin());
    // Only known keys are tracked; an unknown key that appears twice is passed over both times.
    if (seen[index]) return std::unexpected(json::duplicate_field(*key, c.key_end()));
    seen[index] = true;
    // Each frame is turned into its record before the next one is read, so only one frame's tree
    // exists at a time. Frames that don't start with a bracket fall through to the switch, whose
    // default case reports them.
    if (index == 6 && c.peek() == '[') {
      if (auto entered = c.enter(); !entered) return std::unexpected(std::move(entered.error()));
      while (true) {
        QUILLMOST_TRY(more, c.next_element());
        if (!more) break;
        QUILLMOST_TRY(node, c.value());
        QUILLMOST_TRY(frame, json::read<TrackedFrame>(node));
        t.frames.push_back(frame);
      }
      continue;
    }
    QUILLMOST_TRY(node, c.value());
    // The lambda can't return from the function around it, so it leaves the error here and the
    // check after the switch returns it.
    std::optional<json::Error> fault;
    auto keep = [&](auto read, auto& out) {
      auto v = read(node);
      if (v) {
        out = std::move(*v);
      } else {
        fault = std::move(v.error());
      }
    };
    switch (index) {
      case 0:
        keep(json::read<std::uint32_t>, t.version);
        break;
      case 1:
        keep(json::read<PinholeLens>, t.lens);
        break;
      case 2:
        keep(json::read<LayerSize>, t.layer_size);
        break;
      case 3:
        keep(json::read<FixedView>, t.view);
        break;
      case 4:
        keep(json::read<std::vector<LightingKeyframe>>, t.lighting);
        break;
      case 5:
        keep(json::read<std::vector<DrawRangeKeyframe>>, t.draw_range);
        break;
      default:
        fault = json::invalid_type(node, "a sequence");  // frames that are no array
        break;
    }
    if (fault) return std::unexpected(std::move(*fault));
  }
  for (std::size_t i = 0; i < track_keys.size(); ++i) {
    if (!seen[i]) return std::unexpected(json::missing_field(track_keys[i], c.position()));
  }
  // Anything but the end of the text after the closing brace is an error.
  if (auto end = c.finish(); !end) return std::unexpected(std::move(end.error()));
  return t;
}

// Since parsing comes first, a document of another version that also lacks a member is reported as
// Unreadable, not as a Version error.
std::expected<CameraTrack, FootageError> read_camera_track(std::string_view bytes) {
  auto track = parse_camera_track(bytes);
  if (!track) return std::unexpected(FootageError::Unreadable{track.error().message()});
  if (auto ok = check_camera_track(*track); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*track);
}

// ---------------------------------------------------------------------------
// Checking

std::expected<void, FootageError> check_camera_track(const CameraTrack& t) {
  if (t.version != camera_track_version) {
    return std::unexpected(FootageError::Version{t.version, camera_track_version});
  }
  const PinholeLens& l = t.lens;
  // Comes before the range checks, because a comparison with NaN is false and the tests written
  // with < or > below would let it through.
  if (!all_finite({l.fx, l.fy, l.cx, l.cy, l.k1, l.k2, l.p1, l.p2})) {
    return std::unexpected(FootageError::NotFinite{"lens"});
  }
  if (l.width_px == 0 || l.height_px == 0) return std::unexpected(lens_fault("the image size is empty"));
  if (!(l.fx > 0) || !(l.fy > 0)) return std::unexpected(lens_fault("a focal length must be positive"));
  const double width = l.width_px;
  // For an image 1920 px wide the focal length must lie between 384 and 19200 px, both included.
  if (l.fx < 0.2 * width || l.fx > 10 * width) {
    return std::unexpected(lens_fault("the focal length is not a camera's for this image width"));
  }
  // The borders count as inside, so cx may equal the width.
  if (l.cx < 0 || l.cx > width || l.cy < 0 || l.cy > static_cast<double>(l.height_px)) {
    return std::unexpected(lens_fault("the principal point is outside the image"));
  }
  if (t.layer_size.width_px == 0 || t.layer_size.height_px == 0) {
    return std::unexpected(FootageError::LayerSize{t.layer_size.width_px, t.layer_size.height_px});
  }

  // The lighting list has no kept start: only order and values.
  if (t.lighting.empty()) return std::unexpected(FootageError::NoKeyframes{KeyframeList::Lighting});
  // Minus infinity lets the first finite time pass, whether it is zero or negative.
  double prev = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < t.lighting.size(); ++i) {
    const double at_s = t.lighting[i].at_s;
    if (!std::isfinite(at_s)) return std::unexpected(FootageError::NotFinite{"lighting"});
    // Equal times are refused too. The finite check has to come first, as NaN would make this
    // comparison false and be accepted.
    if (prev >= at_s) return std::unexpected(FootageError::KeyframeOutOfOrder{KeyframeList::Lighting, i, at_s, prev});
    prev = at_s;
  }
  // A second pass, so a fault in the order of the list is reported before a bad value in an
  // earlier keyframe.
  for (std::size_t i = 0; i < t.lighting.size(); ++i) {
    if (auto ok = check_lighting(t.lighting[i], i); !ok) return ok;
  }
  if (auto ok = check_draw_range_times(std::span<const DrawRangeKeyframe>(t.draw_range)); !ok) return ok;
  for (std::size_t i = 0; i < t.draw_range.size(); ++i) {
    if (auto ok = check_draw_range(t.draw_range[i], i); !ok) return ok;
  }

  if (t.frames.size() < 2) return std::unexpected(FootageError::TooFewFrames{t.frames.size()});
  for (std::size_t i = 0; i < t.frames.size(); ++i) {
    const TrackedFrame& f = t.frames[i];
    if (!all_finite({f.t_s, f.distance_m, f.road_height_m, f.road_centre_offset_m})) {
      return std::unexpected(FootageError::NotFinite{"frame"});
    }
    const auto& p = f.position_m;
    if (!all_finite({p[0], p[1], p[2]})) return std::unexpected(FootageError::NotFinite{"frame position"});
    const auto& q = f.rotation;
    if (!all_finite({q[0], q[1], q[2], q[3]})) return std::unexpected(FootageError::NotFinite{"frame rotation"});
    // The negated comparison also catches NaN. The width has its own check so that the error can
    // name the frame and the value.
    if (!(f.road_width_m > 0) || !std::isfinite(f.road_width_m)) {
      return std::unexpected(FootageError::Width{"frame " + std::to_string(i), f.road_width_m});
    }
    // A length from 0.999 to 1.001 passes, which leaves room for rounding in the file; 1.5 is
    // refused. Finite but huge components can overflow to infinity here, and that is refused as
    // well.
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(std::fabs(length - 1) <= 0.001)) return std::unexpected(FootageError::Rotation{i, length});
    if (i > 0) {
      const TrackedFrame& before = t.frames[i - 1];
      // Time and distance must both rise strictly from frame to frame, so a ride that stands still
      // for two frames is refused. This way a distance belongs to no more than one frame.
      if (!(f.t_s > before.t_s)) return std::unexpected(FootageError::TimeNotIncreasing{i, f.t_s, before.t_s});
      if (!(f.distance_m > before.distance_m)) {
        return std::unexpected(FootageError::DistanceNotIncreasing{i, f.distance_m, before.distance_m});
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Writing

void json_write(json::ValueWriter& w, const PinholeLens& lens) {
  // The tag is written by hand ahead of the declared fields, as it isn't a field of the lens but
  // is needed to read it back.
  w.begin_object();
  w.member("kind", lens_kinds[0]);
  json::write_fields(w, lens);
  w.end_object();
}

std::string json_typescript(json::Tag<PinholeLens>) {
  // The kind is spelled out here and must be kept the same as the first name in lens_kinds.
  return "{ kind: \"pinhole\"; " + json::typescript_members<PinholeLens>() + " }";
}

// A fixed view has nothing but its kind, so the object holds that one member.
void json_write(json::ValueWriter& w, const FixedView&) {
  w.begin_object();
  w.member("kind", view_kinds[0]);
  w.end_object();
}

std::string serialize_camera_track(const CameraTrack& track) {
  return json::write_compact(track, json::ExponentSign::Always);
}

}  // namespace quillmost::footage
