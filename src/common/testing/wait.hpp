#pragma once
// For tests that watch another thread: waits in real time until a condition
// holds. The limit is only a safety net against a hang, never a measure of
// speed.

#include <chrono>
#include <functional>

namespace quillmost::testing {

// Polls `done` every 10 ms; true as soon as it holds, false after `limit`.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(8000));

}  // namespace quillmost::testing
