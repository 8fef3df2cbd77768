/*
 * Reads an MP4 or MOV camera file for its duration, video tracks, camera model, lens and raw GPMF
 * telemetry. read_mp4_telemetry walks the top-level boxes and loads the moov, which parse_moov
 * turns into a CameraFile; if that file is fragmented, each later moof adds samples to it through
 * parse_movie_fragments, so the moov has to come first. The parsers collect just the position,
 * length and size of telemetry samples. Payloads are read at the end, after each sample has been
 * checked against the file's length and the caller's budget. Failures travel as error values and
 * get the file name put in front on the way out.
 */
#include "footage/camera/mp4.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/bytes.hpp"

namespace quillmost::footage {

using bytes::be_u16;
using bytes::be_u32;
using bytes::be_u64;
using bytes::be_u8;
using bytes::ByteView;
using bytes::fits;

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Does no bounds check: the caller must know that four bytes are present at the offset.
FourCc fourcc_at(ByteView data, std::size_t offset) {
  return {static_cast<char>(data[offset]), static_cast<char>(data[offset + 1]),
          static_cast<char>(data[offset + 2]), static_cast<char>(data[offset + 3])};
}

// The first box of the type wins. The pointer leads into the vector passed in, so it is valid only
// as long as that vector lives unchanged.
const Box* child(const std::vector<Box>& children, FourCc type) {
  for (const auto& b : children)
    if (b.type == type) return &b;
  return nullptr;
}

// The view returned points into the parent's bytes, not into the temporary list of boxes, so it
// outlives this call.
std::optional<ByteView> child_body(ByteView parent, FourCc type) {
  for (const auto& b : list_box_children(parent))
    if (b.type == type) return b.body;
  return std::nullopt;
}

// The first position of `needle` (four bytes) at or after `from`.
std::optional<std::size_t> find4(ByteView body, std::string_view needle, std::size_t from = 0) {
  if (body.size() < 4) return std::nullopt;
  // Tries each byte position and knows nothing of item boundaries, so a match inside another
  // item's payload counts as well.
  for (std::size_t p = from; p + 4 <= body.size(); ++p)
    if (std::memcmp(body.data() + p, needle.data(), 4) == 0) return p;
  return std::nullopt;
}

std::string text_of(ByteView bytes) {
  return bytes::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

FootageError refusal(std::string why) { return footage_refusal(std::move(why)); }

FootageError too_many_samples(std::string_view table) {
  return refusal(fmt::format("its {} claims more samples than a camera writes ({} a track)", table,
                             max_track_samples));
}

FootageError too_many_telemetry_samples() {
  return refusal(fmt::format("its GPMF track claims more samples than a camera writes ({} a file)",
                             max_telemetry_samples));
}

const char* const gpmf_table_cut_short = "its GPMF track's sample table is cut short";
const char* const moof_cut_short = "a movie fragment (moof) is cut short";

// timescale and duration of an mvhd or mdhd body; none when too short.
struct Header {
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};
// Version 1 has 64-bit creation and modification times: 4 + 8 + 8 puts the timescale at 20 and the
// duration at 24, ending at 32. Version 0 has 32-bit ones: 4 + 4 + 4 gives 12 and 16, ending at
// 20. The size checks are what make the dereferences below valid.
std::optional<Header> media_header(ByteView body) {
  if (!body.empty() && body[0] == 1) {
    if (body.size() < 32) return std::nullopt;
    return Header{*be_u32(body, 20), *be_u64(body, 24)};
  }
  if (body.size() < 20) return std::nullopt;
  return Header{*be_u32(body, 12), *be_u32(body, 16)};
}

// ---------------------------------------------------------------------------
// Camera model and lens from the GoPro user data.

std::optional<std::string> model_from_minf(ByteView gpmf) {
  auto p = find4(gpmf, "MINF");
  if (!p) return std::nullopt;
  // Behind the four-byte key come a type letter, the structure size (byte 5) and the repeat count
  // (bytes 6 and 7); the payload starts at byte 8 and is size times repeat long.
  auto structure = be_u8(gpmf, *p + 5);
  auto repeat = be_u16(gpmf, *p + 6);
  if (!structure || !repeat) return std::nullopt;
  const std::uint64_t length = std::uint64_t{*structure} * *repeat;
  if (!fits(*p + 8, length, gpmf.size())) return std::nullopt;
  std::string text = text_of(gpmf.subspan(*p + 8, static_cast<std::size_t>(length)));
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  text = bytes::ascii_lower(text);
  // Takes the number behind the first "hero": "hero12 black" gives "HERO12". The text is cut at a
  // second "hero" so that its digits are not taken for the first one's. Without digits the search
  // goes on to the other names.
  if (auto hero = text.find("hero"); hero != std::string::npos) {
    std::string_view after = std::string_view(text).substr(hero + 4);
    after = after.substr(0, after.find("hero"));
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t' || after.front() == '\n' ||
                              after.front() == '\r' || after.front() == '\f' || after.front() == '\v'))
      after.remove_prefix(1);
    if (auto digits = leading_digits(after); !digits.empty()) return "HERO" + std::string(digits);
  }
  if (text.find("max") != std::string::npos) return "MAX";
  if (text.find("fusion") != std::string::npos) return "Fusion";
  return std::nullopt;
}

