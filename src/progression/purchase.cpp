/*
 * Runs one purchase attempt and turns the directory's answer into an outcome for the view.
 * purchase_item_request takes the item's id from PurchaseKeys, then a token from the identity, and
 * sends both. The answer decides whether the id is dropped or kept for a retry, and
 * purchase_outcome_of maps it to bought, refused or failed.
 */
#include "progression/purchase.hpp"

#include "common/overload.hpp"
#include "common/random.hpp"
#include "online/request.hpp"

namespace quillmost::progression {

std::string PurchaseKeys::key_for(const std::string& item_id) {
  // try_emplace leaves an existing entry alone, so a retry gets its old id back. Neither this
  // method nor forget takes the lock; the caller must hold it.
  auto [at, made] = keys_.try_emplace(item_id);
  if (made) at->second = random::uuid_v4().to_string();
  return at->second;
}

void PurchaseKeys::forget(const std::string& item_id) { keys_.erase(item_id); }

PurchaseOutcome purchase_outcome_of(const std::expected<online::Purchased, online::DirectoryError>& answer) {
  if (answer) return PurchaseBought{*answer};
  const online::DirectoryError& error = answer.error();
  // Only a refusal carries a reason for the view; the other error kinds become a failure with a
  // text.
  if (error.kind() == online::DirectoryError::Kind::Refused) return PurchaseRefused{error.reason(), error.text()};
  return PurchaseFailed{online::directory_error_text(error)};
}

PurchaseOutcome purchase_item_request(online::DirectoryIdentity& identity, PurchaseKeys& keys,
                                      std::string_view base, const std::string& item_id) {
  std::expected<online::Purchased, online::DirectoryError> answer;
  {
    std::lock_guard held(keys.lock());
    // The id is made before the token is asked for, so it also outlives an attempt that fails at
    // sign-in.
    const std::string purchase_id = keys.key_for(item_id);
    auto token = identity.current_id_token();
    if (!token) {
      answer = std::unexpected(token.error());
    } else {
      answer = online::purchase_reply(identity.http(), online::directory_call_url(base, "items/purchase"), *token,
                                      online::this_client_version, item_id, purchase_id);
      // A rejected token is dropped, while the purchase id stays for the attempt after the next
      // sign-in.
      if (!answer && answer.error().kind() == online::DirectoryError::Kind::SignIn) identity.forget_id_token();
    }
    // Only an answer of the directory closes the purchase: after a lost one
    // the retry must carry the same id.
    if (answer || answer.error().kind() == online::DirectoryError::Kind::Refused) keys.forget(item_id);
  }
  return purchase_outcome_of(answer);
}

void json_write(json::ValueWriter& w, const PurchaseOutcome& outcome) {
  json::write_tagged(w, "state", purchase_outcome_names, outcome);
}
std::string json_typescript(json::Tag<PurchaseOutcome>) {
  return json::tagged_typescript<PurchaseOutcome>("state", purchase_outcome_names);
}

nlohmann::ordered_json purchase_outcome_json(const PurchaseOutcome& outcome) { return json::to_ordered_json(outcome); }

}  // namespace quillmost::progression
