#pragma once
// What the interface keeps between starts (its settings, the screens it has
// shown, the rider's numbers), held on the native side in
// "page-storage.json" in the data folder: the page's own storage belongs to
// its origin, and the origin changes with the bridge's port at every start
// and with the browser a rider opens the printed address in.
//
// Keys and values are the page's own texts, opaque here. A key is 1 to 200
// characters; the whole store (keys and values, UTF-8 bytes) is at most
// 4 MiB. The file is read once, at the first command, and written whole
// through a sibling temporary file after every change that changes
// something; a corrupt or other-version file is logged, set aside and the
// store starts empty.
//
//   page_storage_read  {}                                   -> {"entries": {key: value}}
//   page_storage_write {"set": {key: value}, "remove": [key]} -> {}

#include "common/errors.hpp"
#include "common/json_record.hpp"
#include "common/sentence_error.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::shell {

class Registry;

inline constexpr std::string_view page_storage_log_target = "quillmost_shell::page_storage";
// Longer keys are no key a page writes; the bound keeps a runaway loop from
// naming the whole store in keys.
inline constexpr std::size_t page_storage_key_most = 200;
// A browser gives an origin's storage about 5 MB; the interface keeps far
// less, so a store past this size is a page gone wrong.
inline constexpr std::size_t page_storage_most_bytes = 4 * 1024 * 1024;

struct PageStorageErrorTag {};
using PageStorageError = SentenceError<PageStorageErrorTag>;
static_assert(RiderFacingError<PageStorageError>);

using PageEntries = std::map<std::string, std::string>;

struct PageStorageView {
  PageEntries entries;
};
constexpr auto json_record(json::Tag<PageStorageView>) {
  return json::record<PageStorageView>("PageStorageView", {.array_form = false},
                                       json::field("entries", &PageStorageView::entries));
}

// The answer of a write: an empty object.
struct PageStorageWritten {};
constexpr auto json_record(json::Tag<PageStorageWritten>) {
  return json::record<PageStorageWritten>("PageStorageWritten", {.array_form = false});
}

class PageStorage {
 public:
  explicit PageStorage(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

  PageEntries entries();
  // Sets, then removes; checked whole before anything changes, so a refused
  // change keeps the store as it was. A write the disk refuses is logged and
  // the change holds for the run.
  std::expected<void, PageStorageError> change(const PageEntries& set, const std::vector<std::string>& remove);

 private:
  PageEntries& loaded();

  std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  PageEntries entries_;
};

// page_storage_read and page_storage_write, on the state registered as
// std::shared_ptr<PageStorage>.
void register_page_storage_commands(Registry& registry);

}  // namespace quillmost::shell
