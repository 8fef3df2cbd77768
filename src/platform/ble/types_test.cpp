/*
 * Pins down the value types of the Bluetooth layer: error texts, duration formatting, UUID parsing
 * and ordering, address parsing, property flags and event classification. The expected strings are
 * compared literally, so rewording a message or changing a separator or letter case fails here.
 * The tests share no state and need neither an adapter nor an event loop.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/ble/assigned_numbers.hpp"
#include "platform/ble/errors.hpp"
#include "platform/ble/types.hpp"
#include "platform/ble/uuid.hpp"

namespace quillmost::platform::ble {
namespace {

using namespace std::chrono_literals;
using namespace literals;

TEST(BluetoothError, FixedTextsAndRiderMessage) {
  struct Case {
    BluetoothError error;
    const char* text;
  };
  // The timed_out rows cover a whole number of seconds, a fraction and a value below one second,
  // since the unit follows the size of the duration.
  const Case cases[] = {
      {BluetoothError::permission_denied(), "Permission denied"},
      {BluetoothError::device_not_found(), "Device not found"},
      {BluetoothError::not_connected(), "Not connected"},
      {BluetoothError::unexpected_callback(), "Unexpected callback"},
      {BluetoothError::unexpected_characteristic(), "Unexpected characteristic"},
      {BluetoothError::no_such_characteristic(), "No such characteristic"},
      {BluetoothError::no_adapter(), "No Bluetooth adapter available"},
      {BluetoothError::not_supported("no GATT"), "The operation is not supported: no GATT"},
      {BluetoothError::timed_out(1s), "Timed out after 1s"},
      {BluetoothError::timed_out(1500ms), "Timed out after 1.5s"},
      {BluetoothError::timed_out(250ms), "Timed out after 250ms"},
      {BluetoothError::uuid_parse("bad"), "Error parsing UUID: bad"},
      {BluetoothError::invalid_address("bad"), "Invalid Bluetooth address: bad"},
      {BluetoothError::runtime("busy"), "Runtime Error: busy"},
      {BluetoothError::other("no Bluetooth adapter found"), "no Bluetooth adapter found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    // message() is text() behind a fixed prefix, so each row checks both forms from one expected
    // string.
    EXPECT_EQ(c.error.message(), std::string("bluetooth error: ") + c.text);
  }
}

TEST(BluetoothError, DurationText) {
  EXPECT_EQ(format_duration(0ns), "0ns");
  EXPECT_EQ(format_duration(7ns), "7ns");
  EXPECT_EQ(format_duration(40us), "40µs");
  // The fraction keeps its inner zeros: 1001 ms is one second and one thousandth.
  EXPECT_EQ(format_duration(1001ms), "1.001s");
  EXPECT_EQ(format_duration(30s), "30s");
  EXPECT_EQ(format_duration(-2s), "-2s");
}

TEST(Uuid, AssignedNumbersUseTheBluetoothBase) {
  // The 16-bit number fills the third and fourth bytes, 0x18 and 0x0D; the other bytes are the
  // fixed Bluetooth base.
  EXPECT_EQ(sig_uuid(0x180D).to_string(), "0000180d-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(sig_uuid(0x180D), Uuid::from_u16(0x180D));
  EXPECT_EQ(uuids::fitness_machine_control_point.as_u16(), 0x2AD9);
  // This UUID has a different tail from the Bluetooth base, so it has no 16-bit short form.
  EXPECT_EQ(uuids::click_measurement.as_u16(), std::nullopt);
  EXPECT_EQ(uuids::click_measurement.to_string(), "00000002-19ca-4651-86e5-fa29dcdd09d1");
  EXPECT_EQ(uuids::battery_level.to_string(), "00002a19-0000-1000-8000-00805f9b34fb");
}

TEST(Uuid, ParsesEitherCaseAndWritesLowerCase) {
  auto u = parse_uuid("A026E005-0A7D-4AB3-97FA-F1500F9FEB8B");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), "a026e005-0a7d-4ab3-97fa-f1500f9feb8b");
  // The literal is built by its own compile-time parser, so this also checks that it agrees with
  // parse_uuid.
  EXPECT_EQ(*u, "a026e005-0a7d-4ab3-97fa-f1500f9feb8b"_uuid);
}

TEST(Uuid, MalformedTextsFailWithTheParseText) {
  // The third text has the right length and hyphens and fails only on its last character, 'g'.
  for (const char* text : {"", "0000180d", "0000180d-0000-1000-8000-00805f9b34fg", "zzzz"}) {
    auto u = parse_uuid(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.error().kind(), BluetoothErrorKind::UuidParse);
    EXPECT_TRUE(u.error().text().starts_with("Error parsing UUID: ")) << u.error().text();
  }
}

TEST(Uuid, OrderedByTheirBigEndianValue) {
  // 0x2A19 < 0x2AD9 as assigned numbers, and both sit below a vendor UUID
  // whose first byte is higher.
  EXPECT_LT(uuids::battery_level, uuids::fitness_machine_control_point);
  EXPECT_LT(uuids::click_measurement, uuids::battery_level);  // 00000002... < 00002a19...
  // The first byte decides: 0x00 is below 0xa0.
  EXPECT_LT(uuids::battery_level, "a026e005-0a7d-4ab3-97fa-f1500f9feb8b"_uuid);
}

TEST(PeripheralId, TextIsUpperCaseColonSeparated) {
  const PeripheralId id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B});
  EXPECT_EQ(id.to_string(), "C8:3F:26:0A:11:7B");
  auto parsed = PeripheralId::parse("c8:3f:26:0a:11:7b");
  ASSERT_TRUE(parsed);
  // Lower-case input gives the same id, because the comparison is on the six bytes and not on the
  // text.
  EXPECT_EQ(*parsed, id);
}

TEST(PeripheralId, MalformedAddressesFail) {
  // The texts of 14 and 20 characters fail the length check. The last two have 17: one fails on
  // the digit 'G', the other on the '.' at position 2.
  for (const char* text : {"", "C8:3F:26:0A:11", "C8:3F:26:0A:11:7B:00", "C8:3F:26:0A:11:7G", "C8.3F.26.0A.11.7B"}) {
    auto parsed = PeripheralId::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().text().starts_with("Invalid Bluetooth address: ")) << parsed.error().text();
  }
}

TEST(CharPropFlags, NamesTheSetBits) {
  EXPECT_EQ(to_string(CharPropFlags::None), "NONE");
  EXPECT_EQ(to_string(CharPropFlags::Read | CharPropFlags::Notify), "READ | NOTIFY");
  EXPECT_TRUE(has(CharPropFlags::Write | CharPropFlags::Indicate, CharPropFlags::Indicate));
  // has() wants all the bits: 0x08 & 0x28 leaves 0x08, which is not 0x28, so a partial match is
  // false.
  EXPECT_FALSE(has(CharPropFlags::Write, CharPropFlags::Write | CharPropFlags::Indicate));
}

TEST(CentralEvent, OnlyAdvertisementKindsCount) {
  const PeripheralId id({1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(CentralEvent::about(CentralEventKind::DeviceDiscovered, id).is_advertisement());
  EXPECT_TRUE(CentralEvent::about(CentralEventKind::ServicesAdvertisement, id).is_advertisement());
  EXPECT_FALSE(CentralEvent::about(CentralEventKind::DeviceConnected, id).is_advertisement());
  // state_update() leaves the id empty, so the classification has to rest on the kind alone.
  EXPECT_FALSE(CentralEvent::state_update(AdapterState::PoweredOff).is_advertisement());
}

}  // namespace
}  // namespace quillmost::platform::ble