std::optional<std::string> model_from_firmware(ByteView firm) {
  const std::string text = text_of(firm);
  if (text.size() < 2) return std::nullopt;
  if (text.starts_with("HD")) {
    std::string_view number = std::string_view(text).substr(2);
    // The model number is what stands between "HD" and the first dot, so "HD9.01.01" gives
    // "HERO9". Anything but digits there, apart from one leading plus, means no model.
    number = number.substr(0, number.find('.'));
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || leading_digits(number).size() != number.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : number) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checking after each digit keeps value within 32 bits before the next multiplication, so a
      // long run of digits cannot overflow it.
      if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    // Going through a number drops leading zeros: "HD07.01" gives "HERO7".
    return "HERO" + std::to_string(value);
  }
  if (text.starts_with("FS")) return "Fusion";
  return std::nullopt;
}

// Both facts are cleared first, so with several udta boxes the last one decides alone, even if it
// holds neither.
void read_user_data(ByteView udta, CameraFile& facts) {
  const auto children = list_box_children(udta);
  facts.lens.reset();
  facts.model.reset();
  if (const Box* gpmf = child(children, fourcc("GPMF"))) {
    // The lens is the first payload byte, right behind the item's eight-byte header.
    if (auto p = find4(gpmf->body, "VFOV"); p && *p + 8 < gpmf->body.size()) facts.lens = gpmf->body[*p + 8];
    facts.model = model_from_minf(gpmf->body);
  }
  // The firmware text is a fallback, read only when the GPMF box gave no model.
  if (!facts.model)
    if (const Box* firm = child(children, fourcc("FIRM"))) facts.model = model_from_firmware(firm->body);
}

// ---------------------------------------------------------------------------
// Tracks.

// Time-to-sample entries, kept as runs rather than one delta per sample:
// the same deltas, looked up in sample order.
struct Deltas {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // (sample count, delta)
  std::uint64_t samples = 0;
  // In timescale units: the total of count times delta over the runs.
  std::uint64_t sum = 0;
};

// Has three outcomes: an error when the table claims too many samples, none when it is missing or
// shorter than its entry count says, and otherwise the runs.
std::expected<std::optional<Deltas>, FootageError> read_time_to_sample(std::optional<ByteView> stts) {
  if (!stts || stts->size() < 8) return std::nullopt;
  const std::uint32_t entry_count = *be_u32(*stts, 4);
  const std::uint64_t present = (stts->size() - 8) / 8;
  // An entry is eight bytes behind an eight-byte header. Taking the smaller count keeps the reads
  // inside the body whatever entry_count claims.
  const std::uint64_t taken = std::min<std::uint64_t>(entry_count, present);
  Deltas d;
  for (std::uint64_t i = 0; i < taken; ++i) {
    const std::uint32_t count = *be_u32(*stts, 8 + 8 * i);
    const std::uint32_t delta = *be_u32(*stts, 12 + 8 * i);
    d.samples += count;
    if (d.samples > max_track_samples) return std::unexpected(too_many_samples("time-to-sample table (stts)"));
    d.sum += std::uint64_t{count} * delta;
    if (count != 0) d.runs.emplace_back(count, delta);
  }
  // A table cut short is dropped whole, but only after the entries present were held to the sample
  // limit.
  if (taken < entry_count) return std::nullopt;
  return d;
}

// Walks deltas in sample order.
class DeltaCursor {
 public:
  explicit DeltaCursor(const std::optional<Deltas>& deltas) : deltas_(deltas) {}
  // The delta of the next sample, or none past the table.
  std::optional<std::uint32_t> next() {
    if (!deltas_) return std::nullopt;
    // With runs (2, 1001) and (1, 1000) successive calls give 1001, 1001, 1000 and then none.
    // used_ counts the samples taken from the current run.
    while (run_ < deltas_->runs.size() && used_ == deltas_->runs[run_].first) {
      ++run_;
      used_ = 0;
    }
    if (run_ >= deltas_->runs.size()) return std::nullopt;
    ++used_;
    return deltas_->runs[run_].second;
  }

