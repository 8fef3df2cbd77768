#include "platform/credentials/credential_entry.hpp"

#include "platform/testing/bluez_stand_in.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmost::platform::credentials {
namespace {

// A session bus on which no keyring runs: opening the entry fails at once
// with the bus's own reason, so the caller knows to keep nothing.
TEST(SecretService, WithoutAKeyringOpeningFailsWithTheReason) {
  std::string why_not;
  auto bus = ble::testing::PrivateBus::start("", &why_not);
  if (!bus) GTEST_SKIP() << why_not;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  auto entry = open_credential_entry("org.zembrane.test", "rider-session");
  ASSERT_FALSE(entry);
  EXPECT_NE(entry.error().message().find("org.freedesktop.secrets"), std::string::npos) << entry.error().message();
}

}  // namespace
}  // namespace quillmost::platform::credentials
