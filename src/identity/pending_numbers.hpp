#pragma once
// The unsent rider numbers: per account (the stored session's subject) the
// numbers the directory has not taken yet, kept in memory behind one lock and
// in "rider-numbers-pending.json" in the data directory, rewritten whole
// (through "rider-numbers-pending.json.tmp") after every change while the
// lock is held, so the file always shows a state the map had.
//
// An unusable file is reported once at set-up and treated as empty, and
// copied aside to "rider-numbers-pending.json.corrupt" (the state files' own
// rule) before the first write replaces it.

#include "identity/rider_numbers.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillmost::identity {

inline constexpr std::string_view numbers_log_target = "quillmost_client::rider_numbers";

class PendingNumbers {
 public:
  // Reads the file once (load_rider_numbers_pending); never fails.
  static std::unique_ptr<PendingNumbers> load(const std::filesystem::path& data_dir);

  const std::filesystem::path& path() const { return path_; }

  // Merges the change into the account's kept numbers and rewrites the file.
  void keep_unsent(const std::string& account, const NumberChange& change);
  // A copy of the account's kept numbers (both absent when it has none).
  Pending unsent_for(const std::string& account) const;
  // Forgets each number still exactly as in `copy`, drops the account when
  // nothing is left, and rewrites the file.
  void forget_sent(const std::string& account, const Pending& copy);
  // Every account's kept numbers (for checks).
  std::map<std::string, Pending> snapshot() const;

  // Set while a flush runs in this process.
  std::atomic<bool>& sending() { return sending_; }
  // The account the running flush sends for (set by the flush that set the
  // flag).
  void set_flushing_account(std::string account);
  std::string flushing_account() const;

 private:
  explicit PendingNumbers(std::filesystem::path path) : path_(std::move(path)) {}
  void write_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::map<std::string, Pending> accounts_;
  std::atomic<bool> sending_{false};
  mutable std::mutex flushing_mutex_;
  std::string flushing_account_;
};

// The document of a map: format_version 1 and the accounts, keys ascending.
nlohmann::ordered_json pending_document(const std::map<std::string, Pending>& accounts);

}  // namespace quillmost::identity