 private:
  // A reference, so the deltas must outlive the cursor.
  const std::optional<Deltas>& deltas_;
  std::size_t run_ = 0;
  std::uint32_t used_ = 0;
};

// The first sample entry's format, when usable.
std::optional<FourCc> sample_entry_format(std::optional<ByteView> stsd) {
  // The first entry starts at byte 8 with its size, and its format follows at 12. A size of 1
  // announces a 64-bit size behind the format, in bytes 16 to 23, so such an entry needs 24 bytes.
  if (!stsd || stsd->size() < 16) return std::nullopt;
  if (*be_u32(*stsd, 8) == 1 && stsd->size() < 24) return std::nullopt;
  return fourcc_at(*stsd, 12);
}

// A timescale of 0 gives 0.0 instead of a division by zero.
double seconds(std::uint64_t units, std::uint32_t timescale) {
  return timescale == 0 ? 0.0 : static_cast<double>(units) / timescale;
}

// Compares by subtraction because a + b could wrap before it is tested.
std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

// The telemetry samples of a gpmd track from its sample tables.
std::expected<std::vector<TelemetrySample>, FootageError> read_telemetry_table(
    ByteView stbl, const std::optional<Deltas>& deltas, std::uint32_t timescale) {
  // Joins three tables: stsz gives the sample sizes, stco or co64 the start of each chunk, and
  // stsc how many samples a chunk holds. Samples of a chunk lie back to back, so a sample's
  // position is the chunk's start plus the sizes before it.
  const auto tables = list_box_children(stbl);
  // Sizes.
  const Box* stsz = child(tables, fourcc("stsz"));
  if (!stsz || stsz->body.size() < 12) return std::unexpected(refusal(gpmf_table_cut_short));
  const std::uint32_t sample_size = *be_u32(stsz->body, 4);
  const std::uint32_t sample_count = *be_u32(stsz->body, 8);
  if (sample_count > max_track_samples) return std::unexpected(too_many_samples("sample size table (stsz)"));
  if (sample_count > max_telemetry_samples) return std::unexpected(too_many_telemetry_samples());
  // A non-zero sample_size holds for all samples and no list follows, so the list's length matters
  // only when it is 0.
  if (sample_size == 0 && !fits(12, std::uint64_t{sample_count} * 4, stsz->body.size()))
    return std::unexpected(refusal(gpmf_table_cut_short));
  auto size_of = [&](std::uint64_t i) { return sample_size != 0 ? sample_size : *be_u32(stsz->body, 12 + 4 * i); };
  // Chunk offsets: stco when there is one, else co64.
  ByteView offsets;
  unsigned offset_width = 4;
  if (const Box* stco = child(tables, fourcc("stco"))) {
    offsets = stco->body;
  } else if (const Box* co64 = child(tables, fourcc("co64"))) {
    offsets = co64->body;
    offset_width = 8;
  } else {
    return std::unexpected(refusal(gpmf_table_cut_short));
  }
  if (offsets.size() < 8) return std::unexpected(refusal(gpmf_table_cut_short));
  const std::uint32_t chunk_count = *be_u32(offsets, 4);
  if (!fits(8, std::uint64_t{chunk_count} * offset_width, offsets.size()))
    return std::unexpected(refusal(gpmf_table_cut_short));
  // Sample-to-chunk.
  const Box* stsc = child(tables, fourcc("stsc"));
  if (!stsc || stsc->body.size() < 8) return std::unexpected(refusal(gpmf_table_cut_short));
  const std::uint32_t stsc_count = *be_u32(stsc->body, 4);
  // The last entry needs just its first two fields, as the third is never read: two entries
  // require 8 + 12 + 8 = 28 bytes, not 32. The check also ties stsc_count to the bytes present
  // before a vector of that length is allocated.
  if (stsc_count > 0 && !fits(8 + 12 * std::uint64_t{stsc_count - 1}, 8, stsc->body.size()))
    return std::unexpected(refusal(gpmf_table_cut_short));
  // A chunk takes the samples_per_chunk of the last entry (in table order)
  // whose first_chunk is at most its number: entries sorted by first_chunk
  // join as the chunk number grows, and the latest in table order wins.
  struct Entry {
    std::uint32_t first_chunk;
    std::uint32_t index;
  };
  std::vector<Entry> entries(stsc_count);
  for (std::uint32_t i = 0; i < stsc_count; ++i) entries[i] = {*be_u32(stsc->body, 8 + 12 * std::uint64_t{i}), i};
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first_chunk < b.first_chunk; });
  std::size_t joined = 0;
  std::optional<std::uint32_t> latest;  // table index of the entry in force

  std::vector<TelemetrySample> samples;
  DeltaCursor delta(deltas);
  std::uint64_t number = 0;
  for (std::uint64_t chunk = 1; chunk <= chunk_count; ++chunk) {
    while (joined < entries.size() && entries[joined].first_chunk <= chunk) {
      // With entries (first chunk 1, three samples) and (4, one sample), chunks 1 to 3 take three
      // samples each and later chunks one. Comparing table indexes matters when the table is not
      // in chunk order.
      if (!latest || entries[joined].index > *latest) latest = entries[joined].index;
      ++joined;
    }
    // A chunk that no entry covers yet counts as holding one sample.
    const std::uint32_t per_chunk = latest ? *be_u32(stsc->body, 12 + 12 * std::uint64_t{*latest}) : 1;
    // Chunks are numbered from 1 while the offset table is indexed from 0.
    std::uint64_t position = offset_width == 4 ? *be_u32(offsets, 8 + 4 * (chunk - 1))
                                               : *be_u64(offsets, 8 + 8 * (chunk - 1));
    for (std::uint32_t k = 0; k < per_chunk; ++k, ++number) {
      // Keeps size_of inside the stsz table and ends the loop early however large per_chunk is.
      if (number >= sample_count) return std::unexpected(refusal(gpmf_table_cut_short));
      const std::uint32_t size = size_of(number);
      const auto d = delta.next();
      // A sample without a delta is kept with a length of 0 seconds.
      samples.push_back({position, d ? seconds(*d, timescale) : 0.0, size});
      // An offset past 2^64 saturates, so the sample is refused as lying
      // past the end of the file instead of wrapping into it.
      position = add_saturated(position, size);
    }
  }
  return samples;
}

