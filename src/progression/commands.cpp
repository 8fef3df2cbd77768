#include "progression/commands.hpp"

#include <string>

#include "identity/identity_state.hpp"
#include "online/request.hpp"
#include "progression/items_view.hpp"
#include "progression/level_bar.hpp"
#include "progression/purchase.hpp"

namespace quillmost::progression {

namespace {

nlohmann::ordered_json progress_status_command(identity::IdentityState& identity) {
  return progress_status(identity, online::directory_base_url());
}

nlohmann::ordered_json items_status_command(identity::IdentityState& identity) {
  return items_view_json(build_items_view(identity, online::directory_base_url()));
}

nlohmann::ordered_json purchase_item_command(identity::IdentityState& identity, PurchaseKeys& keys,
                                             const std::string& item_id) {
  return purchase_outcome_json(purchase_item_request(identity, keys, online::directory_base_url(), item_id));
}

}  // namespace

void register_commands(shell::Registry& registry) {
  auto commands = registry.module("progression");
  // Directory calls block for up to 10 s each: the blocking pool.
  commands.add("progress_status", shell::Lane::Quick, &progress_status_command,
               shell::State<identity::IdentityState>{"state"});
  commands.add("items_status", shell::Lane::Quick, &items_status_command,
               shell::State<identity::IdentityState>{"state"});
  commands.add("purchase_item", shell::Lane::Quick, &purchase_item_command,
               shell::State<identity::IdentityState>{"state"}, shell::State<PurchaseKeys>{"keys"},
               shell::Arg<std::string>{"item_id"});
}

}  // namespace quillmost::progression
