/*
 * Turns one published view of a ride into the JSON text of the snapshot event and times it by the
 * ride's clock. The publisher reads the clock once per step, starts the ride clock when the ride
 * is under way, has the text built and hands it to the emitter. The text is made by nested write
 * functions that share one Writer, which places the commas and gathers small pieces in a buffer.
 * That buffer reaches the string for certain only when the Writer is destroyed, so the string is
 * complete only after that.
 */
#include "ride/snapshot_event.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <utility>

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "common/float_text.hpp"

namespace quillmost::ride {
namespace {

// The position in this table is the code, so the order must follow the codes: 3 is "threshold".
// The tables below are indexed the same way, and reordering one changes what the pages read
// without a compile error.
constexpr std::array<std::string_view, 6> zone_names{"recovery", "endurance", "tempo",
                                                     "threshold", "vo2_max",   "anaerobic"};
constexpr std::array<std::string_view, 5> set_mark_names{"stock", "club", "pro", "grand_tour", "legend"};
constexpr std::array<std::string_view, 3> band_names{"under", "in", "over"};
constexpr std::array<std::string_view, 3> erg_names{"on", "off", "unavailable"};
// The ramp's four judged ends, by their codes; the player's other ends (a
// silent trainer, ERG lost, running out) never show as an end of the ramp.
constexpr std::array<std::string_view, 4> ramp_end_names{"done", "cadence_collapse", "stopped", "ride_ended"};
// The longest key of the event ("heart_rate_monitor_paired" and the like).
constexpr std::size_t max_key_bytes = 32;
// Bytes one rider takes in the event, to reserve the string once.
constexpr std::size_t bytes_per_rider = 400;
constexpr std::size_t bytes_besides_riders = 1024;
// Where a real's shortest plain text is its document form.
constexpr double plain_real_low = 1e-5;
constexpr double plain_real_high = 1e16;
// Power-to-weight travels in tenths.
constexpr double tenths = 10.0;

// A key as it is written after another member: `,"name":`.
struct Key {
  // N counts the literal's closing zero. For "id", N is 3 and the text becomes `,"id":`, 6
  // characters or N + 3. The name is copied without escaping, so a key must not hold quotes or
  // backslashes.
  template <std::size_t N>
  consteval Key(const char (&name)[N]) {  // NOLINT(google-explicit-constructor): keys are written as literals
    static_assert(N - 1 <= max_key_bytes, "a snapshot key fits its buffer");
    text[0] = ',';
    text[1] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) text[i + 2] = name[i];
    text[N + 1] = '"';
    text[N + 2] = ':';
    size = N + 3;
  }
  // The four extra bytes are the comma, the two quotes and the colon, so a name of exactly 32
  // bytes still fits.
  std::array<char, max_key_bytes + 4> text{};
  std::size_t size = 0;
};

// A small JSON writer over one string: each call writes one key or value
// with the comma before it when it is not the first of its object.
class Writer {
 public:
  // Keeps a reference, so the string must outlive the writer.
  explicit Writer(std::string& out) : out_(out) {}
  // A copy would carry the same unflushed bytes and append them to the string a second time.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  // Hands what is gathered to the string; the writer gathers small pieces
  // in a buffer of its own, as appending each to the string costs more.
  void flush() {
    out_.append(buffer_.data(), used_);
    used_ = 0;
  }

  // Writes no comma of its own: the key or element call before it has already done so. Only keys
  // and elements look at first_; opening sets it for the first member inside.
  void open() {
    put('{');
    first_ = true;
  }
  void close() {
    put('}');
    // The closed object is itself a value, so what follows it on the same level needs a comma.
    first_ = false;
  }
  void open_array() {
    put('[');
    first_ = true;
  }
  void close_array() {
    put(']');
    first_ = false;
  }
  // The next array element.
  void element() {
    if (!first_) put(',');
    first_ = false;
  }
  // One append per key, its comma and quotes made at compile time: the
  // event is mostly keys.
  Writer& key(const Key& name) {
    if (first_) {
      // The stored key starts with its comma; starting one byte later leaves it out for the first
      // member.
      put(name.text.data() + 1, name.size - 1);
    } else {
      put(name.text.data(), name.size);
    }
    first_ = true;  // the value that follows needs no comma
    return *this;
  }
  // A rider id as an object key: its decimal text.
  Writer& id_key(std::uint64_t id) {
    // Goes through element() for the comma, as the id is only known at run time: a second id of 7
    // comes out as `,"7":`.
    element();
    put('"');
    unsigned_value(id);
    put("\":");
    first_ = true;
    return *this;
  }

