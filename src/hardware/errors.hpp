#pragma once
// Why a device could not be found, connected, subscribed to or written: the
// sentence the rider sees ("trainer \"C8:3F:...\" could not be connected:
// Device not found"). Built from the Bluetooth layer's text or our own.

#include <ostream>
#include <string>
#include <utility>

#include "common/errors.hpp"

namespace quillmost::hardware {

class DeviceError {
 public:
  // From the sentence itself, so that a text answers as the error it is.
  DeviceError(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit on purpose
  DeviceError(const char* text) : text_(text) {}              // NOLINT: implicit on purpose

  const std::string& message() const { return text_; }
  friend bool operator==(const DeviceError&, const DeviceError&) = default;
  // For test failure messages.
  friend std::ostream& operator<<(std::ostream& out, const DeviceError& error) { return out << error.text_; }

 private:
  std::string text_;
};
static_assert(RiderFacingError<DeviceError>);

}  // namespace quillmost::hardware
