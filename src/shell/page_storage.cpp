/*
 * Keeps the interface's settings as text pairs in memory, backed by a state file, and offers them
 * through a read and a write command. The file is read on first use; from then on reads copy the
 * entries in memory. A change is built on a copy, checked, put in place and then saved, all under
 * one mutex, so calls on different threads cannot lose each other's changes.
 */
#include "shell/page_storage.hpp"

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/state_file.hpp"
#include "common/state_record.hpp"
#include "shell/binder.hpp"

#include <fmt/format.h>

#include <memory>

namespace quillmost::shell {

namespace {

json::StateFile page_storage_file(const std::filesystem::path& path) {
  return json::StateFile{
      .path = path,
      .target = page_storage_log_target,
      .texts = {.unreadable = "the interface's kept settings are unreadable; it starts afresh",
                .corrupt = "the interface's kept settings are corrupt; it starts afresh",
                .other_version = "the interface's kept settings are in a format this build does not read; it starts "
                                 "afresh",
                .write_failed = "the interface's settings could not be kept; they hold until the program ends"},
      .record = "struct PageStorageFile"};
}

// Steps by whole UTF-8 sequences, so change checks that the text is valid before calling this.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += bytes::utf8_sequence_length(text, i)) ++count;
  return count;
}

// Bytes of names and values only; what the file's format adds is not counted.
std::size_t size_of(const PageEntries& entries) {
  std::size_t total = 0;
  for (const auto& [key, value] : entries) total += key.size() + value.size();
  return total;
}

}  // namespace

// Call with mutex_ held, as entries and change do. The flag is set even when nothing could be
// read, so the file is tried once and the entries then start out empty.
PageEntries& PageStorage::loaded() {
  if (!loaded_) {
    auto read = json::load_state_file<PageEntries>(page_storage_file(file_), [](json::RecordReader& r) {
      PageEntries e;
      r.required("entries", e);
      return e;
    });
    if (read) entries_ = std::move(*read);
    loaded_ = true;
  }
  return entries_;
}

PageEntries PageStorage::entries() {
  std::lock_guard lock(mutex_);
  return loaded();
}

std::expected<void, PageStorageError> PageStorage::change(const PageEntries& set,
                                                          const std::vector<std::string>& remove) {
  // The whole set is checked before anything is touched, so one bad entry refuses the call with no
  // part of it applied.
  for (const auto& [key, value] : set) {
    if (!bytes::validate_utf8(key) || !bytes::validate_utf8(value)) {
      return std::unexpected(PageStorageError("a kept setting must be text"));
    }
    const std::size_t n = characters(key);
    if (n < 1 || n > page_storage_key_most) {
      return std::unexpected(PageStorageError(
          fmt::format("a kept setting's name must be 1 to {} characters long", page_storage_key_most)));
    }
  }
  std::lock_guard lock(mutex_);
  PageEntries next = loaded();
  for (const auto& [key, value] : set) next[key] = value;
  // Removal comes last: a name both set and removed ends up gone. Removing an unknown name does
  // nothing.
  for (const auto& key : remove) next.erase(key);
  // Spares a write to the file when the call changes nothing.
  if (next == entries_) return {};
  // Measured after the removals, so one call can make room and fill it.
  if (size_of(next) > page_storage_most_bytes) {
    return std::unexpected(PageStorageError(
        fmt::format("the interface's kept settings would pass {} MiB; nothing was changed",
                    page_storage_most_bytes / (1024 * 1024))));
  }
  entries_ = std::move(next);
  // A failure is logged by the save; the change holds in memory for the run.
  (void)json::save_state_member<"entries">(page_storage_file(file_), entries_);
  return {};
}

void register_page_storage_commands(Registry& registry) {
  auto commands = registry.module("page_storage");
  const State<PageStorage> storage{"storage"};
  // Files: the quick pool.
  commands.add(
      "page_storage_read", Lane::Quick, [](PageStorage& s) { return PageStorageView{s.entries()}; }, storage);
  commands.add(
      "page_storage_write", Lane::Quick,
      [](PageStorage& s, const std::optional<PageEntries>& set,
         const std::optional<std::vector<std::string>>& remove) -> std::expected<PageStorageWritten, PageStorageError> {
        // An argument left out counts as empty; with both left out the call succeeds and changes
        // nothing.
        auto changed = s.change(set.value_or(PageEntries{}), remove.value_or(std::vector<std::string>{}));
        if (!changed) {
          log::Logger(std::string(page_storage_log_target))
              .info("the interface's settings were not kept", {{"error", changed.error().message()}});
          return std::unexpected(changed.error());
        }
        return PageStorageWritten{};
      },
      storage, OptionalArg<PageEntries>{"set"}, OptionalArg<std::vector<std::string>>{"remove"});
}

}  // namespace quillmost::shell
