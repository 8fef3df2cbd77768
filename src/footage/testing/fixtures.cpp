/*
 * Builds camera files byte by byte, so tests need no recorded footage. The lowest layer wraps
 * bytes into MP4 boxes and GPMF items; above it, layouts become movie boxes, sample tables and
 * media data, and ride scenarios become one GPMF payload per second. write_ride joins both halves:
 * it turns a ride into telemetry, puts that into a layout per chapter, and has build_mp4 and
 * TempFolder write the files. Sample tables hold absolute file offsets, so the order in which
 * build_mp4 lays out boxes and the offsets passed to moov_body and moof must change together.
 */
#include "footage/testing/fixtures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "common/bytes.hpp"

namespace quillmost::footage::testing {

using bytes::BeWriter;

Bytes join(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size field counts its own 4 bytes and the 4-byte type, so a 4-byte body gives a size of 12.
// Body plus header must fit in 32 bits.
Bytes box(std::string_view type, ByteView body) {
  BeWriter w;
  w.u32(static_cast<std::uint32_t>(body.size() + 8));
  w.tag(type);
  w.append(body);
  return w.take();
}

// Version and flags take the first 4 bytes of the body, so the box ends up 12 bytes longer than
// `body`.
Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, ByteView body) {
  BeWriter w;
  w.u8(version);
  w.u24(flags);
  w.append(body);
  return box(type, w.bytes());
}

namespace {

Bytes many(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An mvhd or mdhd (version 0): times, timescale, duration, then the rest.
Bytes time_header(std::string_view type, std::uint32_t timescale, std::uint64_t duration, std::size_t rest) {
  BeWriter w;
  w.u32(0);  // creation
  w.u32(0);  // modification
  w.u32(timescale);
  // Version 0 has 32-bit times, so the duration must fit in 32 bits.
  w.u32(static_cast<std::uint32_t>(duration));
  w.zeros(rest);
  return full_box(type, 0, 0, w.bytes());
}

// The 80 zero bytes stand for rate, volume, matrix and next track id, and bring the box to the 108
// bytes of a version 0 mvhd.
Bytes mvhd(std::uint32_t timescale, std::uint64_t duration) { return time_header("mvhd", timescale, duration, 80); }

Bytes tkhd(std::uint32_t track_id) {
  BeWriter w;
  w.u32(0);
  w.u32(0);
  w.u32(track_id);
  // Covers the remaining fields, among them the track's duration, matrix and size, which therefore
  // read as zero. The flags value 3 below marks the track as enabled and used in the movie.
  w.zeros(68);
  return full_box("tkhd", 0, 3, w.bytes());
}

Bytes mdhd(std::uint32_t timescale, std::uint64_t duration) { return time_header("mdhd", timescale, duration, 4); }

Bytes hdlr(std::string_view handler) {
  BeWriter w;
  w.u32(0);
  w.tag(handler);
  // Twelve reserved bytes and the terminator of an empty handler name.
  w.zeros(13);
  return full_box("hdlr", 0, 0, w.bytes());
}

Bytes visual_entry(const VideoSpec& v) {
  BeWriter w;
  w.zeros(6);
  w.u16(1);   // data reference index
  w.zeros(16);
  w.u16(v.width);
  w.u16(v.height);
  // Completes the 78 fixed bytes of a visual sample entry. Child boxes may start only after them,
  // which is why sv3d is appended to the finished body.
  w.zeros(50);
  Bytes body = w.take();
  if (v.spherical) {
    // The four zero bytes are the version and flags of svhd, since plain box() does not add them.
    Bytes sv3d = box("sv3d", box("svhd", Bytes(4, 0)));
    body.insert(body.end(), sv3d.begin(), sv3d.end());
  }
  return box(v.codec, body);
}

Bytes stsd(ByteView entry) {
  BeWriter w;
  w.u32(1);
  w.append(entry);
  return full_box("stsd", 0, 0, w.bytes());
}

// Run-length pairs: {{30, 1001}} says that 30 samples last 1001 units each. An empty list gives a
// valid table with a count of 0, as the fragmented layout needs.
Bytes stts(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  BeWriter w;
  w.u32(static_cast<std::uint32_t>(entries.size()));
  for (auto [count, delta] : entries) {
    w.u32(count);
    w.u32(delta);
  }
  return full_box("stts", 0, 0, w.bytes());
}

Bytes stsz(std::uint32_t fixed, const std::vector<std::uint32_t>& sizes, std::uint32_t count) {
  BeWriter w;
  w.u32(fixed);
  w.u32(count);
  // A nonzero common size replaces the table, so millions of samples can be claimed in a few
  // bytes. With 0, `sizes` must hold `count` entries.
  if (fixed == 0)
    for (auto s : sizes) w.u32(s);
  return full_box("stsz", 0, 0, w.bytes());
}

Bytes stsc(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  BeWriter w;
  w.u32(static_cast<std::uint32_t>(entries.size()));
  for (auto [first, per] : entries) {
    // Chunk numbers start at 1, and a run applies until the first chunk of the next run. The
    // constant 1 written last selects the only entry in stsd.
    w.u32(first);
    w.u32(per);
    w.u32(1);
  }
  return full_box("stsc", 0, 0, w.bytes());
}

Bytes chunk_offsets(const std::vector<std::uint64_t>& offsets, bool co64) {
  BeWriter w;
  w.u32(static_cast<std::uint32_t>(offsets.size()));
  // The stco form keeps just the low 32 bits, so offsets from 4 GiB up need co64.
  for (auto o : offsets) co64 ? w.u64(o) : w.u32(static_cast<std::uint32_t>(o));
  return full_box(co64 ? "co64" : "stco", 0, 0, w.bytes());
}

Bytes trak(std::uint32_t id, std::uint32_t timescale, std::uint64_t duration, std::string_view handler, ByteView stbl_body) {
  Bytes minf = box("minf", box("stbl", stbl_body));
  Bytes mdia = box("mdia", join({mdhd(timescale, duration), hdlr(handler), minf}));
  return box("trak", join({tkhd(id), mdia}));
}

// Video tracks claim one-byte samples, so the filler must hold at least one byte per frame of the
// longest track. With 64 picture bytes and 900 frames the result is 900. Telemetry offsets and the
// media data both rely on this value and must keep using it.
std::uint64_t video_bytes(const Mp4Layout& layout) {
  std::uint64_t frames = 0;
  for (const auto& v : layout.videos) frames = std::max<std::uint64_t>(frames, v.frames);
  return std::max(layout.picture_bytes, frames);
}

Bytes user_data(const Mp4Layout& layout) {
  // Returning no bytes leaves the udta box out entirely instead of writing an empty one.
  if (!layout.udta_gpmf && !layout.firmware) return {};
  Bytes body;
  if (layout.firmware) body = join({body, box("FIRM", ByteView(reinterpret_cast<const std::uint8_t*>(layout.firmware->data()), layout.firmware->size()))});
  if (layout.udta_gpmf) body = join({body, box("GPMF", *layout.udta_gpmf)});
  return box("udta", body);
}

std::uint64_t movie_duration(const Mp4Layout& layout) {
  if (layout.movie_duration) return *layout.movie_duration;
  if (layout.videos.empty()) return 0;
  const auto& v = layout.videos.front();
  // Multiplying in 64 bits before dividing keeps precision: 30 frames × 1001 × 1000 / 30000 gives
  // 1001 ms. The video timescale must not be 0.
  return std::uint64_t{v.frames} * v.delta * layout.movie_timescale / v.timescale;
}

// Telemetry is laid out right after the picture bytes in the media data.
Bytes moov_body(const Mp4Layout& layout, std::uint64_t data_start, bool fragmented) {
  // `data_start` is the file offset of the first media byte after the mdat header. It changes
  // offset values but not the length of the result, which build_mp4 depends on when it measures
  // the box first.
  std::vector<Bytes> children;
  children.push_back(mvhd(layout.movie_timescale, fragmented ? 0 : movie_duration(layout)));
  children.push_back(user_data(layout));
  for (const auto& v : layout.videos) {
    Bytes tables;
    if (fragmented) {
      // The sample tables stay empty in a fragmented file, because the moof boxes describe the
      // samples.
      tables = join({stsd(visual_entry(v)), stts({}), stsz(0, {}, 0), stsc({}), chunk_offsets({}, false)});
    } else {
      // One chunk of one-byte samples at the start of the media data. Several video tracks point
      // at the same filler bytes.
      tables = join({stsd(visual_entry(v)), stts({{v.frames, v.delta}}), stsz(1, {}, v.frames),
                     stsc({{1, v.frames}}), chunk_offsets({data_start}, false)});
    }
    children.push_back(trak(v.track_id, v.timescale, fragmented ? 0 : std::uint64_t{v.frames} * v.delta, "vide", tables));
  }
  if (layout.telemetry) {
    const auto& t = *layout.telemetry;
    const auto n = static_cast<std::uint32_t>(t.payloads.size());
    BeWriter entry;
    entry.zeros(6);
    entry.u16(1);
    Bytes gpmd_entry = box("gpmd", entry.bytes());
    Bytes tables;
    std::uint64_t samples = n;
    if (fragmented) {
      tables = join({stsd(gpmd_entry), stts({}), stsz(0, {}, 0), stsc({}), chunk_offsets({}, false)});
    } else if (t.one_byte_samples) {
      const std::uint32_t claimed = *t.one_byte_samples;
      // Duration must follow the claimed count, not the number of payloads.
      samples = claimed;
      tables = join({stsd(gpmd_entry), stts({{claimed, t.duration}}), stsz(1, {}, claimed), stsc({{1, claimed}}),
                     chunk_offsets({data_start}, t.co64)});
    } else {
      std::vector<std::uint32_t> sizes;
      std::vector<std::uint64_t> offsets;
      // Walks the payloads in the order build_mp4 appends them, directly behind the filler.
      std::uint64_t at = data_start + video_bytes(layout);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Only the first sample of a chunk gets an offset; the others are found by adding up
        // sizes. `samples_per_chunk` must not be 0.
        if (i % t.samples_per_chunk == 0) offsets.push_back(at);
        sizes.push_back(static_cast<std::uint32_t>(t.payloads[i].size()));
        at += t.payloads[i].size();
      }
      std::vector<std::pair<std::uint32_t, std::uint32_t>> runs = {{1, t.samples_per_chunk}};
      // A short last chunk needs its own run. Five payloads at two per chunk make three chunks and
      // the runs {1, 2} and {3, 1}.
      if (n % t.samples_per_chunk != 0) runs.emplace_back(static_cast<std::uint32_t>(offsets.size()), n % t.samples_per_chunk);
      tables = join({stsd(gpmd_entry), stts({{n, t.duration}}), stsz(0, sizes, n), stsc(runs), chunk_offsets(offsets, t.co64)});
    }
    children.push_back(trak(t.track_id, t.timescale, fragmented ? 0 : samples * t.duration, "meta", tables));
  }
  if (fragmented) {
    std::vector<Bytes> trex;
    // Fields in order: track, sample description, then default duration, size and flags. The
    // default size of 1 lets the video fragments give only a sample count.
    for (const auto& v : layout.videos) {
      BeWriter w;
      w.u32(v.track_id);
      w.u32(1);
      w.u32(v.delta);
      w.u32(1);
      w.u32(0);
      trex.push_back(full_box("trex", 0, 0, w.bytes()));
    }
    if (layout.telemetry) {
      BeWriter w;
      w.u32(layout.telemetry->track_id);
      w.u32(1);
      w.u32(layout.telemetry->duration);
      // No default size, as payloads differ in length and each trun states its own.
      w.u32(0);
      w.u32(0);
      trex.push_back(full_box("trex", 0, 0, w.bytes()));
    }
    children.push_back(box("mvex", many(trex)));
  }
  return many(children);
}

Bytes moof(const Mp4Layout& layout, std::size_t index, std::size_t count, std::uint64_t data_at) {
  std::vector<Bytes> trafs;
  BeWriter mfhd;
  // Fragment sequence numbers start at 1.
  mfhd.u32(static_cast<std::uint32_t>(index + 1));
  trafs.push_back(full_box("mfhd", 0, 0, mfhd.bytes()));
  for (const auto& v : layout.videos) {
    const std::uint32_t per = v.frames / static_cast<std::uint32_t>(count);
    // The last fragment takes the remainder, so no frame is lost: 100 frames over 3 fragments
    // become 33, 33 and 34.
    const std::uint32_t frames = index + 1 == count ? v.frames - per * static_cast<std::uint32_t>(count - 1) : per;
    BeWriter tf;
    tf.u32(v.track_id);
    // Flag 0x000001 on tfhd announces this absolute base offset. With no data offset in the trun,
    // samples start right there.
    tf.u64(data_at);
    BeWriter tr;
    tr.u32(frames);
    trafs.push_back(box("traf", join({full_box("tfhd", 0, 0x000001, tf.bytes()), full_box("trun", 0, 0, tr.bytes())})));
  }
  if (layout.telemetry) {
    // `index` must be a valid payload index; build_mp4 ensures this by using the payload count as
    // `count`.
    const auto& p = layout.telemetry->payloads[index];
    BeWriter tf;
    tf.u32(layout.telemetry->track_id);
    // Skips this fragment's share of the filler. The division must match the one in build_mp4, or
    // the offset misses the payload.
    tf.u64(data_at + video_bytes(layout) / count);
    BeWriter tr;
    tr.u32(1);
    // Flag 0x000200 on trun announces a size per sample.
    tr.u32(static_cast<std::uint32_t>(p.size()));
    trafs.push_back(box("traf", join({full_box("tfhd", 0, 0x000001, tf.bytes()), full_box("trun", 0, 0x000200, tr.bytes())})));
  }
  return box("moof", many(trafs));
}

Bytes ftyp() {
  BeWriter w;
  w.tag("mp41");
  w.u32(0);
  w.tag("mp41");
  w.tag("isom");
  return box("ftyp", w.bytes());
}

}  // namespace

Bytes build_moov_body(const Mp4Layout& layout, std::uint64_t data_start) { return moov_body(layout, data_start, layout.fragmented); }

Bytes build_mp4(const Mp4Layout& layout) {
  const Bytes head = ftyp();
  if (layout.fragmented) {
    Bytes out = join({head, box("moov", moov_body(layout, 0, true))});
    // Without telemetry there is one fragment. With an empty payload list there are none, so the
    // divisions by `count` are never reached with 0.
    const std::size_t count = layout.telemetry ? layout.telemetry->payloads.size() : 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t picture = video_bytes(layout) / count;
      Bytes media(picture, 0xAB);
      if (layout.telemetry) media = join({media, layout.telemetry->payloads[i]});
      // A trial moof with offset 0 gives the size, since its offsets have a fixed width of 64
      // bits. The second call can then point past the real moof and the 8-byte mdat header.
      const std::uint64_t moof_size = moof(layout, i, count, 0).size();
      const Bytes fragment = moof(layout, i, count, out.size() + moof_size + 8);
      out = join({out, fragment, box("mdat", media)});
    }
    return out;
  }
  Bytes media(video_bytes(layout), 0xAB);
  if (layout.telemetry)
    for (const auto& p : layout.telemetry->payloads) media.insert(media.end(), p.begin(), p.end());
  if (layout.moov_first) {
    // The media offset depends on the size of the moov in front of it, so the body is built twice:
    // once to measure, once with the real offset. The added 8 bytes are the moov header.
    const std::uint64_t moov_size = moov_body(layout, 0, false).size() + 8;
    const std::uint64_t data_start = head.size() + moov_size + 8;
    return join({head, box("moov", moov_body(layout, data_start, false)), box("mdat", media)});
  }
  // The ftyp box takes 24 bytes, so the media data starts at offset 32 whatever the moov contains.
  const std::uint64_t data_start = head.size() + 8;
  return join({head, box("mdat", media), box("moov", moov_body(layout, data_start, false))});
}

