/*
 * Builds the updater's logger on the first call and returns that same object from then on.
 */
#include "updater/logging.hpp"

namespace quillmost::updater {

const log::Logger& logger() {
  static const log::Logger updater_logger{std::string("quillmost_client::updater")};
  return updater_logger;
}

}  // namespace quillmost::updater
