#pragma once
// Ride deletes that did not reach the account yet, kept per account in
// memory and in "ride-deletes-pending.json" so that they survive a restart,
// and sent after the next sign-in by a flush.
//
// An account is the signed-in session's subject, or the empty text when
// nobody is signed in: deletes kept signed out belong to whichever account
// signs in next (they count among every account's pending uids, and a
// delete that goes through is forgotten from the signed-out account too).

#include "common/state_file.hpp"
#include "store/ride_directory.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillmost::store {

class PendingDeletes {
 public:
  // Reads the file once; a missing file is empty, a bad one is logged (and
  // copied aside) and treated as empty.
  static PendingDeletes load(const std::filesystem::path& data_dir);

  PendingDeletes(const PendingDeletes&) = delete;
  PendingDeletes& operator=(const PendingDeletes&) = delete;
  PendingDeletes(PendingDeletes&& other) noexcept;

  // The account's uids together with the signed-out account's.
  std::set<std::string> uids(std::string_view account) const;
  // Each rewrites the whole file (a failed write is logged; memory keeps
  // the change).
  void keep(std::string_view account, std::string_view uid);
  void forget(std::string_view account, std::string_view uid);

  const std::filesystem::path& file() const { return file_.path; }

 private:
  explicit PendingDeletes(json::StateFile file) : file_(std::move(file)) {}
  void save_locked();

  json::StateFile file_;
  mutable std::mutex lock_;
  std::map<std::string, std::set<std::string>> accounts_;
};

// Sends every pending delete of the account (taken once, at the start) in
// ascending order: an answer or a refusal forgets it (a refusal with a
// warning); a missing sign-in or an unreachable directory stops the flush
// and answers that failure, the rest staying pending (logged at info).
std::optional<DirectoryFailure> flush_pending_deletes(RideDirectory& directory, PendingDeletes& pending,
                                                      std::string_view account);

}  // namespace quillmost::store