  template <class T>
  void unsigned_value(T value) {
    // The largest 64-bit number has 20 digits, so the conversion cannot run out of room.
    std::array<char, 24> digits;  // NOLINT(cppcoreguidelines-pro-type-member-init): to_chars fills it
    const auto done = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    put(std::string_view(digits.data(), static_cast<std::size_t>(done.ptr - digits.data())));
    first_ = false;
  }
  void real(double value) {
    // Between 1e-5 and 1e16 the shortest text without an exponent is the
    // document form itself (with ".0" on a whole number); anything else
    // takes the general writer.
    const double magnitude = std::fabs(value);
    // Zero fails the lower bound, infinity the upper one and a NaN both, so those three take the
    // general writer too.
    if (magnitude >= plain_real_low && magnitude < plain_real_high) {
      std::array<char, 32> digits;  // NOLINT(cppcoreguidelines-pro-type-member-init): to_chars fills it
      const auto done = std::to_chars(digits.data(), digits.data() + digits.size(), value);
      const std::string_view text(digits.data(), static_cast<std::size_t>(done.ptr - digits.data()));
      // The shortest text can have an exponent even inside the range: 100000 gives "1e+05" and
      // goes on to the general writer, while 250 gives "250" and is written as 250.0.
      if (text.find('e') == std::string_view::npos) {
        put(text);
        if (text.find('.') == std::string_view::npos) put(".0");
        first_ = false;
        return;
      }
    }
    // The general writer appends straight to the string, so the gathered bytes must go first or
    // the number would land ahead of its own key.
    flush();
    json::append_document_real(out_, value);
    first_ = false;
  }
  // A 32-bit float with its own shortest digits (0.1F is 0.1, not
  // 0.10000000149011612); not finite is null.
  void real32(float value) {
    if (!std::isfinite(value)) {
      null();
      return;
    }
    std::array<char, 32> digits{};
    const auto done = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const std::string_view text(digits.data(), static_cast<std::size_t>(done.ptr - digits.data()));
    if (text.find('e') == std::string_view::npos) {
      // The float's own shortest digits, with ".0" on a whole number as
      // every real of ours is written.
      put(text);
      if (text.find('.') == std::string_view::npos) put(".0");
      first_ = false;
      return;
    }
    // Reads the float's short digits back as a double instead of widening the float, which would
    // bring in extra digits. For 1e-7F the text "1e-07" becomes the double nearest to 1e-7, and
    // real() then picks the form.
    double widened = 0.0;
    std::from_chars(digits.data(), done.ptr, widened);
    real(widened);
  }
  void boolean(bool value) {
    put(value ? "true" : "false");
    first_ = false;
  }
  void null() {
    put("null");
    first_ = false;
  }
  void text(std::string_view value) {
    // The repaired copy runs through this same check, so it has to be valid UTF-8 for the
    // recursion to end. Valid text is written without a copy.
    if (!bytes::validate_utf8(value)) {
      const std::string repaired = bytes::utf8_lossy(value);
      text(repaired);
      return;
    }
    put('"');
    // Runs of plain characters go in whole; only quotes, backslashes and
    // control characters are written one by one.
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      const auto byte = static_cast<unsigned char>(c);
      // Compared as an unsigned byte, so the bytes of a multi-byte character, 0x80 and up, count
      // as plain and stay in their run.
      if (c != '"' && c != '\\' && byte >= 0x20) continue;
      // Writes the run before the special character. For `a"b` that is the a, then the escaped
      // quote; the b is left for the write after the loop.
      put(value.substr(run, i - run));
      run = i + 1;
      if (byte >= 0x20) {
        const std::array<char, 2> escaped{'\\', c};
        put(escaped.data(), escaped.size());
      } else {
        static constexpr std::string_view hex_digits = "0123456789abcdef";
        const std::array<char, 6> escaped{'\\', 'u', '0', '0', hex_digits[byte >> 4U], hex_digits[byte & 0xFU]};
        put(escaped.data(), escaped.size());
      }
    }
    put(value.substr(run));
    put('"');
    first_ = false;
  }
  // Skips the UTF-8 check and the escaping that text() does, so it must not be given text from
  // riders or workouts.
  void name(std::string_view value) {  // a fixed name of ours
    put('"');
    put(value);
    put('"');
    first_ = false;
  }
  template <class T>
  void optional_unsigned(const std::optional<T>& value) {
    if (value) {
      unsigned_value(*value);
    } else {
      null();
    }
  }