// A track without the boxes needed is passed over as a success, so one odd track does not cost the
// whole file. Errors come from the sample limits and from a telemetry track's broken tables.
std::expected<void, FootageError> read_track(ByteView trak, CameraFile& facts, std::vector<FragmentTrack>& fragment_tracks) {
  const auto parts = list_box_children(trak);
  const Box* mdia = child(parts, fourcc("mdia"));
  if (!mdia) return {};
  std::optional<std::uint32_t> track_id;
  // The track id follows the two times, which take 16 bytes in version 1 and 8 in version 0, hence
  // byte 20 or 12.
  if (const Box* tkhd = child(parts, fourcc("tkhd")))
    track_id = be_u32(tkhd->body, !tkhd->body.empty() && tkhd->body[0] == 1 ? 20 : 12);
  const auto media = list_box_children(mdia->body);
  std::optional<Header> mdhd;
  if (const Box* b = child(media, fourcc("mdhd"))) mdhd = media_header(b->body);
  std::optional<FourCc> handler;
  if (const Box* hdlr = child(media, fourcc("hdlr")); hdlr && hdlr->body.size() >= 12)
    handler = fourcc_at(hdlr->body, 8);
  const std::uint32_t timescale = mdhd ? mdhd->timescale : 0;

  std::optional<ByteView> stbl;
  if (const Box* minf = child(media, fourcc("minf"))) stbl = child_body(minf->body, fourcc("stbl"));
  std::optional<Deltas> deltas;
  std::optional<ByteView> stsd;
  if (stbl) {
    QUILLMOST_TRY(read, read_time_to_sample(child_body(*stbl, fourcc("stts"))));
    deltas = std::move(read);
    stsd = child_body(*stbl, fourcc("stsd"));
  }
  const bool is_video = handler == fourcc("vide");
  const auto format = sample_entry_format(stsd);
  // Done before the sample format is checked, because a fragment finds its track by id and needs
  // no usable sample entry for that.
  if (track_id && mdhd) {
    FragmentTrack t;
    t.video = is_video;
    t.video_index = facts.video_tracks.size();
    // Duration and sample count are starting values; parse_movie_fragments adds each fragment
    // sample to them.
    t.duration = mdhd->duration;
    t.samples = deltas ? deltas->samples : 0;
    t.track_id = *track_id;
    t.timescale = mdhd->timescale;
    t.telemetry = stsd && stsd->size() >= 16 && fourcc_at(*stsd, 12) == fourcc("gpmd");
    fragment_tracks.push_back(t);
  }
  if (!stbl || !format) return {};
  if (is_video) {
    VideoTrack v;
    v.codec = *format;
    // Counted from the start of the stsd body: 8 bytes of table header, 16 of sample entry header
    // and 16 reserved ones put the width at 40 and the height at 42. An entry too short for them
    // gives 0.
    v.width = be_u16(*stsd, 40).value_or(0);
    v.height = be_u16(*stsd, 42).value_or(0);
    v.spherical = stsd->size() > 19 && (find4(*stsd, "sv3d", 16) || find4(*stsd, "st3d", 16));
    const std::uint64_t frames = deltas ? deltas->samples : 0;
    const double secs = deltas ? seconds(deltas->sum, timescale) : 0.0;
    // Average rate: 300 frames of delta 1001 at timescale 30000 last 10.01 seconds, which gives
    // about 29.97. No frames or no length gives 0.
    v.frame_rate = frames > 0 && secs > 0 ? static_cast<double>(frames) / secs : 0.0;
    facts.video_tracks.push_back(v);
  } else if (*format == fourcc("gpmd")) {
    QUILLMOST_TRY(samples, read_telemetry_table(*stbl, deltas, timescale));
    // Replaces what an earlier gpmd track left here, whereas fragments append to it.
    facts.telemetry = std::move(samples);
  }
  return {};
}

