#pragma once
// The heavy key: a 24-digit digest of everything that changes what the
// heavy video tool makes of a recipe (footage, kept ranges, mount, bottom
// crop, the heavy settings, the model identities and the data providers).
// The heavy tool computes the same key on its side, so the canonical text
// and the digest below are a contract, followed to the character.
//
//   std::string key = footage::heavy_key(recipe, settings);   // "8c886e57f184ca28a2492705"
//   std::string name = footage::heavy_key_digest(document);   // any JSON value

#include "footage/bake/bake_settings.hpp"
#include "footage/recipe/recipe.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

#include <cstddef>
#include <string>

namespace quillmost::footage {

// The first 24 lower-case hexadecimal digits of a SHA-256 digest (96 bits):
// the length of the keys the heavy tool writes into its plans and folders.
inline constexpr std::size_t heavy_key_length = 24;

// The canonical text of a 64-bit float: the shortest digits that read back
// the same, plain from 1e-4 up to below 1e16 ("60.0", "0.0001",
// "1000000000000000.0"), otherwise with a signed two-digit exponent
// ("1e-05", "1e+16"); negative zero is "-0.0". Not finite: "null".
std::string canonical_number(double x);

// Compact JSON with object members sorted by the bytes of their names,
// integers in plain decimal, floats by canonical_number, and only the quote,
// the backslash and control characters escaped.
std::string canonical_text(const nlohmann::json& value);

// The key of any JSON value: the first 24 hex digits of the SHA-256 of its
// canonical text.
std::string heavy_key_digest(const nlohmann::json& value);

// Numbers that go into the descriptions; heavy_key passes the built-in ones.
struct HeavyVersions {
  std::uint32_t model_cache = 1;
  std::uint32_t privacy_cache = 2;  // when following is on; 1 when it is off
  std::uint32_t blurs_version = 1;
  std::uint32_t encode_format = 2;
};

// The six stage keys; each stage that consumes another's output carries its
// key, so a change upstream changes every key downstream.
struct StageKeys {
  std::string reconstruct;
  std::string fuse;
  std::string layers;
  std::string privacy;
  std::string blurs;
  std::string encode;
};

// The key of one stage's description, with "bottom_crop" set when the
// recipe has one.
std::string stage_key(nlohmann::json description, const std::optional<BottomCrop>& bottom_crop);

// Reads of the recipe only its parts' digests, kept ranges, mount and bottom
// crop; of the settings every section but the version.
StageKeys heavy_key_description(const Recipe& recipe, const BakeSettings& settings, const HeavyVersions& versions);

// The heavy key of a recipe and its settings: the encode key.
std::string heavy_key(const Recipe& recipe, const BakeSettings& settings);

}  // namespace quillmost::footage
