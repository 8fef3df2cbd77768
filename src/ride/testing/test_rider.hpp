#pragma once
// The rider that the engine's tests send in their Join.

#include "protocol/messages.hpp"

namespace quillmost::ride::testing {

protocol::RiderWire test_rider(std::string name, std::uint16_t ftp_w = 220);

}  // namespace quillmost::ride::testing
