#pragma once
// The Click shifter's protocol, everything that needs no connection: which
// advertisements are shifters and which models we can read, the texts that
// refuse the others, the decoder of the shifter's notifications (button and
// battery reports), the rule that turns two button bitmaps into presses, and
// the events a paired shifter publishes. Pure functions over bytes and
// constant tables. The connection and its tasks are in click_shifter_link.hpp.
//
//   auto message = decode_click_notification(notification.value);
//   if (message && message->kind == ClickMessage::Kind::Buttons)
//     for (auto code : update_click_buttons(stored, message->value, right_click_model()))
//       events.send(ShifterEvent::press(code));

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/bytes.hpp"
#include "hardware/device_search_entry.hpp"

namespace quillmost::hardware {

// Press codes of the right-hand Click. Its button table gives code 1 for two
// buttons (bits 12 and 6) and code 0 for one (bit 5); the rider's help card
// names "+ or Y" as the harder gear, so the pair that shares a code are "+"
// and "Y": code 1 shifts to a harder gear, code 0 (the "-" button) to an
// easier one. The virtual Click presses bit 12 as its plus and bit 5 as its
// minus, the same codes.
inline constexpr std::uint8_t click_press_easier = 0;
inline constexpr std::uint8_t click_press_harder = 1;

// One (bit, code) pair of a button table: a bit of the 32-bit button bitmap
// (0 = least significant) and the press code it yields.
struct ClickButton {
  std::uint8_t bit;
  std::uint8_t code;
  bool operator==(const ClickButton&) const = default;
};

enum class ShifterVerdictKind : std::uint8_t { Readable, Locked, NotAShifter };

// A row of the model table; only readable models have buttons.
struct ShifterModel {
  std::uint8_t type_byte;
  std::string_view name;
  ShifterVerdictKind verdict;
  std::vector<ClickButton> buttons;  // in the order presses are emitted
};

struct ShifterVerdict {
  ShifterVerdictKind kind = ShifterVerdictKind::NotAShifter;
  const ShifterModel* model = nullptr;  // Readable and Locked: the row
};

// The right-hand Click's row (type 10), the only readable model.
const ShifterModel& right_click_model();

ShifterVerdict classify_shifter(std::uint8_t type_byte);

// None for a readable model; "{name} is locked by its maker — use the
// right-hand Click" for a locked one; "not a shifter Zembrane can read"
// otherwise.
std::optional<std::string> shifter_refusal_text(const ShifterVerdict& verdict);

// The shifter kind's recognition for the device search: an entry when the
// manufacturer data under company 0x094A starts with a known type byte. The
// name is the model's (not the advertised one).
std::optional<SearchEntry> describe_found_shifter(const std::string& id,
                                                  const std::map<std::uint16_t, bytes::Bytes>& manufacturer_data,
                                                  std::optional<std::int16_t> rssi);

// What one notification of the measurement characteristic carries.
struct ClickMessage {
  enum class Kind : std::uint8_t { Buttons, Battery, Other };
  Kind kind = Kind::Other;
  std::uint32_t value = 0;  // Buttons: the bitmap (1 = released); Battery: percent (at most 255)

  static ClickMessage buttons(std::uint32_t bitmap) { return {Kind::Buttons, bitmap}; }
  static ClickMessage battery(std::uint8_t percent) { return {Kind::Battery, percent}; }
  static ClickMessage other() { return {Kind::Other, 0}; }
  bool operator==(const ClickMessage&) const = default;
};

class ClickDecodeError {
 public:
  enum class Kind : std::uint8_t { Empty, Truncated, TooLong };

  static ClickDecodeError empty() { return ClickDecodeError(Kind::Empty); }
  static ClickDecodeError truncated() { return ClickDecodeError(Kind::Truncated); }
  static ClickDecodeError too_long() { return ClickDecodeError(Kind::TooLong); }

  Kind kind() const { return kind_; }
  std::string message() const;
  bool operator==(const ClickDecodeError&) const = default;

 private:
  explicit ClickDecodeError(Kind kind) : kind_(kind) {}
  Kind kind_;
};
static_assert(RiderFacingError<ClickDecodeError>);

std::expected<ClickMessage, ClickDecodeError> decode_click_notification(bytes::ByteView value);

// The codes of the buttons that went from released (1) in `old_bitmap` to
// pressed (0) in `new_bitmap`, in table order.
std::vector<std::uint8_t> click_button_presses(std::uint32_t old_bitmap, std::uint32_t new_bitmap,
                                               const std::vector<ClickButton>& table);

// Replaces `stored` by `new_bitmap` and answers the presses between them.
std::vector<std::uint8_t> update_click_buttons(std::uint32_t& stored, std::uint32_t new_bitmap,
                                               const ShifterModel& model);

// The bitmap a session starts with: every button released.
inline constexpr std::uint32_t click_all_released = 0xFFFFFFFFu;

enum class ShifterEventKind : std::uint8_t { Press = 0, Battery = 1 };

// What a paired shifter publishes: a press with its code, or the battery.
struct ShifterEvent {
  ShifterEventKind kind = ShifterEventKind::Press;
  std::uint8_t value = 0;

  static ShifterEvent press(std::uint8_t code) { return {ShifterEventKind::Press, code}; }
  static ShifterEvent battery(std::uint8_t percent) { return {ShifterEventKind::Battery, percent}; }
  bool operator==(const ShifterEvent&) const = default;
};

}  // namespace quillmost::hardware