double longest_track_s(const Fragments& f) {
  double longest = 0;
  for (const auto& t : f.tracks)
    if (t.timescale != 0) longest = std::max(longest, seconds(t.duration, t.timescale));
  return longest;
}

}  // namespace

// Returns a view into the text, empty when it does not start with an ASCII digit: "12 black" gives
// "12".
std::string_view leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

// Stops without an error at the first box whose size is impossible or runs past the end, and
// returns those before it. The bodies are views into the input, so its bytes must outlive the
// list.
std::vector<Box> list_box_children(ByteView body) {
  std::vector<Box> children;
  std::uint64_t at = 0;
  const std::uint64_t end = body.size();
  while (end - at >= 8) {
    const std::uint32_t size32 = *be_u32(body, at);
    std::uint64_t size = size32;
    std::uint64_t header = 8;
    // Size 0 means the box reaches to the end of its parent. Size 1 means the real size is a
    // 64-bit number behind the type, making the header 16 bytes long.
    if (size32 == 0) {
      size = end - at;
    } else if (size32 == 1) {
      if (end - at < 16) break;
      size = *be_u64(body, at + 8);
      header = 16;
      if (size < 16) break;
    } else if (size < 8) {
      break;
    }
    // Together with the minimum sizes above, this makes each round advance by at least eight bytes
    // and keeps end - at from wrapping.
    if (!fits(at, size, end)) break;
    children.push_back({fourcc_at(body, static_cast<std::size_t>(at + 4)),
                        body.subspan(static_cast<std::size_t>(at + header), static_cast<std::size_t>(size - header))});
    at += size;
  }
  return children;
}

std::expected<CameraFile, FootageError> parse_moov(ByteView body) {
  const auto children = list_box_children(body);
  const Box* mvhd = child(children, fourcc("mvhd"));
  if (!mvhd) return std::unexpected(refusal("it has no movie header (mvhd)"));
  const auto header = media_header(mvhd->body);
  if (!header) return std::unexpected(refusal("its movie header (mvhd) is cut short"));
  if (header->timescale == 0) return std::unexpected(refusal("its movie header (mvhd) has no timescale"));
  CameraFile facts;
  facts.duration_s = seconds(header->duration, header->timescale);
  std::vector<FragmentTrack> fragment_tracks;
  for (const auto& b : children) {
    if (b.type == fourcc("udta")) {
      read_user_data(b.body, facts);
    } else if (b.type == fourcc("trak")) {
      if (auto ok = read_track(b.body, facts, fragment_tracks); !ok) return std::unexpected(ok.error());
    }
  }
  const Box* mvex = child(children, fourcc("mvex"));
  // Without an mvex the file has no fragments. facts.fragments then stays empty, which tells
  // read_mp4_telemetry to stop reading boxes.
  if (!mvex) return facts;
  Fragments f;
  f.tracks = std::move(fragment_tracks);
  const auto extends = list_box_children(mvex->body);
  for (const auto& b : extends) {
    if (b.type != fourcc("trex") || b.body.size() < 8) continue;
    const std::uint32_t id = *be_u32(b.body, 4);
    for (auto& t : f.tracks) {
      if (t.track_id != id) continue;
      // A trex holds version and flags, track id and description index before these two defaults.
      // They apply where neither the fragment header nor the run gives a value; a trex too short
      // for them leaves 0.
      t.default_duration = be_u32(b.body, 12).value_or(0);
      t.default_size = be_u32(b.body, 16).value_or(0);
    }
  }
  if (const Box* mehd = child(extends, fourcc("mehd"))) {
    const bool v1 = !mehd->body.empty() && mehd->body[0] == 1;
    std::optional<std::uint64_t> duration = be_u64(mehd->body, 4);
    if (!v1) {
      const auto d32 = be_u32(mehd->body, 4);
      duration = d32 ? std::optional<std::uint64_t>(*d32) : std::nullopt;
    }
    // A duration of 0 counts as not given, so the total is worked out from the tracks instead.
    if (duration && *duration != 0) f.fragment_duration_s = seconds(*duration, header->timescale);
  }
  // The movie header's own duration wins. When it is 0, the declared fragment duration is used,
  // and failing that the longest track so far, which parse_movie_fragments may still raise.
  if (facts.duration_s == 0) facts.duration_s = f.fragment_duration_s ? *f.fragment_duration_s : longest_track_s(f);
  facts.fragments = std::move(f);
  return facts;
}

