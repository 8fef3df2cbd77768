/*
 * Checks how a shifter's notification bytes become button presses and how its advertised data
 * becomes a search entry. The decoder yields a button bitmap, a battery level, another message or
 * an error; the press functions then compare an old and a new bitmap through a button table to get
 * press codes. A cleared bit means pressed, so the bitmaps here are built by clearing bits in the
 * released value. The last tests cover the type byte, company id and signal strength behind a
 * search entry.
 */
#include "hardware/click_shifter.hpp"

#include <gtest/gtest.h>

#include "platform/ble/virtual_devices.hpp"

namespace quillmost::hardware {
namespace {

using K = ClickDecodeError::Kind;

// Pins the varint limits. Five bytes may carry 32 bits, so a last byte of 0x0F gives 0xFFFFFFFF
// while 0x1F sets a 33rd bit and is TooLong. Five continuation bytes with nothing after them are
// Truncated, but a sixth byte makes them TooLong. Battery values saturate: 0xAC 0x02 is 44 + 2 *
// 128 = 300 and reads as 255. Bytes after a complete value, such as the trailing 0x99, are
// ignored.
TEST(ClickDecode, ReportsAndTheirFaults) {
  struct Case {
    Bytes value;
    std::expected<ClickMessage, K> want;
  };
  const std::vector<Case> cases = {
      {{0x23, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, ClickMessage::buttons(0xFFFFFFFF)},
      {{0x23, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, std::unexpected(K::TooLong)},
      {{0x23, 0x08, 0x80, 0x80, 0x80, 0x80, 0x80}, std::unexpected(K::Truncated)},
      {{0x23, 0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::unexpected(K::TooLong)},
      {{0x23, 0x08, 0x80, 0x80}, std::unexpected(K::Truncated)},
      {{0x19, 0x10, 0x64}, ClickMessage::battery(100)},
      {{0x19, 0x10, 0xAC, 0x02}, ClickMessage::battery(255)},
      {{0x19, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, ClickMessage::battery(255)},
      {{0x23}, std::unexpected(K::Truncated)},
      {{0x19}, std::unexpected(K::Truncated)},
      {{0x23, 0x08}, std::unexpected(K::Truncated)},
      {{0x23, 0x10, 0x01}, ClickMessage::other()},
      {{0x19, 0x08, 0x01}, ClickMessage::other()},
      {{0x42}, ClickMessage::other()},
      {{}, std::unexpected(K::Empty)},
      {{0x23, 0x08, 0x01, 0x99}, ClickMessage::buttons(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bytes::to_hex(c.value, ' '));
    const auto got = decode_click_notification(c.value);
    if (c.want) {
      // ASSERT leaves the test at once, so a failed decode is never dereferenced on the next line;
      // the later cases then do not run.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), c.want.error());
    }
  }
  EXPECT_EQ(ClickDecodeError::empty().message(), "an empty notification");
  EXPECT_EQ(ClickDecodeError::truncated().message(), "a report that ends before its value does");
  EXPECT_EQ(ClickDecodeError::too_long().message(), "a varint longer than a 32-bit field's five bytes");
}

TEST(ClickDecode, ReadsWhatTheVirtualClickSends) {
  // 0x7F is the largest one-byte varint and 0x80 the first that needs two bytes. 0xFFFFEFFF has
  // only bit 12 cleared, and 0xFFFFFFFF needs all five bytes.
  for (std::uint32_t bitmap : {0u, 1u, 0x7Fu, 0x80u, 0xFFFFEFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(decode_click_notification(platform::ble::encode_click_buttons(bitmap)), ClickMessage::buttons(bitmap));
  }
  EXPECT_EQ(decode_click_notification(platform::ble::encode_click_battery(85)), ClickMessage::battery(85));
}

// Clears one bit for each listed button, so {12, 5} clears the mask 0x1020 and an empty list gives
// the released value. Bits must lie in 0 to 31, since a wider shift of a 32-bit value is
// undefined.
std::uint32_t pressed(std::initializer_list<int> bits) {
  std::uint32_t bitmap = click_all_released;
  for (int bit : bits) bitmap &= ~(1u << bit);
  return bitmap;
}

TEST(ClickPresses, OnlyReleasedToPressedCounts) {
  const auto& model = right_click_model();
  // Each update compares against this bitmap and replaces it, so the expectations below depend on
  // their order.
  std::uint32_t stored = click_all_released;
  using Codes = std::vector<std::uint8_t>;
  EXPECT_EQ(update_click_buttons(stored, pressed({12, 5}), model), (Codes{1, 0}));
  EXPECT_EQ(stored, pressed({12, 5}));
  EXPECT_EQ(update_click_buttons(stored, pressed({12, 5}), model), Codes{});  // held
  EXPECT_EQ(update_click_buttons(stored, pressed({5}), model), Codes{});      // 12 released
  EXPECT_EQ(update_click_buttons(stored, pressed({12, 5}), model), (Codes{1}));
  // Bits 12 and 5 go up while 6 goes down; only the press of 6 yields a code.
  EXPECT_EQ(update_click_buttons(stored, pressed({6}), model), (Codes{1}));
  // Bits outside the table do nothing.
  EXPECT_EQ(update_click_buttons(stored, pressed({0, 1, 31}), model), Codes{});

  EXPECT_EQ(click_button_presses(0, pressed({12}), model.buttons), Codes{});  // all pressed before
  // With every button newly pressed, the codes follow the order of the table (12, 5, 6), not
  // ascending bit order, which would give 0, 1, 1.
  EXPECT_EQ(click_button_presses(click_all_released, 0, model.buttons), (Codes{1, 0, 1}));
  // Table entries with a bit of 32 or more are skipped, as the bitmap has no such bit; only bit 0
  // yields its code.
  EXPECT_EQ(click_button_presses(click_all_released, 0, {{32, 9}, {40, 9}, {0, 7}}), (Codes{7}));
}

TEST(ClickPresses, PlusAndYAreHarderMinusIsEasier) {
  const auto& model = right_click_model();
  EXPECT_EQ(click_button_presses(click_all_released, pressed({12}), model.buttons),
            std::vector<std::uint8_t>{click_press_harder});
  EXPECT_EQ(click_button_presses(click_all_released, pressed({6}), model.buttons),
            std::vector<std::uint8_t>{click_press_harder});
  EXPECT_EQ(click_button_presses(click_all_released, pressed({5}), model.buttons),
            std::vector<std::uint8_t>{click_press_easier});
  // The virtual Click's plus and minus buttons give the same codes.
  using platform::ble::VirtualClickShifter;
  EXPECT_EQ(click_button_presses(click_all_released, pressed({VirtualClickShifter::plus_bit}), model.buttons),
            std::vector<std::uint8_t>{click_press_harder});
  EXPECT_EQ(click_button_presses(click_all_released, pressed({VirtualClickShifter::minus_bit}), model.buttons),
            std::vector<std::uint8_t>{click_press_easier});
}

// The type byte alone decides the verdict. A locked shifter still gets a search entry, with its
// last field true, whereas a type that is not a shifter gets a refusal text but no entry.
TEST(ShifterModels, ClassificationRefusalAndSearchEntry) {
  struct Case {
    std::uint8_t type;
    ShifterVerdictKind verdict;
    std::optional<std::string> refusal;
    std::optional<SearchEntry> entry;  // at RSSI -65
  };
  const std::string id = "C8:3F:26:0A:11:7C";
  const std::string not_a_shifter = "not a shifter Zembrane can read";
  const std::vector<Case> cases = {
      {10, ShifterVerdictKind::Readable, std::nullopt, SearchEntry{id, "Click (right)", 3, false}},
      {11, ShifterVerdictKind::Locked, "Click (left) is locked by its maker \u2014 use the right-hand Click",
       SearchEntry{id, "Click (left)", 3, true}},
      {7, ShifterVerdictKind::Locked, "Ride controller (left) is locked by its maker \u2014 use the right-hand Click",
       SearchEntry{id, "Ride controller (left)", 3, true}},
      {8, ShifterVerdictKind::Locked, "Ride controller (right) is locked by its maker \u2014 use the right-hand Click",
       SearchEntry{id, "Ride controller (right)", 3, true}},
      {9, ShifterVerdictKind::NotAShifter, not_a_shifter, std::nullopt},
      {12, ShifterVerdictKind::NotAShifter, not_a_shifter, std::nullopt},
      {0, ShifterVerdictKind::NotAShifter, not_a_shifter, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const auto verdict = classify_shifter(c.type);
    EXPECT_EQ(verdict.kind, c.verdict);
    EXPECT_EQ(shifter_refusal_text(verdict), c.refusal);
    EXPECT_EQ(describe_found_shifter(id, {{0x094A, Bytes{c.type, 0x01}}}, std::int16_t{-65}), c.entry);
  }
  EXPECT_EQ(right_click_model().buttons,
            (std::vector<ClickButton>{{12, 1}, {5, 0}, {6, 1}}));
  // The same type byte under 0x094A would give a readable entry, so here the company id alone
  // causes the refusal.
  EXPECT_FALSE(describe_found_shifter(id, {{0x0059, Bytes{10}}}, std::int16_t{-50}));  // another company
  EXPECT_FALSE(describe_found_shifter(id, {{0x094A, Bytes{}}}, std::int16_t{-50}));    // no type byte
  EXPECT_FALSE(describe_found_shifter(id, {}, std::int16_t{-50}));
}

// The pairs sit on both sides of each threshold: -60 and above gives 4 bars, -61 to -70 gives 3,
// -71 to -80 gives 2, and anything lower gives 1.
TEST(SignalBars, SameScaleForEveryKind) {
  const std::vector<std::pair<std::optional<std::int16_t>, std::optional<std::uint8_t>>> cases = {
      {-60, 4}, {-61, 3}, {-70, 3}, {-71, 2}, {-80, 2}, {-81, 1}, {-127, 1}, {12, 4}, {std::nullopt, std::nullopt},
  };
  for (const auto& [rssi, bars] : cases) {
    EXPECT_EQ(signal_bars(rssi), bars);
    // An entry is still produced when the signal strength is unknown; only its bars stay empty.
    const auto entry = describe_found_shifter("A", {{0x094A, Bytes{10}}}, rssi);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->signal_bars, bars);
  }
}

}  // namespace
}  // namespace quillmost::hardware