Bytes gopro_gpmf_block(std::optional<std::string_view> model, std::optional<char> lens) {
  std::vector<Bytes> items;
  BeWriter firm;
  firm.tag("HD12");
  items.push_back(gpmf_item("FMWR", 'c', 4, 1, firm.bytes()));
  if (model) {
    ByteView text(reinterpret_cast<const std::uint8_t*>(model->data()), model->size());
    // The length goes into a one-byte structure size, so a model name may have at most 255
    // characters.
    items.push_back(gpmf_item("MINF", 'c', static_cast<std::uint8_t>(model->size()), 1, text));
  }
  if (lens) {
    const std::uint8_t letter = static_cast<std::uint8_t>(*lens);
    items.push_back(gpmf_item("VFOV", 'c', 1, 1, ByteView(&letter, 1)));
  }
  return gpmf_container("DEVC", items);
}

// ---------------------------------------------------------------------------
// GPMF

Bytes gpmf_item(std::string_view key, char type, std::uint8_t structure_size, std::uint16_t repeat, ByteView payload) {
  BeWriter w;
  w.tag(key);
  w.u8(static_cast<std::uint8_t>(type));
  w.u8(structure_size);
  w.u16(repeat);
  w.append(payload);
  // Pads to 4 bytes without counting the padding in the header: a 1-byte VFOV gets 3 zeros, a
  // 12-byte name none. Readers must round up to find the next item.
  w.zeros((4 - payload.size() % 4) % 4);
  return w.take();
}