 private:
  void put(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
  }
  void put(std::string_view text) {
    // used_ never exceeds the buffer's size, so the subtraction cannot wrap. A piece that does not
    // fit is not split: the buffer is emptied first, and a piece larger than the whole buffer then
    // goes directly to the string, still in order.
    if (text.size() > buffer_.size() - used_) {
      flush();
      if (text.size() > buffer_.size()) {
        out_.append(text);
        return;
      }
    }
    std::copy(text.begin(), text.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += text.size();
  }
  void put(const char* text, std::size_t size) { put(std::string_view(text, size)); }

  std::string& out_;
  // True while the next key or element is the first of its object or array.
  bool first_ = true;
  std::array<char, 4096> buffer_;  // NOLINT(cppcoreguidelines-pro-type-member-init): only used_ bytes are read
  std::size_t used_ = 0;
};

// Writes the name at position `code`, or null for a code past the table's end: with the six zone
// names, 5 is "anaerobic" and 6 is null.
template <std::size_t N>
void write_code(Writer& w, const std::array<std::string_view, N>& names, std::size_t code) {
  if (code < names.size()) {
    w.name(names[code]);
  } else {
    w.null();
  }
}

void write_kit(Writer& w, const protocol::KitChoiceWire& kit) {
  w.open();
  w.key("jersey").unsigned_value(kit.jersey);
  w.key("shorts").unsigned_value(kit.shorts);
  w.key("sock").unsigned_value(kit.sock);
  w.key("shoe").unsigned_value(kit.shoe);
  w.key("helmet").unsigned_value(kit.helmet);
  w.key("glasses").unsigned_value(kit.glasses);
  w.key("skin").unsigned_value(kit.skin);
  w.key("frame").unsigned_value(kit.frame);
  w.key("bike").unsigned_value(kit.bike);
  w.close();
}

// Answers null for an unknown id. The pointer leads into the map itself and holds only while that
// entry stays there.
template <class V>
const V* find_in(const std::map<std::uint64_t, V>& map, std::uint64_t id) {
  const auto found = map.find(id);
  return found == map.end() ? nullptr : &found->second;
}

// Joins the rider's state with what the maps know under the same id. A missing entry is written as
// null and not left out, so each rider has the same keys.
void write_rider(Writer& w, const protocol::RiderStateWire& rider, const RiderMaps& maps) {
  w.open();
  w.key("id").unsigned_value(rider.id);
  w.key("distance_m").real(rider.distance_m);
  w.key("speed_ms").real(rider.speed_ms);
  w.key("gradient").real32(rider.gradient);
  w.key("power_w").unsigned_value(rider.power_w);
  w.key("cadence_rpm").unsigned_value(rider.cadence_rpm);
  w.key("offset").real32(rider.offset);
  w.key("country");
  if (const auto* country = find_in(maps.countries, rider.id)) {
    const std::array<char, 2> letters{static_cast<char>((*country)[0]), static_cast<char>((*country)[1])};
    // The two letters are data, not a fixed name, so they go through the check and the escaping.
    w.text(std::string_view(letters.data(), letters.size()));
  } else {
    w.null();
  }
  const auto* ridden = find_in(maps.ridden_and_w_per_kg, rider.id);
  w.key("w_per_kg");
  if (ridden != nullptr) {
    // The stored whole number is in tenths: 35 is written as 3.5. Dividing as a double keeps the
    // fraction.
    w.real(static_cast<double>(ridden->second) / tenths);
  } else {
    w.null();
  }
  w.key("distance_ridden_m");
  if (ridden != nullptr) {
    w.unsigned_value(ridden->first);
  } else {
    w.null();
  }
  w.key("set_mark");
  if (const auto* mark = find_in(maps.set_marks, rider.id)) {
    // Null has two causes here: no entry for the rider, or a mark beyond the table.
    write_code(w, set_mark_names, *mark);
  } else {
    w.null();
  }
  w.close();
}

// Writes the cue's kind, then the fields that belong to its type. A cue type without a branch
// below still compiles and goes out with its kind alone, so a new cue with fields needs a branch
// here and its form in the payload type.
void write_coaching(Writer& w, const workout::Coaching& coaching) {
  namespace c = workout::coaching;
  w.open();
  w.key("kind").name(workout::coaching_name(coaching));
  std::visit(
      [&](const auto& cue) {
        using C = std::decay_t<decltype(cue)>;
        if constexpr (std::is_same_v<C, c::SpiralReleaseEasing>) {
          w.key("eased_w").unsigned_value(cue.eased_w);
          w.key("recovery_rpm").unsigned_value(cue.recovery_rpm);
        } else if constexpr (std::is_same_v<C, c::NearRelease>) {
          w.key("trigger_rpm").unsigned_value(cue.trigger_rpm);
          w.key("cadence_rpm").unsigned_value(cue.cadence_rpm);
        } else if constexpr (std::is_same_v<C, c::UnderTargetErgOff>) {
          w.key("target_w").unsigned_value(cue.target_w);
        } else if constexpr (std::is_same_v<C, c::Countdown>) {
          w.key("seconds_left").unsigned_value(cue.seconds_left);
          w.key("next_watts").unsigned_value(cue.next_watts);
        } else if constexpr (std::is_same_v<C, c::CadenceCueMissed>) {
          w.key("low_rpm").unsigned_value(cue.low_rpm);
          w.key("high_rpm").unsigned_value(cue.high_rpm);
          w.key("cadence_rpm").unsigned_value(cue.cadence_rpm);
        } else if constexpr (std::is_same_v<C, c::RampStartsIn>) {
          w.key("seconds").unsigned_value(cue.seconds);
          w.key("first_w").unsigned_value(cue.first_w);
        } else if constexpr (std::is_same_v<C, c::RampEnded>) {
          w.key("end");
          write_code(w, ramp_end_names, static_cast<std::size_t>(cue.end));
        } else if constexpr (std::is_same_v<C, c::BlockCue>) {
          w.key("message").text(cue.message);
        }
      },
      coaching);
  w.close();
}

// Writes the bare object; the caller puts a key before it or uses it alone. Values that are absent
// become null, so the keys of this object stay the same from step to step.
void write_workout(Writer& w, const workout::WorkoutView& v) {
  w.open();
  w.key("clock_ticks").unsigned_value(v.clock_ticks);
  w.key("total_ticks").optional_unsigned(v.total_ticks);
  w.key("block_index").unsigned_value(v.block_index);
  w.key("block_time_left_ticks").unsigned_value(v.block_time_left_ticks);
  w.key("block_distance_left_m").optional_unsigned(v.block_distance_left_m);
  w.key("target_w").optional_unsigned(v.target_w);
  w.key("zone");
  if (v.zone) {
    write_code(w, zone_names, *v.zone);
  } else {
    w.null();
  }
  w.key("set_position");
  if (v.set_position) {
    w.open();
    w.key("repeat").unsigned_value(v.set_position->repeat);
    w.key("of").unsigned_value(v.set_position->of);
    w.key("part").name(v.set_position->part == workout::SetPart::On ? "on" : "off");
    w.close();
  } else {
    w.null();
  }
  w.key("cadence_cue");
  if (v.cadence_cue) {
    w.open();
    w.key("low_rpm").unsigned_value(v.cadence_cue->low_rpm);
    w.key("high_rpm").unsigned_value(v.cadence_cue->high_rpm);
    w.close();
  } else {
    w.null();
  }
  w.key("next_target_w").optional_unsigned(v.next_target_w);
  w.key("next_duration_ticks").optional_unsigned(v.next_duration_ticks);
  w.key("next_distance_m").optional_unsigned(v.next_distance_m);
  w.key("time_in_target_permille").optional_unsigned(v.time_in_target_permille);
  w.key("band");
  // The enum's numeric value picks the name, so its order has to match the table. The same holds
  // for `erg` and the ramp's end.
  write_code(w, band_names, static_cast<std::size_t>(v.band));
  w.key("erg");
  write_code(w, erg_names, static_cast<std::size_t>(v.erg));
  w.key("commanded_watts").optional_unsigned(v.commanded_watts);
  w.key("held").boolean(v.held);
  w.key("intensity_percent").unsigned_value(v.intensity_percent);
  w.key("easier_offered").boolean(v.easier_offered);
  w.key("coaching");
  write_coaching(w, v.coaching);
  w.key("complete").boolean(v.complete);
  w.key("ftp_test");
  if (v.ramp) {
    const workout::RampFacts& r = *v.ramp;
    w.open();
    w.key("ramp_block").optional_unsigned(r.ramp_block);
    w.key("shown_ramp_blocks").unsigned_value(r.shown_ramp_blocks);
    w.key("shown_ticks").unsigned_value(r.shown_ticks);
    w.key("can_skip").boolean(r.can_skip);
    w.key("can_end").boolean(r.can_end);
    w.key("ended");
    if (r.ended) {
      // An end outside the four names is written as null, the same as a ramp that has not ended.
      write_code(w, ramp_end_names, static_cast<std::size_t>(*r.ended));
    } else {
      w.null();
    }
    w.close();
  } else {
    w.null();
  }
  w.close();
}

// Writes one member per entry, in ascending id order. `write` must put out exactly one value,
// because the key and its colon are already written.
template <class V, class Write>
void write_id_map(Writer& w, const std::map<std::uint64_t, V>& map, Write write) {
  w.open();
  for (const auto& [id, value] : map) {
    w.id_key(id);
    write(value);
  }
  w.close();
}

}  // namespace

