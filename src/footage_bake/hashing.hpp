#pragma once
// Hashing a route's camera files: the hashing record beside a new route's
// recipe, which lists the files still to be hashed, and the streaming
// SHA-256 of those files with progress.
//
//   auto record = read_hashing_record(paths);          // none: the route is hashed
//   auto digests = hash_part_files(record->parts, [&](std::uint64_t done, std::uint64_t total) {...});
//
// Camera files run to gigabytes: each is read through one 4 MiB buffer and
// never held whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {

// `<name>.hashing.json`: the full paths of the camera video's part files, in
// chapter order, while their digests are not yet in the recipe.
struct HashingRecord {
  std::vector<std::string> parts;
  friend bool operator==(const HashingRecord&, const HashingRecord&) = default;
};

constexpr auto json_record(json::Tag<HashingRecord>) {
  return json::record<HashingRecord>("HashingRecord", {.unknown = json::UnknownMembers::Skip},
                                     json::field("parts", &HashingRecord::parts));
}

// One JSON value (other members skipped) followed by nothing but white space.
std::expected<HashingRecord, FootageBakeError> parse_hashing_record(std::string_view bytes);

// Pretty with a two-space indent, one path a line, no final line end; an
// empty list is "[]" on the member's line. Refuses a path that is not UTF-8:
// "path contains invalid UTF-8 characters".
std::expected<std::string, FootageBakeError> hashing_record_json(const HashingRecord& record);

// The record beside the recipe; none when it is missing, unreadable or not a
// hashing record.
std::optional<HashingRecord> read_hashing_record(const RecipePaths& paths);

// Large reads keep the disk streaming; one buffer keeps memory flat.
inline constexpr std::size_t hash_buffer_bytes = 4 * 1024 * 1024;

// Called after every chunk hashed, with the bytes hashed so far over all
// files and the files' total size taken before hashing began.
using HashProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The SHA-256 of each file, in order, as 64 lower-case hexadecimal digits;
// or "opening {file}: {error}" / "reading {file}: {error}" for the first
// file that fails.
std::expected<std::vector<std::string>, FootageBakeError> hash_part_files(
    const std::vector<std::filesystem::path>& files, const HashProgress& progress);

}  // namespace quillmost::footage_bake