// Children must already be padded, so that the division by 4 is exact: a 20-byte body gives a
// repeat of 5. The 16-bit repeat limits a body to 262140 bytes.
Bytes gpmf_container(std::string_view key, const std::vector<Bytes>& children) {
  const Bytes body = many(children);
  // A container's structure size × repeat counts its whole body.
  return gpmf_item(key, 0, 4, static_cast<std::uint16_t>(body.size() / 4), body);
}

Bytes gpmf_container(std::string_view key, std::initializer_list<ByteView> children) {
  std::vector<Bytes> parts;
  for (auto c : children) parts.emplace_back(c.begin(), c.end());
  return gpmf_container(key, parts);
}

namespace {
Bytes l_values(std::initializer_list<std::int32_t> values) {
  BeWriter w;
  for (auto v : values) w.i32(v);
  return w.take();
}
// Rounds instead of truncating, since 0.29 × 100 is slightly below 29 in floating point and would
// become 28. A longitude of 180 at 1e7 still fits in 32 bits.
std::int32_t scaled(double v, double scale) { return static_cast<std::int32_t>(std::llround(v * scale)); }
}  // namespace

Bytes gps5_stream(const std::vector<Fix>& fixes, std::optional<std::uint32_t> gpsf, std::optional<std::uint16_t> gpsp) {
  std::vector<Bytes> items;
  // These divisors must mirror the factors used for the five fields below, or readers get wrong
  // units. Like GPSF and GPSP, SCAL has to come before the GPS5 item it describes.
  items.push_back(gpmf_item("SCAL", 'l', 4, 5, l_values({10000000, 10000000, 1000, 1000, 100})));
  if (gpsf) {
    BeWriter w;
    w.u32(*gpsf);
    items.push_back(gpmf_item("GPSF", 'L', 4, 1, w.bytes()));
  }
  if (gpsp) {
    BeWriter w;
    w.u16(*gpsp);
    items.push_back(gpmf_item("GPSP", 'S', 2, 1, w.bytes()));
  }
  BeWriter data;
  for (const auto& f : fixes) {
    data.i32(scaled(f.lat, 1e7));
    data.i32(scaled(f.lon, 1e7));
    data.i32(scaled(f.altitude_m, 1000));
    data.i32(scaled(f.speed_2d_ms, 1000));
    data.i32(scaled(f.speed_3d_ms, 100));
  }
  items.push_back(gpmf_item("GPS5", 'l', 20, static_cast<std::uint16_t>(fixes.size()), data.bytes()));
  return gpmf_container("STRM", items);
}

