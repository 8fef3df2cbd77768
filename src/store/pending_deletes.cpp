/*
 * Keeps, for each account, the uids of rides whose delete is still to reach the directory, in
 * memory and in a state file. Loading fills the map, keep and forget change it under the lock and
 * write the file again, and flush_pending_deletes sends what is left. Uids under the empty account
 * name count for whichever account asks.
 */
#include "store/pending_deletes.hpp"

#include "common/state_record.hpp"
#include "store/logging.hpp"

#include <vector>

namespace quillmost::store {

namespace {

json::StateFile pending_file(const std::filesystem::path& data_dir) {
  return json::StateFile{
      .path = data_dir / "ride-deletes-pending.json",
      .target = your_rides_log_target,
      .texts = {.unreadable = "unsent ride deletes unreadable; none are pending",
                .corrupt = "unsent ride deletes corrupt; none are pending",
                .other_version = "unsent ride deletes in a format this build does not read; none are pending",
                .write_failed = "could not keep the unsent ride deletes"},
      .record = "struct PendingFile"};
}

}  // namespace

PendingDeletes PendingDeletes::load(const std::filesystem::path& data_dir) {
  PendingDeletes pending(pending_file(data_dir));
  using Accounts = std::map<std::string, std::vector<std::string>>;
  std::optional<Accounts> loaded =
      json::load_state_file<Accounts>(pending.file_, [](json::RecordReader& r) { return r.required<Accounts>("accounts"); });
  if (loaded) {
    for (auto& [account, uids] : *loaded) {
      // An empty set means nothing; the map never holds one.
      if (!uids.empty()) pending.accounts_[account].insert(uids.begin(), uids.end());
    }
  }
  return pending;
}

// Written by hand because a mutex cannot be moved: the new object gets its own, and the other's is
// held while its map is taken.
PendingDeletes::PendingDeletes(PendingDeletes&& other) noexcept : file_(std::move(other.file_)) {
  std::lock_guard lock(other.lock_);
  accounts_ = std::move(other.accounts_);
}

std::set<std::string> PendingDeletes::uids(std::string_view account) const {
  std::lock_guard lock(lock_);
  std::set<std::string> out;
  // If the account is itself empty, the same entry is read twice, which the set absorbs.
  for (std::string_view key : {account, std::string_view()}) {
    auto found = accounts_.find(std::string(key));
    if (found != accounts_.end()) out.insert(found->second.begin(), found->second.end());
  }
  return out;
}

void PendingDeletes::keep(std::string_view account, std::string_view uid) {
  std::lock_guard lock(lock_);
  accounts_[std::string(account)].insert(std::string(uid));
  save_locked();
}

void PendingDeletes::forget(std::string_view account, std::string_view uid) {
  std::lock_guard lock(lock_);
  for (std::string_view key : {account, std::string_view()}) {
    auto found = accounts_.find(std::string(key));
    if (found == accounts_.end()) continue;
    found->second.erase(std::string(uid));
    // Keeps the map free of empty sets. The iterator is invalid after this, and the next round
    // looks up afresh.
    if (found->second.empty()) accounts_.erase(found);
  }
  save_locked();
}

// Takes no lock itself: keep and forget call it with lock_ held, so the map cannot change while it
// is copied and written.
void PendingDeletes::save_locked() {
  std::map<std::string, std::vector<std::string>> accounts;
  for (const auto& [account, uids] : accounts_) accounts.emplace(account, std::vector<std::string>(uids.begin(), uids.end()));
  (void)json::save_state_member<"accounts">(file_, accounts);  // logs its own failure
}

std::optional<DirectoryFailure> flush_pending_deletes(RideDirectory& directory, PendingDeletes& pending,
                                                      std::string_view account) {
  const log::Logger& deletes_log = logger(LogTarget::YourRides);
  // uids returns a copy, so forget can change the map inside the loop, and the lock is not held
  // during the directory call.
  for (const std::string& uid : pending.uids(account)) {
    DirectoryResult<bool> answer = directory.delete_ride(uid);
    // Stops at the first such failure: with three uids and the second unreachable, the first is
    // forgotten and two stay.
    if (!answer && answer.error().kind != DirectoryFailure::Kind::Refused) {
      deletes_log.info("ride deletes are kept for the next sign-in", {{"denied", answer.error().message()}});
      return answer.error();
    }
    if (!answer) {
      deletes_log.warn("the directory refused a ride delete; dropping it", {{"reason", answer.error().reason}});
    }
    // Reached after an answer of true or false, and after a refusal, which would otherwise be sent
    // again at every flush.
    pending.forget(account, uid);
  }
  return std::nullopt;
}

}  // namespace quillmost::store
