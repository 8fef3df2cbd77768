#pragma once
// The transport module's log targets and the one accessor that hands out
// their loggers.

#include "common/log.hpp"

namespace quillmost::transport {

enum class LogTarget {
  Http,  // the calls of HttpClient
};

const log::Logger& logger(LogTarget target);

}  // namespace quillmost::transport