Bytes gps9_stream(const std::vector<Fix>& fixes, std::uint16_t dop_hundredths, std::uint16_t fix_type) {
  std::vector<Bytes> items;
  // One divisor per field: the last four turn days, milliseconds, hundredths of DOP and fix type
  // back into days, seconds, DOP and fix type.
  items.push_back(gpmf_item("SCAL", 'l', 4, 9, l_values({10000000, 10000000, 1000, 1000, 100, 1, 1000, 100, 1})));
  // Seven 32-bit and two 16-bit fields make the 32 bytes given as structure size. The type '?' of
  // the GPS9 item sends readers to this list, so letters, divisors and writes below must stay in
  // step.
  const std::string type = "lllllllSS";
  items.push_back(gpmf_item("TYPE", 'c', 1, 9, ByteView(reinterpret_cast<const std::uint8_t*>(type.data()), type.size())));
  BeWriter data;
  for (const auto& f : fixes) {
    data.i32(scaled(f.lat, 1e7));
    data.i32(scaled(f.lon, 1e7));
    data.i32(scaled(f.altitude_m, 1000));
    data.i32(scaled(f.speed_2d_ms, 1000));
    data.i32(scaled(f.speed_3d_ms, 100));
    data.i32(9000);   // days since 2000
    data.i32(3600000);  // ms of the day
    data.u16(dop_hundredths);
    data.u16(fix_type);
  }
  items.push_back(gpmf_item("GPS9", '?', 32, static_cast<std::uint16_t>(fixes.size()), data.bytes()));
  return gpmf_container("STRM", items);
}