// The test and the setting happen under one lock, so with several callers the first instant wins
// and each gets that one. Called at 5 s and again at 6 s, it answers 5 s both times.
async::Instant RideClockCell::set_once(async::Instant now) {
  std::lock_guard lock(mutex_);
  if (!started_) started_ = now;
  return *started_;
}

// Hands out a copy taken under the lock, so the caller can use it after the lock is released.
std::optional<async::Instant> RideClockCell::get() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// Adds to what `out` already holds and does not clear it, so a caller that reuses a buffer must
// empty it first. The last bytes arrive when the writer is destroyed on return.
void append_snapshot_json(std::string& out, const SessionView& view, double t) {
  Writer w(out);
  const RiderMaps& maps = view.maps;
  w.open();
  w.key("t").real(t);
  w.key("tick").unsigned_value(view.tick);
  w.key("self_id").unsigned_value(view.own_rider_id);
  w.key("distance_ridden_m").real(view.distance_ridden_m);
  w.key("average_power_w").optional_unsigned(view.average_power_w);
  w.key("draft_cut").unsigned_value(view.draft_cut);
  w.key("draft_saved_w").unsigned_value(view.draft_saved_w);
  w.key("riders").open_array();
  for (const auto& rider : view.riders) {
    w.element();
    write_rider(w, rider, maps);
  }
  w.close_array();
  w.key("names");
  write_id_map(w, maps.names, [&](const std::string& name) { w.text(name); });
  w.key("ftps");
  write_id_map(w, maps.ftps, [&](std::uint16_t ftp) { w.unsigned_value(ftp); });
  w.key("kits");
  write_id_map(w, maps.kits, [&](const protocol::KitChoiceWire& kit) { write_kit(w, kit); });
  w.key("zones");
  w.open();
  // Written as its own loop because an entry may be skipped, and that has to happen before its key
  // is out; a key without a value would break the JSON.
  for (const auto& [id, zone] : maps.zones) {
    if (zone >= zone_names.size()) continue;  // no known threshold power
    w.id_key(id).name(zone_names[zone]);
  }
  w.close();
  w.key("heart_rate_bpm").optional_unsigned(view.heart_rate.bpm);
  w.key("heart_rate_monitor_paired").boolean(view.heart_rate.monitor_paired);
  // The members from here on are left out when they have nothing to say, unlike the nulls above.
  // The test must come before the key for the same reason.
  if (view.workout) {
    w.key("workout");
    write_workout(w, *view.workout);
  }
  if (view.trainer_limit) w.key("trainer_limit_pct").real32(*view.trainer_limit);
  if (view.gears) {
    w.key("gears").open();
    w.key("gear").unsigned_value(view.gears->gear);
    w.key("erg").boolean(view.gears->erg);
    w.key("hint").boolean(view.gears->hint);
    if (view.gears->at_limit) {
      w.key("at_limit").name(*view.gears->at_limit == AtLimit::NoHarder ? "no_harder" : "no_easier");
    }
    w.close();
  }
  if (!view.progress.is_empty()) {
    const protocol::RideProgressWire& p = view.progress;
    w.key("ride_progress").open();
    w.key("ride_xp").unsigned_value(p.ride_xp);
    w.key("ride_cols").unsigned_value(p.ride_cols);
    w.key("boost_percent").unsigned_value(p.boost_percent);
    w.key("boost_remaining_s").unsigned_value(p.boost_remaining_s);
    w.key("earning_paused").boolean(p.earning_paused);
    w.key("earning_capped").boolean(p.earning_capped);
    w.key("tow_remaining_s").unsigned_value(p.tow_remaining_s);
    w.close();
  }
  if (!view.ride_ons_received.empty()) {
    w.key("ride_ons_received").open_array();
    for (const std::uint64_t id : view.ride_ons_received) {
      w.element();
      w.unsigned_value(id);
    }
    w.close_array();
  }
  if (!maps.levels.empty()) {
    w.key("levels");
    write_id_map(w, maps.levels, [&](std::uint8_t level) { w.unsigned_value(level); });
  }
  if (view.rider_level_reached) w.key("rider_level_reached").unsigned_value(*view.rider_level_reached);
  w.close();
}

