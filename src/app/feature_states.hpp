#pragma once
// The managed states of features that are not in this build yet (training
// plan, progression, social), registered at set-up so that every
// command finds the state it names. Each holds where its data lives and an
// empty value; the feature that lands fills in its loader and its use.

#include "footage/editor/preview_controls.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillmost::app {

// The items the rider has seen; "revealed.json" is read on first use.
struct RevealedStore {
  std::filesystem::path file;
  std::mutex mutex;
  std::optional<nlohmann::json> record;
};

// What the last finished ride earned; none before the first.
struct RideEarnedState {
  std::mutex mutex;
  std::optional<nlohmann::json> earned;
};

// The social feed, idle until the interface starts it.
struct SocialFeed {
  std::atomic<bool> running{false};
};

// The route editor's running preview, none at start.
struct PreviewSlot {
  std::mutex mutex;
  std::optional<footage::PreviewControls> running;
};

}  // namespace quillmost::app
