/*
 * Reads and writes the binary form of a snapshot: a little-endian header followed by one
 * variable-length record per rider. Decoding passes a single cursor from the header through each
 * rider, and every read either advances it or returns an error that ends the decode. A rider
 * record starts with a fixed part whose last byte holds flags, and those flags say which optional
 * fields follow. Encoding checks all riders first and only then writes. The field order in
 * decode_snapshot_rider and put_rider must stay the same, as nothing in the bytes names a field.
 */
#include "protocol/snapshot.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "protocol/utf8.hpp"

namespace quillmost::protocol {

// ---- cursor ----

namespace {
// The common cursor's shortfall in the protocol's words.
template <class T>
std::expected<T, DecodeError> in_protocol_terms(std::expected<T, bytes::Truncated> read) {
  // Only the error type changes; the wanted and available byte counts are carried over as they
  // are.
  if (!read) return std::unexpected(decode::Truncated{read.error().wanted, read.error().available});
  return *std::move(read);
}
}  // namespace

std::expected<std::span<const std::uint8_t>, DecodeError> SnapshotCursor::take(std::size_t n) {
  return in_protocol_terms(cursor_.take(n));
}
std::expected<std::uint8_t, DecodeError> SnapshotCursor::u8() { return in_protocol_terms(cursor_.u8()); }
std::expected<std::uint16_t, DecodeError> SnapshotCursor::u16() { return in_protocol_terms(cursor_.u16()); }
std::expected<std::uint32_t, DecodeError> SnapshotCursor::u32() { return in_protocol_terms(cursor_.u32()); }
std::expected<std::uint64_t, DecodeError> SnapshotCursor::u64() { return in_protocol_terms(cursor_.u64()); }
std::expected<float, DecodeError> SnapshotCursor::f32() { return in_protocol_terms(cursor_.f32()); }
std::expected<double, DecodeError> SnapshotCursor::f64() { return in_protocol_terms(cursor_.f64()); }

// ---- decoding ----

namespace {

DecodeError undecodable(std::string text) { return decode::Undecodable{std::move(text)}; }

std::expected<double, DecodeError> finite_f64(SnapshotCursor& c, std::string_view field) {
  auto v = c.f64();
  // A failed read passes through unchanged, so a shortfall is reported as such and only a value
  // that was really read is tested for NaN or infinity.
  if (v && !std::isfinite(*v)) return std::unexpected(decode::NotFinite{field, *v});
  return v;
}

std::expected<float, DecodeError> finite_f32(SnapshotCursor& c, std::string_view field) {
  auto v = c.f32();
  if (v && !std::isfinite(*v)) return std::unexpected(decode::NotFinite{field, static_cast<double>(*v)});
  return v;
}

}  // namespace

namespace {

// The 36-byte fixed part of a rider record; answers the rider flags. When the
// whole part is there it is read in one piece (the per-tick path); otherwise
// field by field, so that a shortfall names the field that does not fit.
std::expected<std::uint8_t, DecodeError> read_fixed_part(SnapshotCursor& c, RiderStateWire& r) {
  // The part adds up to 8 + 8 + 4 * 4 + 2 + 1 + 1 = 36 bytes, which is why the dereferences in
  // this branch need no checks. A field added here must be added to that size as well.
  if (c.remaining() >= snapshot_rider_fixed_bytes) {
    // Every read below fits: the whole part is there.
    bytes::LeCursor b(*c.take(snapshot_rider_fixed_bytes));
    r.id = *b.u64();
    const auto distance = *b.f64();
    const auto speed = *b.f32();
    const auto elevation = *b.f32();
    const auto gradient = *b.f32();
    const auto offset = *b.f32();
    // Tested in the order the fields are read.
    if (!std::isfinite(distance)) return std::unexpected(decode::NotFinite{"distance_m", distance});
    // All four floats have been read by now, so the order of this list alone decides which field
    // is named when several are not finite.
    const std::pair<std::string_view, float> narrow[] = {
        {"speed_ms", speed}, {"elevation_m", elevation}, {"gradient", gradient}, {"offset", offset}};
    for (const auto& [field, value] : narrow) {
      if (!std::isfinite(value)) return std::unexpected(decode::NotFinite{field, static_cast<double>(value)});
    }
    r.distance_m = distance;
    r.speed_ms = static_cast<double>(speed);
    r.elevation_m = static_cast<double>(elevation);
    r.gradient = gradient;
    r.offset = offset;
    r.power_w = *b.u16();
    r.cadence_rpm = *b.u8();
    // The flags are the last byte of the fixed part, so the cursor now stands at the first
    // optional byte.
    return *b.u8();
  }
  // Fewer than 36 bytes are left, so this path ends in an error. With 20 bytes left, for example,
  // id, distance and speed fit, and the failure is reported for elevation_m. It can happen despite
  // the count check in decode_snapshot, because the optional fields of earlier riders use up bytes
  // that the check had counted for later ones.
  QUILLMOST_TRY(id, c.u64());
  r.id = id;
  QUILLMOST_TRY(distance, finite_f64(c, "distance_m"));
  r.distance_m = distance;
  QUILLMOST_TRY(speed, finite_f32(c, "speed_ms"));
  r.speed_ms = static_cast<double>(speed);
  QUILLMOST_TRY(elevation, finite_f32(c, "elevation_m"));
  r.elevation_m = static_cast<double>(elevation);
  QUILLMOST_TRY(gradient, finite_f32(c, "gradient"));
  r.gradient = gradient;
  QUILLMOST_TRY(offset, finite_f32(c, "offset"));
  r.offset = offset;
  QUILLMOST_TRY(power, c.u16());
  r.power_w = power;
  QUILLMOST_TRY(cadence, c.u8());
  r.cadence_rpm = cadence;
  return c.u8();
}

}  // namespace

// Optional fields follow the flags in a fixed order: second flags byte, name, ftp, kit, level,
// country, live figures, set mark. The cursor moves only past fields whose flag is set, so a field
// read out of turn would misread everything after it.
std::expected<RiderStateWire, DecodeError> decode_snapshot_rider(SnapshotCursor& c) {
  RiderStateWire r;
  QUILLMOST_TRY(flags, read_fixed_part(c, r));

  // Kept for later, because country, live figures and set mark are refused without a name.
  const bool has_name = (flags & rider_flag_name) != 0;
  // The second flags byte comes straight after the first, while the set mark it announces comes at
  // the very end of the record.
  if ((flags & rider_flag_second_byte) != 0) {
    QUILLMOST_TRY(second, c.u8());
    if (second == 0) return std::unexpected(undecodable("a second flags byte with no bit set"));
    // The whole byte is compared, so the known bit together with another one is refused too. The
    // size of an unknown field is not known, and the rest of the payload could not be located
    // after it.
    if (second != second_flag_set_mark) return std::unexpected(decode::UnknownSecondFlagBits{second});
  }
  if (has_name) {
    QUILLMOST_TRY(length, c.u8());
    // The length byte could say up to 255, so it is checked before any name bytes are taken.
    if (length > snapshot_name_max_bytes) {
      return std::unexpected(decode::NameTooLong{length, snapshot_name_max_bytes});
    }
    QUILLMOST_TRY(name, c.take(length));
    if (auto fault = utf8_fault(name)) return std::unexpected(undecodable(std::move(*fault)));
    // The span only views the payload; building the string copies the bytes, so the record does
    // not depend on the payload afterwards.
    r.name.emplace(reinterpret_cast<const char*>(name.data()), name.size());
  }
  if ((flags & rider_flag_ftp) != 0) {
    QUILLMOST_TRY(ftp, c.u16());
    r.ftp_w = ftp;
  }
  if ((flags & rider_flag_kit) != 0) {
    // Nine items of 2 bytes each.
    QUILLMOST_TRY(kit, c.take(18));
    KitChoiceWire k;
    // The order of this list is the order on the wire and must match the one in put_rider.
    std::uint16_t* items[] = {&k.jersey, &k.shorts, &k.sock,  &k.shoe, &k.helmet,
                              &k.glasses, &k.skin,  &k.frame, &k.bike};
    bytes::LeCursor items_at(kit);
    for (std::uint16_t* item : items) *item = *items_at.u16();
    r.kit = k;
  }
  if ((flags & rider_flag_level) != 0) {
    QUILLMOST_TRY(level, c.u8());
    r.rider_level = level;
  }
  if ((flags & rider_flag_country) != 0) {
    // Checked before the two bytes are taken, so a record that breaks this rule gets this error
    // even if it is also cut short.
    if (!has_name) return std::unexpected(undecodable("a country without a name"));
    QUILLMOST_TRY(country, c.take(2));
    auto upper = [](std::uint8_t b) { return b >= 'A' && b <= 'Z'; };
    if (!upper(country[0]) || !upper(country[1])) {
      return std::unexpected(undecodable(fmt::format(
          "a country of [{}, {}] is not two upper-case ASCII letters", country[0], country[1])));
    }
    r.country = std::array<std::uint8_t, 2>{country[0], country[1]};
  }
  // One flag covers both figures, 1 byte of tenths and 4 bytes of distance, so they are either
  // both set or both empty.
  if ((flags & rider_flag_live) != 0) {
    if (!has_name) return std::unexpected(undecodable("live figures without a name"));
    QUILLMOST_TRY(tenths, c.u8());
    QUILLMOST_TRY(ridden, c.u32());
    r.w_per_kg_tenths = tenths;
    r.distance_ridden_m = ridden;
  }
  if ((flags & rider_flag_second_byte) != 0) {
    if (!has_name) return std::unexpected(undecodable("a set mark without a name"));
    // An unknown second flags byte has already been refused above, so the first flag alone is
    // enough to know that a mark follows.
    QUILLMOST_TRY(mark, c.u8());
    if (mark < 1 || mark > 4) {
      return std::unexpected(
          undecodable(fmt::format("a set mark of {} is not Club (1) to Legend (4)", mark)));
    }
    r.set_mark = mark;
  }
  // This flag is itself the value; no bytes follow for it.
  r.dropped = (flags & rider_flag_dropped) != 0;
  return r;
}

std::expected<ServerMessage::Snapshot, DecodeError> decode_snapshot(std::span<const std::uint8_t> payload) {
  SnapshotCursor c(payload);
  ServerMessage::Snapshot s;
  // The header takes 28 bytes in all and is read into locals first, so the snapshot is filled only
  // once the flags and the count have passed.
  QUILLMOST_TRY(tick, c.u64());
  QUILLMOST_TRY(count, c.u32());
  QUILLMOST_TRY(draft_cut, c.u8());
  QUILLMOST_TRY(draft_saved, c.u16());
  QUILLMOST_TRY(xp, c.u32());
  QUILLMOST_TRY(cols, c.u32());
  QUILLMOST_TRY(boost, c.u8());
  QUILLMOST_TRY(boost_left, c.u16());
  QUILLMOST_TRY(tow_left, c.u8());
  QUILLMOST_TRY(progress_flags, c.u8());
  // Only the two low bits have a meaning, so 3 is the largest valid value and 4 already sets an
  // unknown bit.
  if (progress_flags > 3) {
    return std::unexpected(undecodable(
        fmt::format("a ride progress flags byte of {} sets a bit this build gives no meaning to",
                    flags_text(progress_flags))));
  }
  // The count must be plausible before any room is reserved for it.
  const std::size_t rest = c.remaining();
  // Each rider needs at least the fixed part. With 100 bytes left, 100 / 36 gives 2, so a count of
  // 3 is refused as wanting 108. Dividing keeps the test itself free of overflow for any count.
  if (rest / snapshot_rider_fixed_bytes < count) {
    return std::unexpected(
        decode::Truncated{static_cast<std::size_t>(count) * snapshot_rider_fixed_bytes, rest});
  }
  s.tick = tick;
  s.draft_cut = draft_cut;
  s.draft_saved_w = draft_saved;
  s.progress.ride_xp = xp;
  s.progress.ride_cols = cols;
  s.progress.boost_percent = boost;
  s.progress.boost_remaining_s = boost_left;
  s.progress.tow_remaining_s = tow_left;
  s.progress.earning_paused = (progress_flags & 1U) != 0;
  s.progress.earning_capped = (progress_flags & 2U) != 0;
  s.riders.reserve(count);
  // Records differ in length, so the start of one is known only after the one before has been read
  // in full. The first bad rider discards the whole snapshot.
  for (std::uint32_t i = 0; i < count; ++i) {
    auto rider = decode_snapshot_rider(c);
    if (!rider) return std::unexpected(std::move(rider.error()));
    s.riders.push_back(std::move(*rider));
  }
  // Bytes left after the last rider mean that the count and the payload disagree, so the snapshot
  // is refused and not partly accepted.
  if (c.remaining() != 0) return std::unexpected(decode::TrailingBytes{c.remaining()});
  return s;
}

// ---- encoding (server side) ----

namespace {

// Writes the lowest byte first whatever the byte order of the machine: a 16-bit 0x1234 becomes 34
// 12. The width on the wire is that of T, so an argument of a wider type would shift every later
// field; hence the casts at some calls.
template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Shifts do not work on floating-point values, so the bit pattern is written as an integer of the
// same size.
void put_f32(std::vector<std::uint8_t>& out, float v) { put_le(out, std::bit_cast<std::uint32_t>(v)); }
void put_f64(std::vector<std::uint8_t>& out, double v) { put_le(out, std::bit_cast<std::uint64_t>(v)); }

// Applies the rules that decode_snapshot_rider enforces, before anything is written, and returns
// the first fault found or nothing. A rule changed on one side has to be changed on the other, or
// the encoder would produce records that the decoder refuses.
std::optional<SnapshotLayoutError> check_rider(const RiderStateWire& r) {
  auto fault = [&](std::string what) {
    return SnapshotLayoutError{fmt::format("rider {}: {}", r.id, what)};
  };
  const std::pair<std::string_view, double> floats[] = {
      {"distance_m", r.distance_m},
      {"speed_ms", r.speed_ms},
      {"elevation_m", r.elevation_m},
      {"gradient", static_cast<double>(r.gradient)},
      {"offset", static_cast<double>(r.offset)}};
  for (const auto& [field, value] : floats) {
    if (!std::isfinite(value)) return fault(fmt::format("{} is not a finite number", field));
  }
  // A double that is finite can still overflow a 32-bit float.
  if (!std::isfinite(static_cast<float>(r.speed_ms))) return fault("speed_ms does not fit a 32-bit float");
  // Speed and elevation are the only two values narrowed on writing: distance_m goes out as 64
  // bits, and gradient and offset are floats already. For example, 1e39 is a finite double but
  // beyond the largest float, about 3.4e38.
  if (!std::isfinite(static_cast<float>(r.elevation_m))) {
    return fault("elevation_m does not fit a 32-bit float");
  }
  if (r.name) {
    // The size counts bytes, not letters: 17 two-byte letters make 34 bytes and are refused.
    if (r.name->size() > snapshot_name_max_bytes) return fault("the name is longer than 32 bytes");
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(r.name->data()), r.name->size());
    if (utf8_fault(bytes)) return fault("the name is not UTF-8");
  } else if (r.country || r.w_per_kg_tenths || r.distance_ridden_m || r.set_mark) {
    return fault("a country, live figures or a set mark need a name");
  }
  if (r.country) {
    auto upper = [](std::uint8_t b) { return b >= 'A' && b <= 'Z'; };
    if (!upper((*r.country)[0]) || !upper((*r.country)[1])) {
      return fault("the country is not two upper-case ASCII letters");
    }
  }
  // put_rider decides by w_per_kg_tenths alone and then dereferences both, so one without the
  // other must not get past this point.
  if (r.w_per_kg_tenths.has_value() != r.distance_ridden_m.has_value()) {
    return fault("w_per_kg_tenths and distance_ridden_m travel together");
  }
  if (r.set_mark && (*r.set_mark < 1 || *r.set_mark > 4)) return fault("the set mark is not 1 to 4");
  return std::nullopt;
}

// Expects a rider that check_rider has passed; it does no checks of its own and cannot report a
// fault.
void put_rider(std::vector<std::uint8_t>& out, const RiderStateWire& r) {
  // The flags come from the same optionals that are tested again below, so each announced field is
  // also written.
  std::uint8_t flags = 0;
  if (r.dropped) flags |= rider_flag_dropped;
  if (r.name) flags |= rider_flag_name;
  if (r.ftp_w) flags |= rider_flag_ftp;
  if (r.kit) flags |= rider_flag_kit;
  if (r.rider_level) flags |= rider_flag_level;
  if (r.country) flags |= rider_flag_country;
  if (r.w_per_kg_tenths) flags |= rider_flag_live;
  if (r.set_mark) flags |= rider_flag_second_byte;

  put_le(out, r.id);
  put_f64(out, r.distance_m);
  put_f32(out, static_cast<float>(r.speed_ms));
  put_f32(out, static_cast<float>(r.elevation_m));
  put_f32(out, r.gradient);
  put_f32(out, r.offset);
  put_le(out, r.power_w);
  put_le(out, r.cadence_rpm);
  put_le(out, flags);
  // Goes directly after the first flags byte, where the decoder looks for it before the name.
  if (r.set_mark) put_le(out, second_flag_set_mark);
  if (r.name) {
    // The length fits one byte because names over the limit were refused earlier.
    put_le(out, static_cast<std::uint8_t>(r.name->size()));
    out.insert(out.end(), r.name->begin(), r.name->end());
  }
  if (r.ftp_w) put_le(out, *r.ftp_w);
  if (r.kit) {
    for (std::uint16_t item : {r.kit->jersey, r.kit->shorts, r.kit->sock, r.kit->shoe, r.kit->helmet,
                               r.kit->glasses, r.kit->skin, r.kit->frame, r.kit->bike}) {
      put_le(out, item);
    }
  }
  if (r.rider_level) put_le(out, *r.rider_level);
  if (r.country) {
    out.push_back((*r.country)[0]);
    out.push_back((*r.country)[1]);
  }
  if (r.w_per_kg_tenths) {
    put_le(out, *r.w_per_kg_tenths);
    put_le(out, *r.distance_ridden_m);
  }
  // The mark's value closes the record, apart from its flags byte near the front.
  if (r.set_mark) put_le(out, *r.set_mark);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, SnapshotLayoutError> try_encode_snapshot(
    const ServerMessage::Snapshot& s) {
  if (s.riders.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(SnapshotLayoutError{"more riders than a u32 count holds"});
  }
  // Every rider is checked before the first byte is written, so a fault never leaves a half-built
  // payload.
  for (const auto& rider : s.riders) {
    if (auto fault = check_rider(rider)) return std::unexpected(std::move(*fault));
  }
  std::vector<std::uint8_t> out;
  // The 64 bytes per rider are only a reservation. A record takes from 36 bytes up to 99 with a
  // 32-byte name and every optional field, and the vector grows if needed.
  out.reserve(snapshot_header_bytes + s.riders.size() * 64);
  put_le(out, s.tick);
  put_le(out, static_cast<std::uint32_t>(s.riders.size()));
  put_le(out, s.draft_cut);
  put_le(out, s.draft_saved_w);
  put_le(out, s.progress.ride_xp);
  put_le(out, s.progress.ride_cols);
  put_le(out, s.progress.boost_percent);
  put_le(out, s.progress.boost_remaining_s);
  put_le(out, s.progress.tow_remaining_s);
  // Paused is 1, capped is 2 and both together give 3, the highest value decode_snapshot accepts.
  put_le(out, static_cast<std::uint8_t>((s.progress.earning_paused ? 1U : 0U) |
                                        (s.progress.earning_capped ? 2U : 0U)));
  for (const auto& rider : s.riders) put_rider(out, rider);
  return out;
}

// For callers that build their snapshots to fit the layout: a misfit is treated as a broken
// invariant and not handed back as an error. Use try_encode_snapshot where the values may not fit.
std::vector<std::uint8_t> encode_snapshot(const ServerMessage::Snapshot& snapshot) {
  auto bytes = try_encode_snapshot(snapshot);
  QUILLMOST_INVARIANT(bytes.has_value(), "a snapshot built for the binary layout fits it");
  return std::move(*bytes);
}

}  // namespace quillmost::protocol
