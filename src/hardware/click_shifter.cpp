/*
 * Recognises shifters from their advertised type byte and turns their notifications into button
 * presses or a battery level. One static table holds the known models and drives both the search
 * entries and the refusal texts. For a readable model, a notification is decoded to a bitmap,
 * which is compared with the stored previous one to find the buttons just pressed.
 */
#include "hardware/click_shifter.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/ble/assigned_numbers.hpp"

namespace quillmost::hardware {
namespace {

constexpr std::uint8_t button_report = 0x23;
constexpr std::uint8_t button_key = 0x08;  // field 1, varint
constexpr std::uint8_t battery_report = 0x19;
constexpr std::uint8_t battery_key = 0x10;  // field 2, varint
// Five bytes of seven bits carry 35 bits, the fewest whole bytes that can hold a 32-bit value.
constexpr std::size_t varint_max_bytes = 5;

const std::array<ShifterModel, 4>& model_table() {
  // The first row must stay first, as `right_click_model` takes it by index. Verdicts point into
  // this table, which being static outlives them.
  static const std::array<ShifterModel, 4> table = {{
      {10, "Click (right)", ShifterVerdictKind::Readable, {{12, click_press_harder}, {5, click_press_easier}, {6, click_press_harder}}},
      {11, "Click (left)", ShifterVerdictKind::Locked, {}},
      {7, "Ride controller (left)", ShifterVerdictKind::Locked, {}},
      {8, "Ride controller (right)", ShifterVerdictKind::Locked, {}},
  }};
  return table;
}

}  // namespace

const ShifterModel& right_click_model() { return model_table()[0]; }

ShifterVerdict classify_shifter(std::uint8_t type_byte) {
  for (const auto& model : model_table()) {
    if (model.type_byte == type_byte) return ShifterVerdict{model.verdict, &model};
  }
  return ShifterVerdict{};
}

std::optional<std::string> shifter_refusal_text(const ShifterVerdict& verdict) {
  switch (verdict.kind) {
    case ShifterVerdictKind::Readable:
      return std::nullopt;
    case ShifterVerdictKind::Locked:
      // The model is read only in this branch; a Locked verdict from `classify_shifter` carries
      // its table row.
      return fmt::format("{} is locked by its maker \u2014 use the right-hand Click", verdict.model->name);
    case ShifterVerdictKind::NotAShifter:
      break;
  }
  return std::string("not a shifter Zembrane can read");
}

std::optional<SearchEntry> describe_found_shifter(const std::string& id,
                                                  const std::map<std::uint16_t, bytes::Bytes>& manufacturer_data,
                                                  std::optional<std::int16_t> rssi) {
  const auto it = manufacturer_data.find(platform::ble::uuids::click_company_id);
  // An empty entry is turned away here because the type byte is read from its front next.
  if (it == manufacturer_data.end() || it->second.empty()) return std::nullopt;
  const auto verdict = classify_shifter(it->second.front());
  if (verdict.kind == ShifterVerdictKind::NotAShifter) return std::nullopt;
  SearchEntry entry;
  entry.id = id;
  entry.name = std::string(verdict.model->name);
  entry.signal_bars = signal_bars(rssi);
  // Locked models are still listed, only marked, so the user can see the device was found.
  entry.locked = verdict.kind == ShifterVerdictKind::Locked;
  return entry;
}

std::string ClickDecodeError::message() const {
  switch (kind_) {
    case Kind::Empty:
      return "an empty notification";
    case Kind::Truncated:
      return "a report that ends before its value does";
    case Kind::TooLong:
      return "a varint longer than a 32-bit field's five bytes";
  }
  return "an undecodable report";
}

// Reads a report byte, a key byte and one varint; bytes after the varint are ignored. For example
// 23 08 DF 1F gives 0x5F + (0x1F << 7) = 0xFDF, a button bitmap with bit 5 clear.
std::expected<ClickMessage, ClickDecodeError> decode_click_notification(bytes::ByteView value) {
  if (value.empty()) return std::unexpected(ClickDecodeError::empty());
  std::uint8_t expected_key = 0;
  if (value[0] == button_report) {
    expected_key = button_key;
  } else if (value[0] == battery_report) {
    expected_key = battery_key;
  } else {
    return ClickMessage::other();
  }
  // A known report byte standing alone is a cut-off report, whereas an unknown one has already
  // been answered as `other`.
  if (value.size() < 2) return std::unexpected(ClickDecodeError::truncated());
  if (value[1] != expected_key) return ClickMessage::other();

  // Wider than the result because the fifth byte fills bits 28 to 34; in 32 bits the excess would
  // be lost before the range check below could see it.
  std::uint64_t number = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t at = 2 + i;
    if (at >= value.size()) return std::unexpected(ClickDecodeError::truncated());
    const std::uint8_t byte = value[at];
    number |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) break;
    if (i + 1 == varint_max_bytes) {
      // The fifth byte still announces another one.
      if (at + 1 == value.size()) return std::unexpected(ClickDecodeError::truncated());
      return std::unexpected(ClickDecodeError::too_long());
    }
  }
  // Five bytes can still exceed 32 bits, namely when the fifth is above 0x0F.
  if (number > 0xFFFFFFFFu) return std::unexpected(ClickDecodeError::too_long());
  if (value[0] == button_report) return ClickMessage::buttons(static_cast<std::uint32_t>(number));
  // Capped rather than cut: a plain cast would turn 300 into 44.
  return ClickMessage::battery(static_cast<std::uint8_t>(number > 255 ? 255 : number));
}

// A press is a bit going from 1 to 0, so a button that stays down yields nothing more and a
// release yields nothing. Codes come in table order, whatever the bit order.
std::vector<std::uint8_t> click_button_presses(std::uint32_t old_bitmap, std::uint32_t new_bitmap,
                                               const std::vector<ClickButton>& table) {
  std::vector<std::uint8_t> codes;
  for (const auto& button : table) {
    // Shifting a 32-bit value by 32 or more is undefined, so such a table row is skipped.
    if (button.bit > 31) continue;
    const std::uint32_t mask = 1u << button.bit;
    if ((old_bitmap & mask) && !(new_bitmap & mask)) codes.push_back(button.code);
  }
  return codes;
}

std::vector<std::uint8_t> update_click_buttons(std::uint32_t& stored, std::uint32_t new_bitmap,
                                               const ShifterModel& model) {
  // The new bitmap is stored even when no press results, so each report is compared with the one
  // just before it; the same report twice gives its presses once.
  const std::uint32_t old_bitmap = std::exchange(stored, new_bitmap);
  return click_button_presses(old_bitmap, new_bitmap, model.buttons);
}

}  // namespace quillmost::hardware
