#pragma once
// Kept answers: the directory's last answers, one per key (a ride's uid, an
// account's subject), held in memory behind one lock and mirrored whole in a
// state file of the data directory, so that they can still be shown while
// the directory cannot be reached.
//
// The file is {"format_version": 1, "entries": [[key, answer], ...]}, oldest
// entry first. A keep moves its key to the newest place and then drops the
// oldest entries beyond the cap. A file holding more than the cap is loaded
// whole; the next keep trims it. Until the store is loaded (it has no path)
// keeps change the memory only.

#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/state_file.hpp"
#include "common/state_record.hpp"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmost::plan {

inline constexpr std::string_view training_progress_target = "quillmost_client::training_progress";

// One kept answer, written as the two-element array [key, answer].
template <class Answer>
struct KeptEntry {
  std::string key;
  Answer answer;
  friend bool operator==(const KeptEntry&, const KeptEntry&) = default;
};

template <class Answer>
std::expected<KeptEntry<Answer>, json::Error> json_read(json::Tag<KeptEntry<Answer>>, const json::Node& node) {
  static constexpr std::string_view expected = "an array of a key and an answer";
  if (node.kind() != json::Kind::Array) return std::unexpected(json::detail::wrong_type(node, expected));
  if (auto e = json::detail::check_length(node, 2, expected)) return std::unexpected(std::move(*e));
  auto key = json::read<std::string>(node.items()[0]);
  if (!key) return std::unexpected(std::move(key.error()));
  auto answer = json::read<Answer>(node.items()[1]);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return KeptEntry<Answer>{std::move(*key), std::move(*answer)};
}

template <class Answer>
void json_write(json::ValueWriter& w, const KeptEntry<Answer>& entry) {
  w.begin_array();
  w.string(entry.key);
  w.write(entry.answer);
  w.end_array();
}

// The file rules and texts shared by every kept-answers file.
json::StateFile kept_answers_file(const std::filesystem::path& path);

template <class Answer>
class KeptAnswers {
 public:
  explicit KeptAnswers(std::size_t cap) : cap_(cap) {}
  KeptAnswers(const KeptAnswers&) = delete;
  KeptAnswers& operator=(const KeptAnswers&) = delete;

  std::size_t cap() const { return cap_; }

  // Reads the file once; the store keeps `path` whatever the outcome, and
  // starts empty (after the file's warning) when it cannot be used.
  void load(const std::filesystem::path& path) {
    auto loaded = json::load_state_file<std::vector<KeptEntry<Answer>>>(
        kept_answers_file(path),
        [](json::RecordReader& r) { return r.required<std::vector<KeptEntry<Answer>>>("entries"); });
    std::lock_guard lock(mutex_);
    path_ = path;
    entries_ = loaded ? std::move(*loaded) : std::vector<KeptEntry<Answer>>{};
  }

  // Keeps the key's answer as the newest entry and rewrites the file (a
  // failed write is logged; memory keeps the change for the next write).
  void keep(std::string key, Answer answer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const KeptEntry<Answer>& e) { return e.key == key; });
    entries_.push_back({std::move(key), std::move(answer)});
    if (entries_.size() > cap_) entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(cap_));
    write_locked();
  }

  std::optional<Answer> find(std::string_view key) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e.key == key) return e.answer;
    }
    return std::nullopt;
  }

  // Every entry, oldest first (a copy).
  std::vector<KeptEntry<Answer>> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Changes the key's answer in place (its age stays) and rewrites the file;
  // false when the key has no answer.
  template <class Edit>
  bool edit(std::string_view key, Edit&& change) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
      if (e.key != key) continue;
      change(e.answer);
      write_locked();
      return true;
    }
    return false;
  }

 private:
  void write_locked() {
    if (!path_) return;
    const json::StateFile file = kept_answers_file(*path_);
    (void)json::save_state_member<"entries">(file, entries_);
  }

  mutable std::mutex mutex_;
  std::vector<KeptEntry<Answer>> entries_;
  std::size_t cap_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace quillmost::plan
