#pragma once
// The items each account has already looked at, kept in "revealed.json" in
// the data directory so that the kit screen shows only later arrivals as
// new. The file is read at the store's first use, never at start-up, and
// written whole after each change; everything runs under the store's one
// lock, the write included.
//
// An account's set starts by seeding: the first items view or purchase of an
// account the store does not know counts everything it owns as seen.
//
//   RevealedStore store(data_dir / "revealed.json");   // managed for the process
//   std::set<std::string> fresh = seed_revealed_items(store, account, owned);
//   mark_item_revealed(store, account, "jersey-alpine-blue");

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::progression {

inline constexpr std::string_view revealed_log_target = "quillmost_client::revealed";

using RevealedAccounts = std::map<std::string, std::set<std::string>>;

class RevealedStore {
 public:
  explicit RevealedStore(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

 private:
  friend std::set<std::string> seed_revealed_items(RevealedStore&, const std::string&,
                                                   const std::vector<std::string>&);
  friend void record_purchase_revealed(RevealedStore&, const std::string&, const std::string&,
                                       const std::vector<std::string>&);
  friend void mark_item_revealed(RevealedStore&, const std::string&, const std::string&);

  // The map, read from the file on the first call (the lock held).
  RevealedAccounts& accounts();
  void save();

  std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  RevealedAccounts accounts_;
};

// The owned ids the account has not seen yet; an account without a set is
// seeded with everything it owns (saved) and sees nothing new.
std::set<std::string> seed_revealed_items(RevealedStore& store, const std::string& account,
                                          const std::vector<std::string>& owned);
// A bought item is never new; an account without a set is first seeded with
// the purchase's `owned`.
void record_purchase_revealed(RevealedStore& store, const std::string& account, const std::string& bought,
                              const std::vector<std::string>& owned);
// Only an account that has a set records the item (its next view seeds it
// otherwise).
void mark_item_revealed(RevealedStore& store, const std::string& account, const std::string& item);

// The accounts in the file; missing, unreadable, corrupt or another format
// is an empty map (each logged but the first).
RevealedAccounts read_revealed_file(const std::filesystem::path& path);

}  // namespace quillmost::progression
