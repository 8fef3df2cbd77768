#pragma once
// Buying a kit item with cols. The directory decides everything (price,
// level, ownership); the client only keeps one purchase id per item until the
// directory has answered an attempt, so that a retry after a lost answer is
// recognised as the same purchase and never sells twice.
//
//   PurchaseKeys keys;   // managed for the whole process
//   auto outcome = purchase_item_request(identity, keys, base, "jersey-alpine-blue");
//   nlohmann::ordered_json view = purchase_outcome_json(outcome);

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/calls.hpp"
#include "online/errors.hpp"
#include "online/records.hpp"

namespace quillmost::progression {

// The open purchases: item id to purchase id, in memory only. Its lock is
// held across a whole attempt, so purchases run one after the other.
class PurchaseKeys {
 public:
  // The item's purchase id, made when it has none (a random version-4 UUID).
  std::string key_for(const std::string& item_id);
  void forget(const std::string& item_id);
  std::mutex& lock() { return mutex_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> keys_;
};

struct PurchaseBought {
  online::Purchased purchased;
};
struct PurchaseRefused {
  std::string reason;
  std::string message;
};
struct PurchaseFailed {
  std::string message;
};
using PurchaseOutcome = std::variant<PurchaseBought, PurchaseRefused, PurchaseFailed>;

PurchaseOutcome purchase_outcome_of(const std::expected<online::Purchased, online::DirectoryError>& answer);

PurchaseOutcome purchase_item_request(online::DirectoryIdentity& identity, PurchaseKeys& keys,
                                      std::string_view base, const std::string& item_id);

// {"state": "bought", "item_id", "cols", "owned"}, {"state": "refused",
// "reason", "message"} or {"state": "failed", "message"}.
nlohmann::ordered_json purchase_outcome_json(const PurchaseOutcome& outcome);

}  // namespace quillmost::progression
