/*
 * Keeps a map from account to unsent numbers and mirrors it to a JSON state file. The map is
 * filled from the file once, in load; after that each change is made in memory and saved under the
 * same mutex. A caller can take a copy with unsent_for and later hand that copy to forget_sent, so
 * that a number changed in between stays kept.
 */
#include "identity/pending_numbers.hpp"

#include "common/state_file.hpp"
#include "common/state_record.hpp"

namespace quillmost::identity {

namespace {

json::StateFile pending_file(const std::filesystem::path& path) {
  return json::StateFile{
      .path = path,
      .target = numbers_log_target,
      .texts = {.unreadable = "unsent rider numbers unreadable; none are pending",
                .corrupt = "unsent rider numbers corrupt; none are pending",
                .other_version = "unsent rider numbers in a format this build does not read; none are pending",
                .write_failed = "could not keep the unsent rider numbers"},
      .record = "struct PendingFile"};
}

}  // namespace

nlohmann::ordered_json pending_document(const std::map<std::string, Pending>& accounts) {
  // The descriptor is built with an empty path just to read its format_version, so the written
  // document and the file description share one number.
  return json::to_ordered_json(json::StateDocument<"accounts", std::map<std::string, Pending>>{
      .format_version = pending_file({}).format_version, .value = accounts});
}

std::unique_ptr<PendingNumbers> PendingNumbers::load(const std::filesystem::path& data_dir) {
  std::unique_ptr<PendingNumbers> state(new PendingNumbers(data_dir / "rider-numbers-pending.json"));
  // An unusable file is copied aside by the load, before any write here
  // replaces it.
  auto accounts = json::load_state_file<std::map<std::string, Pending>>(
      pending_file(state->path_),
      [](json::RecordReader& r) {
        std::map<std::string, Pending> a;
        r.required("accounts", a);
        return a;
      });
  // Without usable accounts the map stays empty as constructed, and the caller still gets a
  // working object.
  if (accounts) state->accounts_ = std::move(*accounts);
  return state;
}

// The caller must hold mutex_. The save result is dropped, so after a failed write the map is
// ahead of the file until a later save succeeds.
void PendingNumbers::write_locked() {
  (void)json::save_state_file(pending_file(path_), pending_document(accounts_));
}

void PendingNumbers::keep_unsent(const std::string& account, const NumberChange& change) {
  std::lock_guard lock(mutex_);
  // operator[] creates an empty Pending for a new account, which gives the merge no older number
  // to compare with.
  merge_change(accounts_[account], change);
  write_locked();
}

Pending PendingNumbers::unsent_for(const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto found = accounts_.find(account);
  return found == accounts_.end() ? Pending{} : found->second;
}

void PendingNumbers::forget_sent(const std::string& account, const Pending& copy) {
  std::lock_guard lock(mutex_);
  if (const auto found = accounts_.find(account); found != accounts_.end()) {
    forget_matching(found->second, copy);
    // An entry that was empty before the call is dropped too, whatever the copy holds.
    if (found->second.empty()) accounts_.erase(found);
  }
  write_locked();
}

void PendingNumbers::set_flushing_account(std::string account) {
  // A separate mutex, so this name can be read while a file write holds mutex_.
  std::lock_guard lock(flushing_mutex_);
  flushing_account_ = std::move(account);
}

std::string PendingNumbers::flushing_account() const {
  std::lock_guard lock(flushing_mutex_);
  return flushing_account_;
}

std::map<std::string, Pending> PendingNumbers::snapshot() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

}  // namespace quillmost::identity
