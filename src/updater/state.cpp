#include "updater/state.hpp"

namespace quillmost::updater {

nlohmann::ordered_json update_state_json(const UpdateState& state) {
  json::TreeWriter w;
  json::write_tagged(w, "state", update_state_names, state);
  return w.take();
}

}  // namespace quillmost::updater