Bytes orientation_stream(std::uint16_t samples) {
  BeWriter data;
  for (std::uint16_t i = 0; i < samples; ++i) {
    // Full scale in the first component and zeros in the other three make an identity quaternion:
    // no rotation.
    data.u16(32767);
    data.zeros(6);
  }
  return gpmf_container("STRM", {gpmf_item("CORI", 's', 8, samples, data.bytes())});
}

Bytes motion_stream(std::string_view key, std::uint16_t samples) {
  // Each byte is 1, so every axis of every sample reads as 257.
  Bytes data(std::size_t{samples} * 6, 1);
  return gpmf_container("STRM", {gpmf_item(key, 's', 6, samples, data)});
}

Bytes gpmf_device(const std::vector<Bytes>& streams) { return gpmf_container("DEVC", streams); }

// ---------------------------------------------------------------------------
// Rides

namespace {
bool inside(const std::vector<Span>& spans, double t) {
  // Spans are half open: one from 5 to 10 holds 5.0 but not 10.0, so adjoining spans do not
  // overlap.
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return t >= s.from_s && t < s.to_s; });
}
}  // namespace

Bytes ride_payload(const RideScenario& ride, int second) {
  std::vector<Fix> fixes;
  bool gap = false;
  for (int k = 0; k < ride.fixes_per_second; ++k) {
    const double t = second + static_cast<double>(k) / ride.fixes_per_second;
    const double speed = inside(ride.stops, t) ? 0.0 : ride.speed_ms;
    // Lock and DOP are set once for the whole payload, so a single fix inside a gap marks the full
    // second. A gap from 12.5 to 12.6 at ten fixes per second makes all of second 12 unlocked.
    gap = gap || inside(ride.gps_gaps, t);
    const double metres = ride.speed_ms * t;
    // Moves due north, with 111111 m taken as one degree of latitude: at 8 m/s, second 10 lies 80
    // m or 0.00072° from the start. Altitude rises 0.1 m per second.
    fixes.push_back({45.0 + metres / 111111.0, 7.0, 200.0 + t * 0.1, speed, speed});
  }
  std::vector<Bytes> streams;
  if (ride.gps9)
    streams.push_back(gps9_stream(fixes, gap ? 9999 : 150, gap ? 0 : 3));
  else
    streams.push_back(gps5_stream(fixes, gap ? 0U : 3U, gap ? 9999 : 150));
  if (ride.orientation) {
    streams.push_back(orientation_stream(30));
    streams.push_back(motion_stream("GYRO", 200));
  }
  streams.push_back(motion_stream("ACCL", 200));
  return gpmf_device(streams);
}

