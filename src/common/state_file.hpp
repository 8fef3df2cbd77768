#pragma once
// State files: small JSON documents in the data directory that their owner
// keeps whole in memory and writes whole after every change.
//
// The document is an object whose first member is `format_version`, then the
// owner's members; it is written pretty (two-space indent, no line break after
// the closing brace) to "<name>.tmp" beside the target, flushed to the disk,
// and renamed over the target (the temporary file is removed when the rename
// fails). A crash before the rename leaves the old document whole.
//
// Loading, once: a missing file is empty and logs nothing; a name holding a
// link, a FIFO, a device or a file past the size bound is logged as
// unreadable and renamed aside unread; a file that cannot
// be read, does not parse, or carries another `format_version` is logged as a
// warning and treated as empty. Nothing is deleted or rewritten on load, but
// a file that is there and cannot be understood (corrupt, or another
// `format_version`) is first copied aside with set_aside, because the
// owner's next change will overwrite it.
//
//   static const json::StateFile kept{
//       .path = data_dir / "plan-state.json",
//       .target = "quillmost_client::training_progress",
//       .texts = {.unreadable = "kept answers unreadable; none are kept",
//                 .corrupt = "kept answers corrupt or in another format; none are kept",
//                 .write_failed = "could not keep an answer"}};
//
//   std::optional<Entries> loaded = json::load_state_file<Entries>(kept, [](json::RecordReader& r) {
//     Entries e;
//     r.required("entries", e);
//     return e;
//   });
//
//   nlohmann::ordered_json doc = json::state_document(kept);  // {"format_version": 1}
//   doc["entries"] = ...;
//   json::save_state_file(kept, doc);   // logs the write-failure text itself

#include "common/errors.hpp"
#include "common/json.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::json {

struct StateFileTexts {
  std::string_view unreadable;  // a read error other than "missing": fields path, error
  // Two-text files (no `other_version`): a parse failure or another version
  // logs this with `path` only. Three-text files: a parse failure logs it
  // with `path` and `error`.
  std::string_view corrupt;
  // Three-text files: another version logs this with `path` and `version`.
  std::optional<std::string_view> other_version;
  std::string_view write_failed;  // fields path, error
};

// In which order a three-text file checks: the whole record first, then the
// version (most files), or the version right after the JSON syntax, then the
// record (files whose content depends on the version).
enum class VersionCheck : bool { AfterRecord, BeforeRecord };

struct StateFile {
  std::filesystem::path path;
  std::string_view target;  // the owner's log target
  StateFileTexts texts;
  std::uint32_t format_version = 1;
  VersionCheck version_check = VersionCheck::AfterRecord;
  std::string_view record = "struct StateFile";  // names the document in reading errors
};

// The whole content of a regular file, or the errno of the failure (ENOENT
// for a missing file, EISDIR for a folder, EINVAL for a FIFO or a device).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// A state file is small; one far larger is not ours.
inline constexpr std::size_t state_file_max_bytes = 64 * 1024 * 1024;

// The content of a state file: read only when the name itself is a regular
// file (a link at the end is not followed, ELOOP), of at most `limit` bytes
// (EFBIG), never waiting on a FIFO (EINVAL for anything but a regular file
// or a folder, EISDIR).
std::expected<std::string, int> read_state_text(const std::filesystem::path& path,
                                                std::size_t limit = state_file_max_bytes);
// Whether read_state_text's error means the name holds something that is no
// state file of ours (a link, a special file, too large), rather than a
// missing or unreadable one (a folder in its place is left where it is: the
// next write fails and says so).
bool refused_state_file(int error);

// Why a state file could not be written or set aside, in the file system's
// words ("No space left on device").
class StateFileError {
 public:
  explicit StateFileError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }
  friend bool operator==(const StateFileError&, const StateFileError&) = default;

 private:
  std::string text_;
};
static_assert(RiderFacingError<StateFileError>);

// The temporary file of a target: its name followed by ".tmp", same folder.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// The atomic write of a state file: temporary_path(target) created new (what
// held that name removed first, a link never followed), all bytes, flush
// to the device, rename over the target while the file is still open.
// Answers the file system's error text. When creating, writing or flushing
// fails the temporary file stays (the next write replaces it); when the
// rename fails it is removed.
std::expected<void, StateFileError> write_state_file(const std::filesystem::path& target, std::string_view bytes);

// The same write for files with another temporary name or without the flush
// (the editor's own files, for example).
enum class Sync : bool { No, Yes };
std::expected<void, StateFileError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              const std::filesystem::path& temporary, Sync sync);

// replace_file, saying which of its halves failed, for owners whose texts
// tell them apart ("writing <temporary>: …", "replacing <target>: …").
enum class ReplaceStep : bool { Write, Rename };
struct ReplaceError {
  ReplaceStep step;
  StateFileError error;
};
std::expected<void, ReplaceError> replace_file_in_steps(const std::filesystem::path& target, std::string_view bytes,
                                                        const std::filesystem::path& temporary, Sync sync);

// The two halves of replace_file, apart for tests of an interrupted write.
namespace detail {
std::expected<int, StateFileError> write_temporary(const std::filesystem::path& temporary, std::string_view bytes,
                                                Sync sync);
std::expected<void, StateFileError> rename_temporary(const std::filesystem::path& temporary,
                                                  const std::filesystem::path& target, int fd);
}  // namespace detail

// Copies a file that could not be used (corrupt, or in another format) to
// "<name>.corrupt" beside it, replacing an older copy (atomically: a link at
// that name is replaced, never written through), so that the owner's next
// write does not destroy what the file held. A name holding no regular file
// (a link, a FIFO, a device, one past the size bound) is renamed to the
// copy's name instead, unread. Answers the copy's path, or the file
// system's error text.
std::expected<std::filesystem::path, StateFileError> set_aside(const std::filesystem::path& target);
// set_aside, logged to the owner's target: "kept a copy of the unread state
// file" (info: path, copy) or "could not keep a copy of the unread state
// file" (warning: path, error).
void set_aside_logged(std::string_view target, const std::filesystem::path& path);

// {"format_version": N} to which the owner appends its members.
nlohmann::ordered_json state_document(const StateFile& file);

// Writes the document pretty through write_state_file; on failure logs
// `texts.write_failed` with `path` and `error` and answers the error.
std::expected<void, StateFileError> save_state_file(const StateFile& file, const nlohmann::ordered_json& document);

// What a load found (for owners that word their logs themselves, and tests).
enum class LoadOutcome { Loaded, Missing, Unreadable, Corrupt, OtherVersion };

// Reads the file and hands the document to `read_members`, which takes the
// owner's members from the reader (`format_version` is taken already; other
// unknown members are skipped; a member given twice is corrupt). Answers the
// content, or nothing (logging as above) when the file is missing or bad.
using MemberReader = std::function<void(RecordReader&)>;
LoadOutcome load_state_members(const StateFile& file, const MemberReader& read_members);

template <class T, class F>
std::optional<T> load_state_file(const StateFile& file, F&& read_members, LoadOutcome* outcome = nullptr) {
  std::optional<T> result;
  LoadOutcome o = load_state_members(file, [&](RecordReader& r) { result = read_members(r); });
  if (outcome != nullptr) *outcome = o;
  if (o != LoadOutcome::Loaded) return std::nullopt;
  return result;
}

}  // namespace quillmost::json
