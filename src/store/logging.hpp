#pragma once
// The store module's log targets and the one accessor that hands out their
// loggers.

#include <string_view>

#include "common/log.hpp"

namespace quillmost::store {

// Your rides and their unsent deletes (whose state file logs under it too).
inline constexpr std::string_view your_rides_log_target = "quillmost_store::your_rides";

enum class LogTarget {
  RideStore,   // the ride database
  RideUpload,  // the upload worker
  Uploads,     // the start of the uploads and the pending deletes' flush
  YourRides,   // your rides merged with the account's, and the pending deletes
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::store