TelemetrySpec ride_telemetry(const RideScenario& ride, int first_second, int seconds) {
  TelemetrySpec t;
  t.timescale = 1000;
  // Replaces the default of 1001 so that each payload lasts exactly one second.
  t.duration = 1000;
  // Seconds count from the start of the ride, not of the chapter, so position and stops carry on
  // across files.
  for (int s = first_second; s < first_second + seconds; ++s) t.payloads.push_back(ride_payload(ride, s));
  return t;
}

// ---------------------------------------------------------------------------
// Files

std::filesystem::path TempFolder::write(std::string_view name, ByteView content) const {
  const auto p = path() / std::string(name);
  // An existing file of the same name is replaced. A failed open also leaves the stream in a
  // failed state, so the check after the write catches it too.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("writing a fixture failed");
  return p;
}

std::vector<std::filesystem::path> write_chapter_set(const TempFolder& folder,
                                                     const std::vector<std::pair<std::string, Mp4Layout>>& chapters) {
  std::vector<std::filesystem::path> paths;
  for (const auto& [name, layout] : chapters) paths.push_back(folder.write(name, build_mp4(layout)));
  return paths;
}

std::vector<std::filesystem::path> write_ride(const TempFolder& folder, const RideScenario& ride, int chapters,
                                              int chapter_s, std::string_view number) {
  std::vector<std::pair<std::string, Mp4Layout>> set;
  for (int c = 0; c < chapters; ++c) {
    Mp4Layout layout;
    layout.videos[0].timescale = 30000;
    // Exactly 30 frames per second, unlike the default 1001, so video, telemetry and movie
    // duration agree on `chapter_s`.
    layout.videos[0].delta = 1000;
    layout.videos[0].frames = static_cast<std::uint32_t>(chapter_s * 30);
    layout.movie_duration = static_cast<std::uint64_t>(chapter_s) * 1000;
    layout.udta_gpmf = gopro_gpmf_block("HERO12 Black", 'L');
    layout.telemetry = ride_telemetry(ride, c * chapter_s, chapter_s);
    // The chapter number comes first and the ride number after it: GX010042.MP4, then
    // GX020042.MP4.
    set.emplace_back(fmt::format("GX{:02}{}.MP4", c + 1, number), std::move(layout));
  }
  return write_chapter_set(folder, set);
}

}  // namespace quillmost::footage::testing