// Adds one moof to the running totals in facts, so each moof must be passed once and in file
// order. moof_offset is the box's position in the file, since sample positions are counted from
// there unless the fragment names another base.
std::expected<void, FootageError> parse_movie_fragments(CameraFile& facts, std::uint64_t moof_offset, ByteView body) {
  if (!facts.fragments) return {};
  Fragments& f = *facts.fragments;
  const auto cut_short = [] { return std::unexpected(refusal(moof_cut_short)); };
  for (const auto& traf : list_box_children(body)) {
    if (traf.type != fourcc("traf")) continue;
    const auto boxes = list_box_children(traf.body);
    const Box* tfhd = child(boxes, fourcc("tfhd"));
    if (!tfhd || tfhd->body.size() < 8) return cut_short();
    // The first word holds the version in its top byte and the flags in the lower 24 bits.
    const std::uint32_t tf_flags = *be_u32(tfhd->body, 0) & 0xFFFFFF;
    const std::uint32_t track_id = *be_u32(tfhd->body, 4);
    auto track = std::find_if(f.tracks.begin(), f.tracks.end(), [&](const FragmentTrack& t) { return t.track_id == track_id; });
    if (track == f.tracks.end()) continue;
    std::uint64_t at = 8;
    // The starting point for the data offsets of the runs below, unless the header carries a base
    // of its own.
    std::uint64_t base = moof_offset;
    std::uint32_t default_duration = track->default_duration;
    std::uint32_t default_size = track->default_size;
    // The optional fields stand in flag order and are present only when their flag is set, so each
    // one has to move `at` on. Flags 0x000018, for example, put the duration at byte 8 and the
    // size at byte 12.
    if (tf_flags & 0x000001) {
      auto v = be_u64(tfhd->body, at);
      if (!v) return cut_short();
      base = *v;
      at += 8;
    }
    // The sample description index is not used, but it must be stepped over to find the fields
    // behind it.
    if (tf_flags & 0x000002) {
      if (!be_u32(tfhd->body, at)) return cut_short();
      at += 4;
    }
    if (tf_flags & 0x000008) {
      auto v = be_u32(tfhd->body, at);
      if (!v) return cut_short();
      default_duration = *v;
      at += 4;
    }
    if (tf_flags & 0x000010) {
      auto v = be_u32(tfhd->body, at);
      if (!v) return cut_short();
      default_size = *v;
    }
    // Set once per traf and not per run: a run without its own data offset goes on where the run
    // before it ended.
    std::uint64_t position = base;
    for (const auto& trun : boxes) {
      if (trun.type != fourcc("trun")) continue;
      if (trun.body.size() < 8) return cut_short();
      const std::uint32_t tr_flags = *be_u32(trun.body, 0) & 0xFFFFFF;
      const std::uint32_t count = *be_u32(trun.body, 4);
      // Checked before the loop because a run without per-sample fields reads no bytes there, so
      // the box's length would not limit its count.
      if (track->samples + count > max_track_samples) return std::unexpected(too_many_samples("movie fragment's run (trun)"));
      // The file's telemetry as a whole keeps the same bound as one track,
      // however many telemetry tracks the fragments name.
      if (track->telemetry && facts.telemetry.size() + count > max_track_samples)
        return std::unexpected(too_many_samples("movie fragment's run (trun)"));
      if (track->telemetry && facts.telemetry.size() + count > max_telemetry_samples)
        return std::unexpected(too_many_telemetry_samples());
      std::uint64_t p = 8;
      if (tr_flags & 0x000001) {
        auto raw = be_u32(trun.body, p);
        if (!raw) return cut_short();
        // The offset is signed: raw 0xFFFFFFF0 is -16 and puts the run 16 bytes before the base.
        // It is widened to 64 bits before it is negated, as the lowest 32-bit value has no
        // positive counterpart. An offset that would leave the 64-bit range either way is refused.
        const auto data_offset = static_cast<std::int32_t>(*raw);
        if (data_offset < 0) {
          const auto back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(data_offset));
          if (back > base) return cut_short();
          position = base - back;
        } else {
          if (base > u64_max - static_cast<std::uint64_t>(data_offset)) return cut_short();
          position = base + static_cast<std::uint64_t>(data_offset);
        }
        p += 4;
      }
      // Steps over the flags of the first sample, which are not used.
      if (tr_flags & 0x000004) p += 4;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t duration = default_duration;
        std::uint32_t size = default_size;
        // Each sample's fields come in flag order, and one that is absent takes the default in
        // force. Sample flags and composition offsets are skipped just to reach the next sample.
        if (tr_flags & 0x000100) {
          auto v = be_u32(trun.body, p);
          if (!v) return cut_short();
          duration = *v;
          p += 4;
        }
        if (tr_flags & 0x000200) {
          auto v = be_u32(trun.body, p);
          if (!v) return cut_short();
          size = *v;
          p += 4;
        }
        if (tr_flags & 0x000400) p += 4;
        if (tr_flags & 0x000800) p += 4;
        track->duration += duration;
        track->samples += 1;
        if (track->telemetry) facts.telemetry.push_back({position, seconds(duration, track->timescale), size});
        position = add_saturated(position, size);
      }
    }
    if (track->video && track->video_index < facts.video_tracks.size()) {
      const double secs = seconds(track->duration, track->timescale);
      // Recomputed from the running totals, so the rate covers the sample table and the fragments
      // read so far.
      facts.video_tracks[track->video_index].frame_rate =
          track->samples > 0 && secs > 0 ? static_cast<double>(track->samples) / secs : 0.0;
    }
  }
  // Without a declared fragment duration the total follows the longest track; taking the maximum
  // means it never shrinks.
  if (!f.fragment_duration_s) facts.duration_s = std::max(facts.duration_s, longest_track_s(f));
  return {};
}

