// devices.json: its exact form, its lenient reader and when it is written.
#include <gtest/gtest.h>

#include "devices/remembered.hpp"

namespace quillmost::devices {
namespace {

TEST(Remembered, EmptyFileForm) {
  EXPECT_EQ(serialize_devices_file({}),
            "{\n  \"format_version\": 1,\n  \"trainer\": null,\n  \"heart_rate_monitor\": null\n}");
}

}  // namespace
}  // namespace quillmost::devices
