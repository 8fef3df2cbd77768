#pragma once
// The progression commands of the interface, declared once here:
//   progress_status                 the hub's level bar
//   items_status                    the kit screen's items view
//   purchase_item {item_id}         buying an item with cols
//   mark_revealed {item_id}         the rider has looked at an item (null)
//   ride_earned                     what the last finished ride earned
// Each answers a view and never an error of its own: a failure of the
// directory becomes a hidden bar, the starter kit or a failed purchase.

#include "shell/binder.hpp"

namespace quillmost::progression {

void register_commands(shell::Registry& registry);

}  // namespace quillmost::progression
