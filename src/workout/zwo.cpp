/*
 * Turns the XML text of a workout file into a flat list of timed blocks, header fields and
 * warnings, or stops at the first error. The reading loop pulls events one by one and tracks
 * depth: the root is 1, headers and the workout element are 2, blocks are 3 and cues are 4. A
 * block's start tag fills a pending slot, text events inside it add cues to that slot, and its end
 * tag commits it, so these three steps must stay in that order. Interval sets are held whole while
 * pending and unrolled into on and off blocks at commit. Header text gathers between a header's
 * start and end tags and is interpreted at the end tag. Values given on the root element are kept
 * aside and used at the end of the document if no header set them.
 */
#include "workout/zwo.hpp"

#include "common/bytes.hpp"
#include "workout/xml_pull.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

namespace quillmost::workout {
namespace {

// The spelling shown in errors and warnings about interval sets. Matching is done on the
// lower-case form instead, so changing this alters messages and not what is recognised.
constexpr std::string_view intervals_name = "IntervalsT";
// The largest 32-bit unsigned value, which a double holds exactly, so comparisons against it have
// no rounding error.
constexpr double max_u32 = 4294967295.0;

// Wraps the text in double quotes for a message and puts a backslash before each quote or
// backslash inside, so a"b becomes "a\"b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The name an element is compared by: its local part, ASCII lower case.
std::string local_name(std::string_view qualified) {
  // Cuts at the first colon, so both "x:Warmup" and "Warmup" compare as "warmup". A name without a
  // colon is used whole.
  const std::size_t colon = qualified.find(':');
  if (colon != std::string_view::npos) qualified.remove_prefix(colon + 1);
  return bytes::ascii_lower(qualified);
}

// A decimal floating-point number with optional sign, fraction and exponent,
// read from the value trimmed of surrounding white space.
std::optional<double> read_number(std::string_view raw) {
  std::string_view s = bytes::trim_unicode_whitespace(raw);
  // std::from_chars does not accept a leading plus, so it is removed here. The second sign check
  // is needed because "+-5" would otherwise be read as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Tested before the error code, so that trailing characters are refused even after a number that
  // is out of range: "250w" and "1e999w" both give nothing.
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: take what strtod makes of it
    // (an infinity or a value near zero).
    const std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  // The value may still be infinite or not a number, because from_chars also reads "inf" and
  // "nan". Callers that need a finite value must check for it.
  return value;
}

// Rounds to the nearest whole number, halves away from zero, and pins the result to the range of
// the type. Casting a double that is out of range is undefined, so the limits must be tested
// before the cast.
std::uint32_t round_clamp_u32(double value) {
  const double r = std::round(value);
  // Written as a negated comparison so that NaN, for which every ordering test is false, also ends
  // up as 0.
  if (!(r > 0)) return 0;
  if (r >= max_u32) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// The same rounding and pinning for eight bits: 89.5 gives 90, 300 gives 255, and a negative value
// or NaN gives 0.
std::uint8_t round_clamp_u8(double value) {
  const double r = std::round(value);
  if (!(r > 0)) return 0;
  if (r >= 255) return 255;
  return static_cast<std::uint8_t>(r);
}

// The same for sixteen bits. Infinity passes the second test and gives 65535.
std::uint16_t round_clamp_u16(double value) {
  const double r = std::round(value);
  if (!(r > 0)) return 0;
  if (r >= 65535) return 65535;
  return static_cast<std::uint16_t>(r);
}

// Builds an error that concerns one element. The text and value fields keep their defaults, and
// callers whose kind needs them fill them in afterwards.
ZwoError error_of(ZwoError::Kind kind, std::string element, std::uint64_t position) {
  ZwoError e;
  e.kind = kind;
  e.element = std::move(element);
  e.position = position;
  return e;
}

// Builds an error about the XML itself, which carries the parser's message and leaves the element
// name empty.
ZwoError malformed(std::uint64_t position, std::string message) {
  ZwoError e;
  e.kind = ZwoError::Kind::Malformed;
  e.position = position;
  e.text = std::move(message);
  return e;
}

// The attributes of one element, looked up ASCII-case-insensitively, the
// first match winning; values are unescaped when they are looked up.
class Attributes {
 public:
  // The position is the byte offset just after the element's tag and is used for each fault found
  // in its values. The keys and raw values are views into the document text, which must therefore
  // outlive this object.
  Attributes(std::vector<xml::Attribute> list, std::uint64_t position)
      : list_(std::move(list)), position_(position) {}

  // Absent → nothing; a value that cannot be unescaped → Malformed.
  std::expected<std::optional<std::string>, ZwoError> get(std::string_view name) const {
    for (const xml::Attribute& attribute : list_) {
      if (!bytes::equal_ignoring_ascii_case(attribute.key, name)) continue;
      auto value = xml::unescape(attribute.raw_value, xml::UnknownEntity::Refuse);
      // Since decoding waits until lookup, a bad reference in an attribute that is not asked for
      // does not fail the import.
      if (!value) return std::unexpected(malformed(position_, value.error().message()));
      return std::optional<std::string>(std::move(*value));
    }
    return std::optional<std::string>();
  }

 private:
  std::vector<xml::Attribute> list_;
  std::uint64_t position_;
};

// An interval set as written, before it is unrolled. Block indexes run over both parts: even ones
// are on parts and odd ones off parts, so index 3 is the off part of the second repetition.
struct PendingSet {
  std::uint16_t repeats = 0;
  std::uint32_t on_s = 0;
  std::uint32_t off_s = 0;
  Power on_power;
  Power off_power;
  std::optional<CadenceCue> cadence;
  std::optional<CadenceCue> resting;
  std::vector<std::pair<std::size_t, Cue>> cues;  // block index within the set
};

// The block element whose end tag has not been seen yet. It has to wait because its cues arrive as
// child elements after the start tag. The name and position are kept for errors and warnings
// raised at commit.
struct Pending {
  std::string element;
  std::uint64_t position = 0;
  std::variant<WorkoutBlock, PendingSet> body;
};

enum class Header { Name, Description, Author, SportType, DurationType, Category, FtpOverride };

// Expects a name already passed through local_name, because the comparisons are exact and lower
// case.
std::optional<Header> header_of(std::string_view name) {
  if (name == "name") return Header::Name;
  if (name == "description") return Header::Description;
  if (name == "author") return Header::Author;
  if (name == "sporttype") return Header::SportType;
  if (name == "durationtype") return Header::DurationType;
  if (name == "category") return Header::Category;
  if (name == "ftpoverride") return Header::FtpOverride;
  return std::nullopt;
}

// Holds the state of a single import. The collecting fields are in use between a header's start
// and end tags, and the pending slot between a block's. An instance serves for one run, since the
// results are moved out when the document ends.
class Reader {
 public:
  std::expected<ZwoImport, ZwoError> run(std::string_view text);

 private:
  std::expected<void, ZwoError> start_element(const xml::Event& event, std::size_t depth);
  std::expected<void, ZwoError> end_element(std::string_view name, std::size_t depth);
  std::expected<void, ZwoError> read_block(const std::string& name, const xml::Event& event);
  std::expected<void, ZwoError> commit();
  std::expected<void, ZwoError> add_cue(const xml::Event& event);

  std::expected<std::uint32_t, ZwoError> duration(const Attributes& a, std::string_view attribute,
                                                  const std::string& element, std::uint64_t position);
  std::expected<std::uint16_t, ZwoError> power(const Attributes& a, std::string_view attribute,
                                               const std::string& element, std::uint64_t position);
  std::expected<Power, ZwoError> power_range(const Attributes& a, std::string_view single, std::string_view low,
                                             std::string_view high, bool descending, const std::string& element,
                                             std::uint64_t position);
  std::expected<std::optional<CadenceCue>, ZwoError> cadence(const Attributes& a);

  bool in_workout_ = false;
  std::optional<Header> collecting_;
  std::uint64_t header_position_ = 0;
  std::string collected_;
  std::optional<Pending> pending_;
  std::vector<WorkoutBlock> blocks_;
  // Counts blocks after unrolling, including zero-length ones that are then dropped, so it can be
  // larger than the number of blocks kept.
  std::size_t expanded_ = 0;
  std::vector<ZwoWarning> warnings_;
  Workout workout_;
  // Root attributes are stored as raw strings and interpreted at the end of the document, once it
  // is known whether a header element has supplied the same value.
  std::optional<std::string> root_category_;
  std::optional<std::string> root_ftp_override_;
};

// Reads a required length in whole seconds. An absent, unreadable, negative, infinite or too large
// value is refused with one error kind, while a fraction is rounded and noted in a warning.
std::expected<std::uint32_t, ZwoError> Reader::duration(const Attributes& a, std::string_view attribute,
                                                        const std::string& element, std::uint64_t position) {
  auto raw = a.get(attribute);
  if (!raw) return std::unexpected(raw.error());
  // The lookup has two layers: the outer one says whether decoding worked, the inner one whether
  // the attribute exists. An absent attribute and an unreadable number are treated alike from here
  // on.
  std::optional<double> number = *raw ? read_number(**raw) : std::nullopt;
  if (!number || !std::isfinite(*number) || *number < 0 || *number > max_u32) {
    return std::unexpected(error_of(ZwoError::Kind::MissingDuration, element, position));
  }
  const double r = std::round(*number);
  // The range test above makes this cast well defined. A value such as 0.4 becomes 0 here, and the
  // block is later dropped at commit.
  const auto seconds = static_cast<std::uint32_t>(r);
  // Tells whether there was a fraction to round: 59.6 gives 60 and a warning, whereas 60 or 60.0
  // gives no warning.
  if (std::fabs(*number - std::trunc(*number)) > std::numeric_limits<double>::epsilon()) {
    ZwoWarning w;
    w.kind = ZwoWarning::Kind::DurationRounded;
    w.element = element;
    w.position = position;
    w.written = *number;
    w.rounded = seconds;
    warnings_.push_back(std::move(w));
  }
  return seconds;
}

std::expected<std::uint16_t, ZwoError> Reader::power(const Attributes& a, std::string_view attribute,
                                                     const std::string& element, std::uint64_t position) {
  auto raw = a.get(attribute);
  if (!raw) return std::unexpected(raw.error());
  std::optional<double> number = *raw ? read_number(**raw) : std::nullopt;
  if (!number || !std::isfinite(*number) || *number < 0) {
    return std::unexpected(error_of(ZwoError::Kind::MissingPower, element, position));
  }
  // This limit also keeps the result small: the largest accepted value rounds to at most 3000,
  // well within sixteen bits.
  if (*number >= 3.0) {
    ZwoError e = error_of(ZwoError::Kind::PowerInWatts, element, position);
    e.value = *number;
    return std::unexpected(std::move(e));
  }
  return static_cast<std::uint16_t>(std::round(*number * 1000.0));
}

// Reads either one steady power or a pair of bounds and returns both ends. The single attribute
// wins when it is present, even if its value is bad: that is then an error, and the bounds are not
// tried instead.
std::expected<Power, ZwoError> Reader::power_range(const Attributes& a, std::string_view single, std::string_view low,
                                                   std::string_view high, bool descending,
                                                   const std::string& element, std::uint64_t position) {
  auto present = a.get(single);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    auto p = power(a, single, element, position);
    if (!p) return std::unexpected(p.error());
    return Power{*p, *p};
  }
  auto from = power(a, low, element, position);
  if (!from) return std::unexpected(from.error());
  auto to = power(a, high, element, position);
  if (!to) return std::unexpected(to.error());
  // Puts the higher power first whichever way round the file gives the bounds: 0.5 and 0.75 become
  // 750 then 500. Without this flag the order is kept as written, so a ramp may go up or down.
  if (descending) return Power{std::max(*from, *to), std::min(*from, *to)};
  return Power{*from, *to};
}

// Cadence is optional, so a value that is not a finite number counts as absent and does not fail
// the import. A value that cannot be unescaped is still an error.
std::expected<std::optional<CadenceCue>, ZwoError> Reader::cadence(const Attributes& a) {
  auto finite = [&](std::string_view name) -> std::expected<std::optional<double>, ZwoError> {
    auto raw = a.get(name);
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return std::optional<double>();
    std::optional<double> n = read_number(**raw);
    if (!n || !std::isfinite(*n)) return std::optional<double>();
    return n;
  };
  auto single = finite("Cadence");
  if (!single) return std::unexpected(single.error());
  if (*single) {
    const std::uint8_t v = round_clamp_u8(**single);
    return std::optional<CadenceCue>(CadenceCue{v, v});
  }
  auto low = finite("CadenceLow");
  if (!low) return std::unexpected(low.error());
  auto high = finite("CadenceHigh");
  if (!high) return std::unexpected(high.error());
  // Two bounds are kept as written, without sorting. If one bound is given alone, it serves for
  // both ends, so a lone CadenceLow of 85 gives 85 to 85.
  if (*low && *high) return std::optional<CadenceCue>(CadenceCue{round_clamp_u8(**low), round_clamp_u8(**high)});
  if (*low || *high) {
    const std::uint8_t v = round_clamp_u8(*low ? **low : **high);
    return std::optional<CadenceCue>(CadenceCue{v, v});
  }
  return std::optional<CadenceCue>();
}

// Fills the pending slot from a block's start tag and adds nothing to the block list yet. The name
// must be the lower-case local name, because the branches compare against it exactly.
std::expected<void, ZwoError> Reader::read_block(const std::string& name, const xml::Event& event) {
  const std::uint64_t position = event.end;
  auto list = xml::parse_attributes(event.attributes);
  if (!list) return std::unexpected(malformed(position, list.error().message()));
  const Attributes a(std::move(*list), position);

  Pending pending;
  pending.position = position;
  if (name == "intervalst") {
    const std::string element(intervals_name);
    pending.element = element;
    auto repeat_raw = a.get("Repeat");
    if (!repeat_raw) return std::unexpected(repeat_raw.error());
    std::optional<double> repeat = *repeat_raw ? read_number(**repeat_raw) : std::nullopt;
    // A repeat count that is absent, unreadable or rounds to 0, such as 0.4, shares the error kind
    // used for durations. Refusing 0 here means that a pending set has at least two blocks.
    if (!repeat || !std::isfinite(*repeat) || round_clamp_u32(*repeat) == 0) {
      return std::unexpected(error_of(ZwoError::Kind::MissingDuration, element, position));
    }
    PendingSet set;
    // Pinned to sixteen bits, so 70000 repetitions become 65535. A single set can then unroll to
    // at most 131,070 blocks.
    set.repeats = static_cast<std::uint16_t>(std::min<std::uint32_t>(round_clamp_u32(*repeat), 65535));
    auto on_s = duration(a, "OnDuration", element, position);
    if (!on_s) return std::unexpected(on_s.error());
    auto off_s = duration(a, "OffDuration", element, position);
    if (!off_s) return std::unexpected(off_s.error());
    auto on = power_range(a, "OnPower", "PowerOnLow", "PowerOnHigh", false, element, position);
    if (!on) return std::unexpected(on.error());
    auto off = power_range(a, "OffPower", "PowerOffLow", "PowerOffHigh", false, element, position);
    if (!off) return std::unexpected(off.error());
    auto cad = cadence(a);
    if (!cad) return std::unexpected(cad.error());
    auto resting_raw = a.get("CadenceResting");
    if (!resting_raw) return std::unexpected(resting_raw.error());
    // The cadence for the off parts is a single value. An unreadable one is ignored, which leaves
    // the off parts without a cadence.
    if (*resting_raw) {
      if (std::optional<double> r = read_number(**resting_raw); r && std::isfinite(*r)) {
        const std::uint8_t v = round_clamp_u8(*r);
        set.resting = CadenceCue{v, v};
      }
    }
    set.on_s = *on_s;
    set.off_s = *off_s;
    set.on_power = *on;
    set.off_power = *off;
    set.cadence = *cad;
    pending.body = std::move(set);
    pending_ = std::move(pending);
    return {};
  }

  pending.element = name;
  WorkoutBlock block;
  auto seconds = duration(a, "Duration", name, position);
  if (!seconds) return std::unexpected(seconds.error());
  // The extent must be set in seconds, because commit reads that alternative directly and std::get
  // throws if another one is held.
  block.extent = Seconds{*seconds};
  if (name == "freeride") {
    auto test = a.get("FtpTest");
    if (!test) return std::unexpected(test.error());
    // Only the value "1", with white space around it allowed, marks a test. An absent attribute or
    // a word such as "true" gives an ordinary free ride.
    block.target = FreeRide{*test && bytes::trim_unicode_whitespace(**test) == "1"};
  } else if (name == "maxeffort") {
    block.target = MaxEffort{};
  } else {
    // Cooldown alone asks for the higher power first. The remaining block kinds keep the order of
    // their bounds.
    auto range = power_range(a, "Power", "PowerLow", "PowerHigh", name == "cooldown", name, position);
    if (!range) return std::unexpected(range.error());
    block.target = *range;
  }
  auto cad = cadence(a);
  if (!cad) return std::unexpected(cad.error());
  block.cadence_cue = *cad;
  pending.body = std::move(block);
  pending_ = std::move(pending);
  return {};
}

// Attaches a text event to the pending block. The caller must have checked that there is one,
// because the slot is used here without a test.
std::expected<void, ZwoError> Reader::add_cue(const xml::Event& event) {
  auto list = xml::parse_attributes(event.attributes);
  if (!list) return std::unexpected(malformed(event.end, list.error().message()));
  const Attributes a(std::move(*list), event.end);
  auto offset_raw = a.get("timeoffset");
  if (!offset_raw) return std::unexpected(offset_raw.error());
  // A cue without a usable time cannot be placed, so it is left out without a warning. An absent
  // message, by contrast, gives a cue with empty text.
  if (!*offset_raw) return {};
  std::optional<double> offset = read_number(**offset_raw);
  if (!offset || !std::isfinite(*offset)) return {};
  auto message_raw = a.get("message");
  if (!message_raw) return std::unexpected(message_raw.error());
  Cue cue{message_raw->value_or(std::string()), round_clamp_u32(*offset)};

  // In a plain block the offset already counts from the block's start, so it is stored as it is,
  // without comparing it to the block's length.
  if (auto* block = std::get_if<WorkoutBlock>(&pending_->body)) {
    block->cues.push_back(std::move(cue));
    return {};
  }
  auto& set = std::get<PendingSet>(pending_->body);
  const std::size_t count = 2 * static_cast<std::size_t>(set.repeats);
  if (count == 0) return {};
  const std::uint64_t period = static_cast<std::uint64_t>(set.on_s) + set.off_s;
  // With no length at all the division below would be by zero. The cue goes to the first part,
  // which commit drops together with the rest of the set.
  if (period == 0) {
    cue.offset = 0;
    set.cues.emplace_back(0, std::move(cue));
    return {};
  }
  // Converts an offset from the start of the set into a part and an offset within that part. With
  // 60 s on and 30 s off, 100 s is 10 s into the second repetition, giving index 2 and offset 10,
  // while 75 s falls in the first off part, giving index 1 and offset 15.
  const std::uint64_t r = cue.offset % period;
  std::uint64_t k = 2 * (cue.offset / period) + (r >= set.on_s ? 1 : 0);
  // An offset beyond the end of the set goes to its last part. Without this limit, the index would
  // run past the vector that commit sizes to the count.
  k = std::min<std::uint64_t>(k, count - 1);
  cue.offset = static_cast<std::uint32_t>(r >= set.on_s ? r - set.on_s : r);
  set.cues.emplace_back(static_cast<std::size_t>(k), std::move(cue));
  return {};
}

// Turns the pending element into finished blocks. It does nothing when the slot is empty, which is
// the case after elements that were skipped with a warning.
std::expected<void, ZwoError> Reader::commit() {
  if (!pending_) return {};
  Pending pending = std::move(*pending_);
  pending_.reset();
  // Called once for each unrolled block, so a set of ten repetitions with no off time gives ten
  // warnings and keeps its ten on parts.
  auto keep = [&](WorkoutBlock block) {
    if (std::get<Seconds>(block.extent).value == 0) {
      ZwoWarning w;
      w.kind = ZwoWarning::Kind::ZeroDurationBlock;
      w.element = pending.element;
      w.position = pending.position;
      warnings_.push_back(std::move(w));
      return;
    }
    blocks_.push_back(std::move(block));
  };
  auto too_many = [&] {
    return std::unexpected(error_of(ZwoError::Kind::TooManyBlocks, pending.element, pending.position));
  };
  if (auto* block = std::get_if<WorkoutBlock>(&pending.body)) {
    if (expanded_ + 1 > max_zwo_blocks) return too_many();
    ++expanded_;
    keep(std::move(*block));
    return {};
  }
  PendingSet& set = std::get<PendingSet>(pending.body);
  const std::size_t count = 2 * static_cast<std::size_t>(set.repeats);
  // Checked before anything is allocated or unrolled, so a set that would pass the limit costs no
  // memory.
  if (expanded_ + count > max_zwo_blocks) return too_many();
  expanded_ += count;
  std::vector<std::vector<Cue>> cues;
  // The per-block lists are created only if the set has cues. Cues for the same part keep the
  // order they had in the file.
  if (!set.cues.empty()) {
    cues.resize(count);
    for (auto& [k, cue] : set.cues) cues[k].push_back(std::move(cue));
  }
  for (std::size_t k = 0; k < count; ++k) {
    const bool on = k % 2 == 0;
    WorkoutBlock block;
    block.extent = Seconds{on ? set.on_s : set.off_s};
    block.target = on ? set.on_power : set.off_power;
    block.cadence_cue = on ? set.cadence : set.resting;
    // Repetitions are numbered from 1, so indexes 4 and 5 are both repetition 3. The number comes
    // from the index, so dropping zero-length parts leaves the others' numbers unchanged.
    block.set_position =
        SetPosition{static_cast<std::uint16_t>(k / 2 + 1), set.repeats, on ? SetPart::On : SetPart::Off};
    if (!cues.empty()) block.cues = std::move(cues[k]);
    keep(std::move(block));
  }
  return {};
}

// Decides by depth what a start tag means. The root, at depth 1, matches no branch, so its name is
// not checked.
std::expected<void, ZwoError> Reader::start_element(const xml::Event& event, std::size_t depth) {
  const std::string name = local_name(event.name);
  const std::uint64_t position = event.end;
  auto warn_unknown = [&] {
    ZwoWarning w;
    w.kind = ZwoWarning::Kind::UnknownElement;
    w.element = name;
    w.position = position;
    warnings_.push_back(std::move(w));
  };
  if (depth == 2) {
    if (std::optional<Header> header = header_of(name)) {
      collecting_ = header;
      header_position_ = position;
      // Starts each header with an empty buffer. When a header such as the name occurs twice, the
      // later one replaces the earlier.
      collected_.clear();
    } else if (name == "workout") {
      in_workout_ = true;
    } else if (name != "tags") {
      warn_unknown();
    }
    return {};
  }
  if (depth == 3) {
    // Children of other second-level elements, such as those inside the tags element, are passed
    // over without a warning.
    if (!in_workout_) return {};
    static constexpr std::string_view blocks[] = {"warmup",   "ramp",     "steadystate", "solidstate",
                                                  "cooldown", "freeride", "maxeffort",   "intervalst"};
    if (std::find(std::begin(blocks), std::end(blocks), name) != std::end(blocks)) return read_block(name, event);
    if (name == "restday" || name == "textevent" || name == "gameplayevent" || name == "textnotification") {
      warn_unknown();
      return {};
    }
    // Inside the workout element an unknown name ends the import, whereas at depth 2 it gives only
    // a warning. Skipping a possible block would shift everything after it in time.
    return std::unexpected(error_of(ZwoError::Kind::UnknownBlock, name, position));
  }
  if (depth == 4) {
    if (name == "textevent") {
      // A text event counts only inside a block that is being read. One placed directly in the
      // workout element has no block to belong to and gets the warning above.
      if (pending_) return add_cue(event);
    } else if (name == "restday" || name == "gameplayevent" || name == "textnotification") {
      warn_unknown();
    }
  }
  return {};
}

// Finishes whatever the matching start tag began. The depth passed must be that of the element
// being closed, the same number start_element received for it.
std::expected<void, ZwoError> Reader::end_element(std::string_view name, std::size_t depth) {
  if (depth == 2) {
    if (collecting_) {
      const Header header = *collecting_;
      collecting_.reset();
      const std::string text = std::move(collected_);
      // A moved-from string has an unspecified value, so it is cleared before it is used again.
      collected_.clear();
      switch (header) {
        case Header::Name: workout_.name = text; break;
        case Header::Description: workout_.description = text; break;
        case Header::Author: workout_.author = text; break;
        case Header::SportType: {
          const std::string sport = bytes::ascii_lower(bytes::trim_unicode_whitespace(text));
          // An empty sport type is accepted as if the element were absent. The error carries the
          // text as written, not the trimmed lower-case form used for the comparison.
          if (!sport.empty() && sport != "bike" && sport != "ride") {
            ZwoError e = error_of(ZwoError::Kind::SportNotCycling, "sporttype", header_position_);
            e.text = text;
            return std::unexpected(std::move(e));
          }
          break;
        }
        case Header::DurationType: {
          const std::string kind = bytes::ascii_lower(bytes::trim_unicode_whitespace(text));
          if (!kind.empty() && kind != "time") {
            ZwoError e = error_of(ZwoError::Kind::DurationNotTime, "durationtype", header_position_);
            e.text = text;
            return std::unexpected(std::move(e));
          }
          break;
        }
        case Header::Category: {
          const std::string_view trimmed = bytes::trim_unicode_whitespace(text);
          // A blank category leaves the field unset, so the value from the root element can still
          // apply.
          if (!trimmed.empty()) workout_.category = parse_category(trimmed);
          break;
        }
        case Header::FtpOverride: {
          std::optional<double> n = read_number(text);
          // NaN fails this comparison too, so zero, negative and unreadable values all leave the
          // override unset and the root attribute still in play.
          if (n && *n > 0) workout_.ftp_override_w = round_clamp_u16(*n);
          break;
        }
      }
    }
    if (name == "workout") in_workout_ = false;
    return {};
  }
  if (depth == 3 && in_workout_) return commit();
  return {};
}

// Drives the import. The depth is the number of open elements, so a starting element is at depth
// plus one, and an ending one is at the current depth until it is lowered.
std::expected<ZwoImport, ZwoError> Reader::run(std::string_view text) {
  xml::PullReader reader(text);
  std::size_t depth = 0;
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected(malformed(event.error().position, event.error().message()));
    switch (event->kind) {
      case xml::EventKind::Start:
      case xml::EventKind::Empty: {
        if (depth == 0) {
          // A root attribute list that cannot be read is ignored.
          if (auto list = xml::parse_attributes(event->attributes)) {
            const Attributes a(std::move(*list), event->end);
            // A root value that cannot be unescaped also counts as absent here, unlike the same
            // fault on a block's attribute.
            if (auto v = a.get("category"); v && *v) root_category_ = **v;
            if (auto v = a.get("ftpOverride"); v && *v) root_ftp_override_ = **v;
          }
        }
        if (auto r = start_element(*event, depth + 1); !r) return std::unexpected(r.error());
        if (event->kind == xml::EventKind::Start) {
          // An empty element never raises the depth. Its end is handled at once with the same
          // number its start received, so a self-closed block is still committed.
          ++depth;
        } else if (auto r2 = end_element(local_name(event->name), depth + 1); !r2) {
          return std::unexpected(r2.error());
        }
        break;
      }
      case xml::EventKind::End: {
        if (auto r = end_element(local_name(event->name), depth); !r) return std::unexpected(r.error());
        if (depth > 0) --depth;
        break;
      }
      case xml::EventKind::Text: {
        // All text is decoded, even where it is not collected, so a malformed reference anywhere
        // in it fails the import. Adding the start of the text makes the position count from the
        // document: a fault at offset 5 in text starting at byte 40 is reported at byte 45.
        auto decoded = xml::unescape(event->text, xml::UnknownEntity::Drop);
        if (!decoded) return std::unexpected(malformed(event->text_start + decoded.error().position,
                                                       decoded.error().message()));
        // Text is appended because comments or child elements can split a header into several text
        // events.
        if (collecting_) collected_ += *decoded;
        break;
      }
      case xml::EventKind::CData:
      case xml::EventKind::Comment:
      case xml::EventKind::Declaration:
      case xml::EventKind::Instruction:
      case xml::EventKind::DocType:
        break;
      case xml::EventKind::Eof: {
        // Header elements take precedence over root attributes, wherever they stand in the file.
        if (!workout_.category && root_category_) workout_.category = parse_category(*root_category_);
        if (!workout_.ftp_override_w && root_ftp_override_) {
          std::optional<double> n = read_number(*root_ftp_override_);
          if (n && *n > 0) workout_.ftp_override_w = round_clamp_u16(*n);
        }
        // The reader has already checked that every element is closed, so no block is still
        // pending here. The list is also empty when every block had zero length.
        if (blocks_.empty()) return std::unexpected(error_of(ZwoError::Kind::NoBlocks, {}, 0));
        workout_.blocks = std::move(blocks_);
        return ZwoImport{std::move(workout_), std::move(warnings_)};
      }
    }
  }
}

}  // namespace