std::string snapshot_json(const SessionView& view, double t) {
  std::string out;
  // An estimate, not a limit: 10 riders reserve 1024 + 4000 = 5024 bytes, and longer text just
  // makes the string grow.
  out.reserve(bytes_besides_riders + bytes_per_rider * view.riders.size());
  append_snapshot_json(out, view, t);
  return out;
}

std::string workout_view_json(const workout::WorkoutView& view) {
  std::string out;
  {
    // The inner scope destroys the writer, and so flushes it, before `out` is returned; otherwise
    // the string could lack its last bytes.
    Writer w(out);
    write_workout(w, view);
  }
  return out;
}

// The clock is captured by reference and must outlive the publisher. The ride clock is held
// through shared pointers, so the flag and the cell live as long as the publisher does.
SnapshotPublisher snapshot_publisher(async::Clock& clock, RideClock ride_clock, EmitText emit) {
  return [&clock, ride_clock = std::move(ride_clock), emit = std::move(emit)](const SessionView& view,
                                                                               std::uint64_t) {
    // One reading serves both the start and the elapsed time, so the step that starts the clock
    // gets a `t` of exactly 0.
    const async::Instant now = clock.now();
    // Runs again on later steps, but the cell keeps its first instant. Tow time that comes back
    // afterwards therefore does not stop or restart the clock.
    if (view.progress.tow_remaining_s == 0 && ride_clock.go_flag->load()) ride_clock.started->set_once(now);
    double t = 0.0;
    // Until the clock has started, `t` stays 0. Started at 10 s and read at 12.5 s, it is 2.5.
    if (const auto started = ride_clock.started->get()) {
      t = std::chrono::duration<double>(async::saturating_elapsed(now, *started)).count();
    }
    emit("snapshot", snapshot_json(view, t));
  };
}

}  // namespace quillmost::ride
