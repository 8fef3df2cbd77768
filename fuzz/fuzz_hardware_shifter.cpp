// Click shifter notifications: the input is a run of notifications, each a
// length byte and that many bytes, fed through one session's button state as
// the notification task does; the first notification also serves as the
// advertisement's manufacturer data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "hardware/click_shifter.hpp"
#include "platform/ble/virtual_devices.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hw = quillmost::hardware;
  using quillmost::bytes::ByteView;
  std::uint32_t buttons = hw::click_all_released;
  bool first = true;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t take = length < size - at ? length : size - at;
    const ByteView value(data + at, take);
    at += take;
    if (first) {
      first = false;
      const std::map<std::uint16_t, quillmost::bytes::Bytes> maker{{0x094A, {value.begin(), value.end()}}};
      const auto entry = hw::describe_found_shifter("C8:3F:26:0A:11:7C", maker, std::int16_t{-70});
      if (entry && (entry->name.empty() || entry->signal_bars != 3)) std::abort();
    }
    const auto message = hw::decode_click_notification(value);
    if (!message) {
      if (message.error().message().empty()) std::abort();
      continue;
    }
    if (message->kind == hw::ClickMessage::Kind::Battery && message->value > 255) std::abort();
    if (message->kind != hw::ClickMessage::Kind::Buttons) continue;
    // What the shifter would send for this bitmap decodes to the same bitmap.
    const auto again = hw::decode_click_notification(quillmost::platform::ble::encode_click_buttons(message->value));
    if (!again || *again != *message) std::abort();
    const std::uint32_t before = buttons;
    const auto presses = hw::update_click_buttons(buttons, message->value, hw::right_click_model());
    if (buttons != message->value || presses.size() > 3) std::abort();
    for (const auto code : presses) {
      if (code != hw::click_press_harder && code != hw::click_press_easier) std::abort();
    }
    if (before == message->value && !presses.empty()) std::abort();
  }
  return 0;
}