// ---------------------------------------------------------------------------
// The file.

namespace {

CameraFileError camera_file_error(std::string_view file_name, std::string_view reason) {
  return CameraFileError(fmt::format("{}: {}", file_name, reason));
}

// Owns the descriptor and closes it on destruction; copying is disabled because a second owner
// would close it twice. The file name is held as a view, so its string must outlive the object.
class File {
 public:
  File(int fd, std::string_view file_name) : fd_(fd), file_name_(file_name) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads exactly `out.size()` bytes at `offset`; on failure the system's
  // text, behind `doing` when given ("reading its telemetry: ").
  std::expected<void, CameraFileError> read_at(std::uint64_t offset, std::span<std::uint8_t> out,
                                               std::string_view doing = {}) const {
    const auto fail = [&](std::string_view reason) {
      return std::unexpected(camera_file_error(file_name_, fmt::format("{}{}", doing, reason)));
    };
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so it is repeated until the span is full, and
    // an interrupted call is tried again.
    while (done < out.size()) {
      // off_t is signed, so a position above its maximum is reported as an overflow instead of
      // being cast to a negative offset.
      if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(std::strerror(EOVERFLOW));
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      // Zero bytes means the end of the file came before the span was full, for instance because
      // the file shrank after its length was taken.
      if (n == 0) return fail("the file ended early");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string_view file_name_;
};

}  // namespace

// Adds up size plus bookkeeping per sample, the same sum read_mp4_telemetry holds against
// left.bytes, so a caller can subtract the result from the budget for the next part.
TelemetryBudget telemetry_taken(const CameraFile& file) {
  TelemetryBudget taken{.samples = file.telemetry.size(), .bytes = 0};
  for (const auto& s : file.telemetry) taken.bytes += s.size + telemetry_sample_bookkeeping_bytes;
  return taken;
}

// `left` is what the parts before this one leave of the video's telemetry budget. It is compared
// with but not changed.
std::expected<CameraFile, CameraFileError> read_mp4_telemetry(const std::filesystem::path& path,
                                                               const TelemetryBudget& left) {
  const std::string file_name = bytes::utf8_lossy(path.filename().native());
  const auto fail = [&](std::string_view reason) { return std::unexpected(camera_file_error(file_name, reason)); };
  // Opened without blocking, so that a named pipe called like a chapter
  // cannot hold the reading for good; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  // From here on the descriptor is closed by this object on each return path.
  File file(fd, file_name);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  const auto length = static_cast<std::uint64_t>(st.st_size);

  std::optional<CameraFile> facts;
  std::uint64_t at = 0;
  bytes::Bytes box;
  while (length - at >= 8) {
    std::uint8_t head[16];
    if (auto r = file.read_at(at, std::span(head, 8)); !r) return std::unexpected(std::move(r.error()));
    // Views all 16 bytes although just the first eight are filled so far. The rest may be read
    // only after the branch for size 1 has loaded them.
    const ByteView h(head, 16);
    std::uint64_t size = *be_u32(h, 0);
    std::uint64_t header = 8;
    const FourCc type = fourcc_at(h, 4);
    if (size == 1) {
      if (length - at < 16) return fail("its boxes are cut short");
      if (auto r = file.read_at(at + 8, std::span(head + 8, 8)); !r) return std::unexpected(std::move(r.error()));
      size = *be_u64(h, 8);
      header = 16;
    } else if (size == 0) {
      size = length - at;
    }
    // Also keeps the subtraction size - header below from wrapping and makes sure the walk moves
    // forward.
    if (size < header) return fail("it is not an MP4 or MOV video");
    const bool movie = type == fourcc("moov");
    // A moof ahead of the moov is passed over, as there are no tracks yet to add its samples to.
    const bool accepted = movie || (type == fourcc("moof") && facts);
    if (accepted) {
      // The size is checked against the limit and the file before the buffer is resized, so a
      // false size cannot cause a huge allocation.
      if (size > max_movie_box_bytes) return fail("its moov box is too large to be a camera's");
      if (!fits(at, size, length)) return fail("its boxes run past the end of the file");
      box.resize(static_cast<std::size_t>(size - header));
      if (auto r = file.read_at(at + header, box); !r) return std::unexpected(std::move(r.error()));
      if (!facts) {
        auto parsed = parse_moov(box);
        if (!parsed) return fail(parsed.error().message());
        facts = std::move(*parsed);
        // Sample positions are offsets in the file itself, so without fragments nothing behind the
        // moov has to be walked.
        if (!facts->fragments) break;
      } else {
        if (auto ok = parse_movie_fragments(*facts, at, box); !ok) return fail(ok.error().message());
      }
    }
    // A box that was not loaded may claim to run past the end; the walk then just stops and keeps
    // what it has. This check also keeps length - at from wrapping.
    if (!fits(at, size, length)) break;
    at += size;
  }
  if (!facts) return fail("it is not an MP4 or MOV video (no moov box)");
  facts->file_name = file_name;

  const auto video_refusal = [&](std::string_view what) {
    return fail(fmt::format("with the parts before it, its video's telemetry is {} than a camera writes ({} samples "
                            "and {} bytes a video)",
                            what, max_video_telemetry_samples, max_video_telemetry_bytes));
  };
  // Compared before the payload list is reserved, so the count is known to be within budget by
  // then.
  if (facts->telemetry.size() > left.samples) return video_refusal("more samples");
  std::uint64_t total = 0;
  std::uint64_t kept = 0;  // payloads and their bookkeeping
  facts->telemetry_payloads.reserve(facts->telemetry.size());
  for (std::size_t i = 0; i < facts->telemetry.size(); ++i) {
    const TelemetrySample& s = facts->telemetry[i];
    // The size and position checks come before the payload is allocated, so a sample that fails
    // them costs no memory.
    if (s.size > max_telemetry_sample_bytes)
      return fail(fmt::format("its telemetry sample {} claims {} bytes, more than a camera writes", i, s.size));
    if (!fits(s.offset, s.size, length)) return fail(fmt::format("its telemetry sample {} lies past the end of the file", i));
    total += s.size;
    if (total > max_telemetry_bytes) return fail("its telemetry is larger than a camera writes");
    // Counting the bookkeeping too means that even empty samples use up the budget.
    kept += s.size + telemetry_sample_bookkeeping_bytes;
    if (kept > left.bytes) return video_refusal("larger");
    bytes::Bytes payload(s.size);
    if (auto r = file.read_at(s.offset, payload, "reading its telemetry: "); !r) return std::unexpected(std::move(r.error()));
    // Samples are read in order and a failure ends the whole read, so payload i belongs to
    // telemetry sample i.
    facts->telemetry_payloads.push_back(std::move(payload));
  }
  return std::move(*facts);
}

}  // namespace quillmost::footage
