#pragma once
// The updater's one log target, the client's "quillmost_client::updater" as
// it always has been.

#include "common/log.hpp"

namespace quillmost::updater {

const log::Logger& logger();

}  // namespace quillmost::updater
