#include "updater/state.hpp"

namespace quillmost::updater {

nlohmann::ordered_json update_state_json(const UpdateState& state) {
  nlohmann::ordered_json out;
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, UpdateIdle>) {
          out["state"] = "idle";
        } else if constexpr (std::is_same_v<S, UpdateDownloading>) {
          out["state"] = "downloading";
          out["version"] = s.version;
          out["received"] = s.received;
          out["total"] = s.total ? nlohmann::ordered_json(*s.total) : nlohmann::ordered_json(nullptr);
        } else if constexpr (std::is_same_v<S, UpdateReady>) {
          out["state"] = "ready";
          out["version"] = s.version;
        } else if constexpr (std::is_same_v<S, UpdateFailed>) {
          out["state"] = "failed";
          out["reason"] = s.reason;
        } else {
          out["state"] = "unavailable";
        }
      },
      state);
  return out;
}

}  // namespace quillmost::updater
