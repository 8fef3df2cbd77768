#include "progression/commands.hpp"

#include <string>

#include "identity/identity_state.hpp"
#include "online/request.hpp"
#include "progression/items_view.hpp"
#include "progression/level_bar.hpp"
#include "progression/purchase.hpp"
#include "progression/revealed.hpp"
#include "progression/ride_earnings.hpp"
#include "ride/ride_start.hpp"

namespace quillmost::progression {

namespace {

LevelBarView progress_status_command(identity::IdentityState& identity) {
  return progress_status(identity, online::directory_base_url());
}

ItemsView items_status_command(identity::IdentityState& identity, RevealedStore& revealed) {
  ItemsView view = build_items_view(identity, online::directory_base_url());
  // The revealed set is asked only after both directory calls have ended.
  return mark_new_items(std::move(view), revealed, identity::signed_in_account(identity));
}

PurchaseOutcome purchase_item_command(identity::IdentityState& identity, PurchaseKeys& keys,
                                      RevealedStore& revealed, const std::string& item_id) {
  PurchaseOutcome outcome = purchase_item_request(identity, keys, online::directory_base_url(), item_id);
  // The purchase's lock is released by now: a bought item is never new.
  if (const auto* bought = std::get_if<PurchaseBought>(&outcome)) {
    if (const auto account = identity::signed_in_account(identity)) {
      record_purchase_revealed(revealed, *account, bought->purchased.item_id, bought->purchased.owned);
    }
  }
  return outcome;
}

// Nobody signed in (or an unreadable session): nothing is recorded.
void mark_revealed_command(identity::IdentityState& identity, RevealedStore& revealed, const std::string& item_id) {
  if (const auto account = identity::signed_in_account(identity)) mark_item_revealed(revealed, *account, item_id);
}

// The ride session's two fields are copied before the earnings' lock is
// taken, which the job then holds through its wait and its questions.
RideEarnedView ride_earned_command(identity::IdentityState& identity, RideEarnedState& earned,
                                   ride::RideSessionState& session) {
  const std::optional<FinishedRide> finished = last_finished_ride(session);
  return ride_earned_job(earned, finished, identity, online::directory_base_url(), EarningsTime::steady());
}

}  // namespace

void register_commands(shell::Registry& registry) {
  auto commands = registry.module("progression");
  // Directory calls block for up to 10 s each: the blocking pool.
  commands.add("progress_status", shell::Lane::Quick, &progress_status_command,
               shell::State<identity::IdentityState>{"state"});
  commands.add("items_status", shell::Lane::Quick, &items_status_command,
               shell::State<identity::IdentityState>{"state"}, shell::State<RevealedStore>{"revealed"});
  commands.add("purchase_item", shell::Lane::Quick, &purchase_item_command,
               shell::State<identity::IdentityState>{"state"}, shell::State<PurchaseKeys>{"keys"},
               shell::State<RevealedStore>{"revealed"}, shell::Arg<std::string>{"item_id"});
  // The session store and the file: the blocking pool.
  commands.add("mark_revealed", shell::Lane::Quick, &mark_revealed_command,
               shell::State<identity::IdentityState>{"state"}, shell::State<RevealedStore>{"revealed"},
               shell::Arg<std::string>{"item_id"});
  // Sleeps up to 2 s and makes up to three directory calls: the blocking pool.
  commands.add("ride_earned", shell::Lane::Quick, &ride_earned_command,
               shell::State<identity::IdentityState>{"state"}, shell::State<RideEarnedState>{"state"},
               shell::State<ride::RideSessionState>{"state"});
}

}  // namespace quillmost::progression
