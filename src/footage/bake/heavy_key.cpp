/*
 * Turns a recipe and its bake settings into six chained digests, one for each stage.
 * heavy_key_description builds a JSON description of a stage, stage_key adds the bottom crop,
 * canonical_text writes it as one exact string, and the first hex digits of that string's SHA-256
 * are the key. A stage's description holds the keys of the stages it builds on, so the order of
 * computation matters: reconstruct, fuse, layers on one branch, privacy, blurs on the other, then
 * encode joining both. Only the written bytes count, so a renamed member or an integer turned into
 * a float gives a different key.
 */
#include "footage/bake/heavy_key.hpp"

#include "common/digest.hpp"
#include "common/errors.hpp"
#include "footage/bake/model_identities.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

namespace quillmost::footage {

std::string canonical_number(double x) {
  if (!std::isfinite(x)) return "null";
  // Zero needs its own branch: -0.0 < 0 is false, so the sign test further down would lose the
  // minus.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // The shortest round-trip digits, in scientific form: "d.ddde±XX".
  char buf[64];
  // Only the magnitude is converted, so the text starts with a digit; the sign is put back below.
  // With no precision given, to_chars writes the fewest digits that read back to the same double,
  // at most 17, which fits the buffer easily.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  QUILLMOST_INVARIANT(ec == std::errc(), "a float has a shortest form");
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_at = sci.find('e');
  QUILLMOST_INVARIANT(e_at != std::string_view::npos, "the exponent form of a float has an exponent");
  // 123.456 arrives as 1.23456e+02 and leaves the loop as the digits 123456; the exponent 2 then
  // says where the point goes.
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  const auto parsed = std::from_chars(first, exp_text.data() + exp_text.size(), exponent);
  QUILLMOST_INVARIANT(parsed.ec == std::errc(), "the exponent of a float is a number");

  std::string out = x < 0 ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // The bounds apply to the decimal exponent: 1e15 has 15 and is written out, 1e16 has 16 and
  // becomes 1e+16, 0.00001 has -5 and becomes 1e-05.
  if (exponent < -4 || exponent > 15) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    // Two digits are the least width, not a limit: an exponent of 100 is written e+100.
    out += fmt::format("e{}{:02}", exponent >= 0 ? '+' : '-', std::abs(exponent));
  } else if (exponent >= 0) {
    // exponent + 1 digits stand before the point: 123.456 has six digits and exponent 2, so three
    // go before it and three after.
    if (exponent + 1 < n) {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
      // No digits are left for a fraction. 60 has the single digit 6 and exponent 1, so one zero
      // is added, and the .0 keeps the float apart from the integer 60.
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    }
  } else {
    out += "0.";
    // 0.00012 has the digits 12 and exponent -4, so three zeros go between the point and the
    // digits.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

namespace {

void append_text(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the
        // test and be escaped, while UTF-8 text has to go through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u00{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_canonical(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: out += "null"; return;
    case T::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // The three number kinds stay apart on purpose: an integer 60 is written 60 and a float 60 is
    // written 60.0, which gives different digests. Unsigned has its own case because values above
    // the signed 64-bit maximum would not survive the other one.
    case T::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case T::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case T::number_float: out += canonical_number(value.get<double>()); return;
    case T::string: append_text(out, value.get_ref<const std::string&>()); return;
    case T::binary: out += "null"; return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      // nlohmann::json keeps object members in a std::map, whose std::string
      // order is the order of the names' bytes as unsigned values.
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_text(out, name);
        out += ':';
        append_canonical(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string canonical_text(const nlohmann::json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::string heavy_key_digest(const nlohmann::json& value) {
  return digest::sha256_hex(canonical_text(value)).substr(0, heavy_key_length);
}

namespace {

using J = nlohmann::json;

// The key's inputs stay generic values built by hand: the digest hashes their
// canonical form, and a changed layout would change every stored key.
// A record's written form as a generic value, keeping each number's kind.
J plain(const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::object: {
      J o = J::object();
      // The result sorts its members by name, so the order in which the record was written has no
      // effect on the key.
      for (const auto& [name, member] : v.items()) o[name] = plain(member);
      return o;
    }
    case T::array: {
      J a = J::array();
      for (const auto& item : v) a.push_back(plain(item));
      return a;
    }
    case T::boolean: return v.get<bool>();
    case T::number_integer: return v.get<std::int64_t>();
    case T::number_unsigned: return v.get<std::uint64_t>();
    case T::number_float: return v.get<double>();
    case T::string: return v.get<std::string>();
    // Null ends up here, and so does any kind without a case above, such as binary.
    default: return nullptr;
  }
}

J real(double x) { return std::isfinite(x) ? J(x) : J(nullptr); }

// The point tracker's fixed settings, in the privacy description when
// following is on.
struct TrackingBlock {
  // heavy_key_description hashes a default-constructed block, so these initial values are
  // themselves key input: changing one, or its type, changes the privacy key when following is on,
  // and with it blurs and encode.
  double scale = 0.5;
  double grow = 0.5;
  int max_corners = 60;
  double quality_level = 0.01;
  int min_distance = 3;
  int block_size = 5;
  int win_size = 21;
  int max_level = 4;
  double fb_error_px = 1.0;
  int least_points = 3;
  std::array<double, 2> scale_ratio{0.8, 1.25};
};

// The names given here are hashed, but their order is not, since plain sorts them.
constexpr auto json_record(json::Tag<TrackingBlock>) {
  using T = TrackingBlock;
  return json::record<T>("TrackingBlock", {}, json::field("scale", &T::scale), json::field("grow", &T::grow),
                         json::field("max_corners", &T::max_corners), json::field("quality_level", &T::quality_level),
                         json::field("min_distance", &T::min_distance), json::field("block_size", &T::block_size),
                         json::field("win_size", &T::win_size), json::field("max_level", &T::max_level),
                         json::field("fb_error_px", &T::fb_error_px), json::field("least_points", &T::least_points),
                         json::field("scale_ratio", &T::scale_ratio));
}

// The privacy stage's description: the precision only when it is not the
// default, the tracker only when following.
struct PrivacyKey {
  std::string stage = "privacy";
  J footage;
  J models;
  std::uint32_t stride_frames = 0;
  std::uint32_t privacy_cache = 1;
  std::optional<std::string> precision;
  std::optional<TrackingBlock> follow;
};

// omit_none leaves an empty precision or follow out of the text altogether instead of writing
// null, which would hash differently. A null inside models is a value, not an empty optional, and
// stays.
constexpr auto json_record(json::Tag<PrivacyKey>) {
  using P = PrivacyKey;
  return json::record<P>("PrivacyKey", {.omit_none = true}, json::field("stage", &P::stage),
                         json::field("footage", &P::footage), json::field("models", &P::models),
                         json::field("stride_frames", &P::stride_frames),
                         json::field("privacy_cache", &P::privacy_cache), json::field("precision", &P::precision),
                         json::field("follow", &P::follow));
}

}  // namespace

// The description is taken by value, so adding the crop leaves the caller's copy as it was.
std::string stage_key(J description, const std::optional<BottomCrop>& bottom_crop) {
  if (bottom_crop) description["bottom_crop"] = plain(json::to_ordered_json(*bottom_crop));
  return heavy_key_digest(description);
}

StageKeys heavy_key_description(const Recipe& recipe, const BakeSettings& settings, const HeavyVersions& versions) {
  const J written = plain(bake_settings_to_json(settings));
  J footage = J::array();
  // Only the digests go in, in recipe order: renaming a part keeps the keys, reordering the parts
  // changes them.
  for (const FootagePart& part : recipe.footage.parts) footage.push_back(part.sha256);
  J keep = J::array();
  for (const TimeRange& r : recipe.keep) keep.push_back(J::array({real(r.from_s), real(r.to_s)}));
  const auto& crop = recipe.bottom_crop;
  StageKeys keys;

  J reconstruct_settings = written["reconstruct"];
  // This mapper is expressed by the member's absence, so only another choice, such as
  // colmap-global, shows up in the text.
  if (settings.reconstruct.mapper == "colmap-incremental") reconstruct_settings.erase("mapper");
  keys.reconstruct = stage_key({{"stage", "reconstruct"}, {"footage", footage}, {"settings", reconstruct_settings}}, crop);

  J providers = J::object();
  const J& listed = model_identities().contains("providers") ? model_identities()["providers"] : J::object();
  if (listed.is_object()) {
    for (const auto& [kind, data_sets] : listed.items()) {
      // Only the sources switched on in the fuse settings count, so new data for an unused
      // provider leaves the keys alone.
      if (fuse_source_on(settings.fuse, kind)) providers[kind] = data_sets;
    }
  }
  // The fuse section goes in as the generic value the settings hold, so a number written 30.0
  // there stays a float. The reconstruct key stands in for that stage's inputs.
  J fuse = {{"stage", "fuse"},         {"footage", footage},       {"keep", keep},
            {"settings", settings.fuse}, {"providers", providers}, {"reconstruct", keys.reconstruct},
            {"mount", plain(json::to_ordered_json(recipe.mount))}};
  keys.fuse = stage_key(std::move(fuse), crop);

  J layers_settings = written["layers"];
  // As with the mapper, fp32 is expressed by leaving the member out.
  if (settings.layers.precision == "fp32") layers_settings.erase("precision");
  const J layer_models = {{"depth", model_identity("depth", settings.layers.depth_model)},
                          {"road_users", model_identity("road_users", settings.layers.road_user_model)}};
  J layers = {{"stage", "layers"},   {"footage", footage},         {"keep", keep},
              {"settings", layers_settings}, {"model_cache", versions.model_cache}, {"fuse", keys.fuse},
              {"models", layer_models}};
  keys.layers = stage_key(std::move(layers), crop);

  const PrivacySettings& pv = settings.privacy;
  J models = J::object();
  // Models are keyed by name, so a repeated name collapses into one member and the order of the
  // list does not matter.
  for (const std::string& name : pv.models) models[name] = model_identity("privacy", name);
  const PrivacyKey privacy{.footage = footage,
                           .models = std::move(models),
                           .stride_frames = pv.stride_frames,
                           .privacy_cache = pv.follow ? versions.privacy_cache : 1u,
                           .precision = pv.precision != "fp32" ? std::optional(pv.precision) : std::nullopt,
                           .follow = pv.follow ? std::optional(TrackingBlock{}) : std::nullopt};
  // The kept ranges are not part of this description, so changing them leaves the privacy key as
  // it is; they enter at blurs.
  keys.privacy = stage_key(plain(json::to_ordered_json(privacy)), crop);

  J blurs_settings = written["privacy"];
  // Precision and follow already act through the privacy key. Mask and blur go into the encode
  // description instead, so a new blur strength changes the encode key alone.
  for (const char* left_out : {"mask", "blur", "precision", "follow"}) blurs_settings.erase(left_out);
  keys.blurs = stage_key({{"stage", "blurs"}, {"privacy", keys.privacy}, {"keep", keep}, {"settings", blurs_settings},
                          {"blurs_version", versions.blurs_version}},
                         crop);

  // Fuse, reconstruct and privacy are not named here because the layers and blurs keys already
  // depend on them.
  keys.encode = stage_key({{"stage", "encode"}, {"footage", footage}, {"keep", keep}, {"settings", written["encode"]},
                           {"layers", keys.layers}, {"blurs", keys.blurs}, {"encode_format", versions.encode_format},
                           {"mask", written["privacy"]["mask"]}, {"blur", written["privacy"]["blur"]}},
                          crop);
  return keys;
}

std::string heavy_key(const Recipe& recipe, const BakeSettings& settings) {
  return heavy_key_description(recipe, settings, HeavyVersions{}).encode;
}

}  // namespace quillmost::footage
