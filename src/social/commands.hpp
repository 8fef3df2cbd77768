#pragma once
// The social commands of the interface, declared once here:
//   leaderboard {query}                     a road's segments or a board, or why none
//   social_start {name}, social_stop        the feed's thread
//   social_snapshot                         the kept friends view, or null
//   social_request {target}, social_respond {public_id, accept},
//   social_remove {public_id}, social_search {prefix}
//   social_set_handle {handle}, social_invite, social_redeem {code}
//   save_rider_name {given_name, family_name, country}
// and the event "social-changed" with the friends view. The friend actions
// fail with {"reason": word}.

#include "shell/binder.hpp"

namespace quillmost::social {

void register_commands(shell::Registry& registry);

}  // namespace quillmost::social
