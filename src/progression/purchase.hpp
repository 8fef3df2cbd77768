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

#include "common/json_record.hpp"
#include "common/json_tagged.hpp"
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
constexpr auto json_record(json::Tag<PurchaseBought>) {
  return json::record<PurchaseBought>("PurchaseBought", {}, json::flatten(&PurchaseBought::purchased));
}
constexpr auto json_record(json::Tag<PurchaseRefused>) {
  using R = PurchaseRefused;
  return json::record<R>("PurchaseRefused", {}, json::field("reason", &R::reason), json::field("message", &R::message));
}
constexpr auto json_record(json::Tag<PurchaseFailed>) {
  return json::record<PurchaseFailed>("PurchaseFailed", {}, json::field("message", &PurchaseFailed::message));
}
// Tagged by "state".
using PurchaseOutcome = std::variant<PurchaseBought, PurchaseRefused, PurchaseFailed>;
inline constexpr std::array<std::string_view, 3> purchase_outcome_names = {"bought", "refused", "failed"};
void json_write(json::ValueWriter& w, const PurchaseOutcome& outcome);
std::string json_typescript(json::Tag<PurchaseOutcome>);
constexpr json::RefersTo<PurchaseOutcome> json_typescript_refers(json::Tag<PurchaseOutcome>) { return {}; }

PurchaseOutcome purchase_outcome_of(const std::expected<online::Purchased, online::DirectoryError>& answer);

PurchaseOutcome purchase_item_request(online::DirectoryIdentity& identity, PurchaseKeys& keys,
                                      std::string_view base, const std::string& item_id);

// {"state": "bought", "item_id", "cols", "owned"}, {"state": "refused",
// "reason", "message"} or {"state": "failed", "message"}.
nlohmann::ordered_json purchase_outcome_json(const PurchaseOutcome& outcome);

}  // namespace quillmost::progression
