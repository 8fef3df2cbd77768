#pragma once
// The managed states of features that are not in this build yet (training
// plan, progression, world), registered at set-up so that every
// command finds the state it names. Each holds where its data lives and an
// empty value; the feature that lands fills in its loader and its use.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillmost::app {

// What the last finished ride earned; none before the first.
struct RideEarnedState {
  std::mutex mutex;
  std::optional<nlohmann::json> earned;
};

}  // namespace quillmost::app
