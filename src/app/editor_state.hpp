#pragma once
// The editors' shared state: what the filmed-route editor, its publishing and
// the world editor keep between commands. Built once at set-up and never
// replaced. The world editor is a development tool this build does not have,
// so its switch stays off whatever the environment says; `route_maker` is
// the rider's right to make filmed routes, written from the account.

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmost::app {

struct EditorState {
  // Drafts of the editors by route id; empty at start.
  std::mutex drafts_mutex;
  std::map<std::string, nlohmann::json> drafts;
  std::mutex published_mutex;
  std::map<std::string, nlohmann::json> published;
  // The one open layer of the world editor; none at start.
  std::mutex open_layer_mutex;
  std::optional<nlohmann::json> open_layer;

  std::atomic<bool> route_maker{false};
  std::atomic<bool> editor_switch{false};
};

// A new state with empty drafts and both switches off. QUILLMOST_EDITOR is
// read and has no effect: the world editor cannot be switched on here.
std::shared_ptr<EditorState> new_editor_state();

}  // namespace quillmost::app
