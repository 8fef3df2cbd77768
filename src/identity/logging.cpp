/*
 * Builds the identity module's loggers on first use and returns a reference that stays valid
 * between calls.
 */
#include "identity/logging.hpp"

#include "identity/pending_numbers.hpp"

namespace quillmost::identity {

const log::Logger& logger(LogTarget target) {
  static const log::TargetLoggers<LogTarget> loggers{
      "quillmost_client::identity",
      "quillmost_client::ftp_pending",
      numbers_log_target,
  };
  return loggers[target];
}

}  // namespace quillmost::identity
