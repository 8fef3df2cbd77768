/*
 * Keeps the set of seen items per account in memory and mirrors it to a state file. The three
 * friend functions share one pattern: take the store's lock, get the map through accounts(), which
 * loads the file the first time, and call save() only when something changed. accounts() and
 * save() do not lock, so they must run under the caller's lock.
 */
#include "progression/revealed.hpp"

#include "common/state_file.hpp"
#include "common/state_record.hpp"

namespace quillmost::progression {

namespace {

// Loading and saving share this description, so both use the same path, log target and texts. The
// version is checked before the record, so a file of another format is reported as such and not as
// corrupt.
json::StateFile revealed_file(const std::filesystem::path& path) {
  return json::StateFile{
      .path = path,
      .target = revealed_log_target,
      .texts = {.unreadable = "revealed items unreadable; every account's items are seeded afresh",
                .corrupt = "revealed items corrupt; every account's items are seeded afresh",
                .other_version =
                    "revealed items in a format this build does not read; every account's items are seeded afresh",
                .write_failed = "could not record the revealed items"},
      .version_check = json::VersionCheck::BeforeRecord,
      .record = "struct RevealedFile"};
}

}  // namespace

RevealedAccounts read_revealed_file(const std::filesystem::path& path) {
  using Listed = std::map<std::string, std::vector<std::string>>;
  auto listed = json::load_state_file<Listed>(revealed_file(path), [](json::RecordReader& r) {
    Listed a;
    r.required("accounts", a);
    return a;
  });
  RevealedAccounts accounts;
  if (!listed) return accounts;
  // The file holds lists; turning them into sets merges repeated ids.
  for (auto& [account, items] : *listed) accounts[account] = std::set<std::string>(items.begin(), items.end());
  return accounts;
}

RevealedAccounts& RevealedStore::accounts() {
  if (!loaded_) {
    accounts_ = read_revealed_file(file_);
    // Set even when the file could not be used, so a bad file is read and logged once per store.
    // The empty map then stands, and the next save replaces the file.
    loaded_ = true;
  }
  return accounts_;
}

void RevealedStore::save() {
  // std::map and std::set keep the byte order the file is written in.
  std::map<std::string, std::vector<std::string>> listed;
  for (const auto& [account, items] : accounts_) listed.emplace(account, std::vector<std::string>(items.begin(), items.end()));
  // A failure is logged by the save; the change stays in memory for the run.
  (void)json::save_state_member<"accounts">(revealed_file(file_), listed);
}

std::set<std::string> seed_revealed_items(RevealedStore& store, const std::string& account,
                                          const std::vector<std::string>& owned) {
  std::lock_guard lock(store.mutex_);
  auto& accounts = store.accounts();
  // A known account is only compared, not changed: with a and b seen and a, b and c owned, c is
  // returned on each view until it is marked.
  if (const auto seen = accounts.find(account); seen != accounts.end()) {
    std::set<std::string> fresh;
    for (const std::string& id : owned) {
      if (!seen->second.contains(id)) fresh.insert(id);
    }
    return fresh;
  }
  accounts[account] = std::set<std::string>(owned.begin(), owned.end());
  store.save();
  return {};
}

void record_purchase_revealed(RevealedStore& store, const std::string& account, const std::string& bought,
                              const std::vector<std::string>& owned) {
  std::lock_guard lock(store.mutex_);
  auto& accounts = store.accounts();
  auto seen = accounts.find(account);
  if (seen == accounts.end()) {
    seen = accounts.emplace(account, std::set<std::string>(owned.begin(), owned.end())).first;
    // The owned list may lack the bought item, so it is added separately, before the one save that
    // covers both.
    seen->second.insert(bought);
    store.save();
    return;
  }
  // insert reports whether the id was new; a known one costs no write.
  if (seen->second.insert(bought).second) store.save();
}

void mark_item_revealed(RevealedStore& store, const std::string& account, const std::string& item) {
  std::lock_guard lock(store.mutex_);
  auto& accounts = store.accounts();
  // find, not operator[], which would create a set for an unknown account. That account would then
  // skip seeding, and the rest of its items would show as new.
  const auto seen = accounts.find(account);
  if (seen != accounts.end() && seen->second.insert(item).second) store.save();
}

}  // namespace quillmost::progression
