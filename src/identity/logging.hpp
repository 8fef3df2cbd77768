#pragma once
// The identity module's log targets and the one accessor that hands out
// their loggers.

#include "common/log.hpp"

namespace quillmost::identity {

enum class LogTarget {
  Identity,      // the stored session and the credential store under it
  FtpPending,    // the pending threshold update
  RiderNumbers,  // the rider's numbers and their unsent file
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::identity
