/*
 * Builds an update state's JSON from the names listed in the variant's order.
 */
#include "updater/state.hpp"

namespace quillmost::updater {

nlohmann::ordered_json update_state_json(const UpdateState& state) {
  return json::tagged_tree("state", update_state_names, state);
}

}  // namespace quillmost::updater