std::string plain_decimal(double value) {
  // Infinity and NaN have no digits to lay out, so their usual text is returned.
  if (!std::isfinite(value)) return fmt::format("{}", value);
  // The shortest round-trip form, then laid out without an exponent.
  const std::string shortest = fmt::format("{}", value);
  std::string_view s = shortest;
  std::string out;
  if (!s.empty() && s[0] == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  const std::string_view mantissa = s.substr(0, e);
  // The exponent text includes its sign, which atoi accepts: "+20" gives 20 and "-05" gives -5.
  const int exponent = e == std::string_view::npos ? 0 : std::atoi(std::string(s.substr(e + 1)).c_str());
  const std::size_t dot = mantissa.find('.');
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The decimal point sits after `point` digits.
  long point = static_cast<long>(dot == std::string_view::npos ? mantissa.size() : dot) + exponent;
  // Removes leading zeros and moves the point with them, but keeps one digit before the point, so
  // 0.5 stays "0.5".
  while (digits.size() > 1 && digits.front() == '0' && point > 1) {
    digits.erase(digits.begin());
    --point;
  }
  while (digits.size() > static_cast<std::size_t>(std::max(point, 1L)) && digits.back() == '0') digits.pop_back();
  // The number is below one and was written with an exponent. For 1e-05 the point is at -4, so
  // four zeros go between "0." and the digit, giving 0.00001.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    // Fills up to the point with zeros: 1.5e+20 has the digits "15" and its point at 21, so 19
    // zeros follow.
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The final return covers a kind outside the enumeration and gives an empty string.
std::string ZwoWarning::message() const {
  switch (kind) {
    case Kind::UnknownElement: return fmt::format("<{}> at byte {}: unknown element, skipped", element, position);
    case Kind::ZeroDurationBlock: return fmt::format("<{}> at byte {}: zero-duration block dropped", element, position);
    case Kind::DurationRounded:
      return fmt::format("<{}> at byte {}: duration {} s rounded to {} s", element, position, plain_decimal(written),
                         rounded);
  }
  return {};
}

// Each kind uses only the fields that were filled in for it, so code that creates an error must
// set the text or value its message prints.
std::string ZwoError::message() const {
  switch (kind) {
    case Kind::Malformed: return fmt::format("malformed XML at byte {}: {}", position, text);
    case Kind::SportNotCycling:
      return fmt::format("<{}> at byte {}: sportType {} is not \"bike\" or \"ride\" \u2014 a run workout's numbers are paces",
                         element, position, quoted(text));
    case Kind::DurationNotTime:
      return fmt::format(
          "<{}> at byte {}: durationType {} is not \"time\" \u2014 a distance workout's Duration is in metres", element,
          position, quoted(text));
    case Kind::UnknownBlock:
      return fmt::format("<{}> at byte {}: unrecognised inside <workout>, so its extent cannot be known", element,
                         position);
    case Kind::MissingDuration: return fmt::format("<{}> at byte {}: missing or non-numeric duration", element, position);
    case Kind::MissingPower: return fmt::format("<{}> at byte {}: missing or non-numeric power", element, position);
    case Kind::PowerInWatts:
      return fmt::format(
          "<{}> at byte {}: power {} is 3.0 or more, which reads as watts, not a fraction of FTP \u2014 use ftpOverride "
          "for a fixed-watt workout",
          element, position, plain_decimal(value));
    case Kind::NoBlocks: return "the workout has no blocks left to ride";
    case Kind::TooLarge:
      return fmt::format("the workout file is {} bytes, more than the {} bytes a workout file may have", position,
                         max_zwo_bytes);
    case Kind::TooManyBlocks:
      return fmt::format("<{}> at byte {}: the workout would expand to more than {} blocks, too many to ride", element,
                         position, max_zwo_blocks);
  }
  return {};
}

std::expected<ZwoImport, ZwoError> import_zwo(std::string_view text) {
  // A file of exactly the limit is still read. The size travels in the position field, where the
  // message expects it.
  if (text.size() > max_zwo_bytes) {
    ZwoError e;
    e.kind = ZwoError::Kind::TooLarge;
    e.position = text.size();
    return std::unexpected(std::move(e));
  }
  // A new reader for each call means that no depth, pending block or warning carries over from an
  // earlier import.
  return Reader().run(text);
}

}  // namespace quillmost::workout
