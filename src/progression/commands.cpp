#include "progression/commands.hpp"

#include <string>

#include <fmt/format.h>

#include "identity/identity_state.hpp"
#include "online/request.hpp"
#include "progression/items_view.hpp"
#include "progression/level_bar.hpp"
#include "progression/purchase.hpp"
#include "progression/revealed.hpp"
#include "progression/ride_earnings.hpp"
#include "ride/ride_start.hpp"
#include "shell/shaped.hpp"

namespace quillmost::progression {

namespace {

using shell::Shaped;

// The views below are written by hand as objects tagged by their "state";
// these are their interface types, member for member in written order.
struct LevelBarForms {
  static constexpr std::string_view typescript =
      "{ state: \"hidden\" } | { state: \"shown\"; rider_level: number; xp_to_next: number | null; "
      "cols: number; fraction: number; set_mark: Rarity | null }";
  using refers = json::Refers<online::Rarity>;
};
struct ItemsViewForms {
  static constexpr std::string_view item =
      "{ id: string; rarity: Rarity; price: number; min_rider_level: number; feat: Feat | null; owned: boolean; "
      "unlocked: boolean; retired: boolean; ask: { kind: \"rider_level\"; level: number; km: number; "
      "progress: number } | { kind: \"cols_short\"; cols: number; climbing_m: number; progress: number } | "
      "{ kind: \"feat\"; measure: FeatMeasure; goal: number; have: number | null; progress: number } | null; "
      "veiled: boolean; new: boolean }";
  static inline const std::string typescript = fmt::format(
      "{{ state: \"shown\"; cols: number; rider_level: number; items: {0}[]; completed_sets: Rarity[] }} | "
      "{{ state: \"starter_only\"; message: string; items: {0}[] }}",
      item);
  using refers = json::Refers<online::Rarity, online::FeatMeasure, online::Feat>;
};
struct PurchaseForms {
  static constexpr std::string_view typescript =
      "{ state: \"bought\"; item_id: string; cols: number; owned: string[] } | "
      "{ state: \"refused\"; reason: string; message: string } | { state: \"failed\"; message: string }";
  using refers = json::Refers<>;
};
struct RideEarnedForms {
  static constexpr std::string_view typescript =
      "{ state: \"none\" } | { state: \"counting\" | \"done\" | \"still_counting\"; xp: number; cols: number; "
      "boost_xp: number; ride_ons: number; capped: boolean; paused: boolean; rider_level_before: number | null; "
      "rider_level_after: number | null; rider_level_reached: number | null; "
      "unlocked: { id: string; min_rider_level: number }[]; feat_items: string[] }";
  using refers = json::Refers<>;
};

Shaped<LevelBarForms> progress_status_command(identity::IdentityState& identity) {
  return {progress_status(identity, online::directory_base_url())};
}

Shaped<ItemsViewForms> items_status_command(identity::IdentityState& identity, RevealedStore& revealed) {
  ItemsView view = build_items_view(identity, online::directory_base_url());
  // The revealed set is asked only after both directory calls have ended.
  return {items_view_json(mark_new_items(std::move(view), revealed, identity::signed_in_account(identity)))};
}

Shaped<PurchaseForms> purchase_item_command(identity::IdentityState& identity, PurchaseKeys& keys,
                                            RevealedStore& revealed, const std::string& item_id) {
  PurchaseOutcome outcome = purchase_item_request(identity, keys, online::directory_base_url(), item_id);
  // The purchase's lock is released by now: a bought item is never new.
  if (const auto* bought = std::get_if<PurchaseBought>(&outcome)) {
    if (const auto account = identity::signed_in_account(identity)) {
      record_purchase_revealed(revealed, *account, bought->purchased.item_id, bought->purchased.owned);
    }
  }
  return {purchase_outcome_json(outcome)};
}

// Nobody signed in (or an unreadable session): nothing is recorded.
void mark_revealed_command(identity::IdentityState& identity, RevealedStore& revealed, const std::string& item_id) {
  if (const auto account = identity::signed_in_account(identity)) mark_item_revealed(revealed, *account, item_id);
}

// The ride session's two fields are copied before the earnings' lock is
// taken, which the job then holds through its wait and its questions.
Shaped<RideEarnedForms> ride_earned_command(identity::IdentityState& identity, RideEarnedState& earned,
                                            ride::RideSessionState& session) {
  const std::optional<FinishedRide> finished = last_finished_ride(session);
  return {ride_earned_json(
      ride_earned_job(earned, finished, identity, online::directory_base_url(), EarningsTime::steady()))};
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
