/*
 * Checks how Call reads arguments and how CommandError picks its sentence, without a dispatcher.
 * Calls are built from JSON text or raw bytes, read through required and optional, and mostly
 * compared with full error texts, so a change of wording in the JSON reader or in Call shows up
 * here.
 */
#include "shell/call.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmost::shell {
namespace {

Call json_call(std::string name, std::string_view body) {
  auto value = json::parse_value(body);
  EXPECT_TRUE(value);
  auto node = json::from_value(*value);
  return Call::with_json(std::move(name), std::move(*node));
}

TEST(CallArguments, MissingWrongTypeAndBytesTexts) {
  auto shift = json_call("shift", R"({"other": 1})");
  EXPECT_EQ(shift.required<std::string>("direction").error().value(),
            "invalid args `direction` for command `shift`: command shift missing required key direction");
  // A call with no arguments at all reads like an object lacking the key, with the same text.
  auto no_object = Call::with_json("shift", std::nullopt);
  EXPECT_EQ(no_object.required<std::string>("direction").error().message(),
            "invalid args `direction` for command `shift`: command shift missing required key direction");

  auto typed = json_call("connect_trainer", R"({"id": 5, "ftp_w": -3, "on": null})");
  EXPECT_EQ(typed.required<std::string>("id").error().message(),
            "invalid args `id` for command `connect_trainer`: invalid type: integer `5`, expected a string");
  // -3 is an integer but outside the unsigned range, so the text says invalid value rather than
  // invalid type.
  EXPECT_EQ(typed.required<std::uint16_t>("ftp_w").error().message(),
            "invalid args `ftp_w` for command `connect_trainer`: invalid value: integer `-3`, expected u16");
  // The key is present with null, so required passes it to the reader, which refuses it as a bool;
  // optional would give none.
  EXPECT_FALSE(typed.required<bool>("on"));

  auto raw = Call::with_bytes("shift", Bytes{1, 2}, {{"Route-Id", "r1"}});
  EXPECT_EQ(raw.required<std::string>("direction").error().message(),
            "invalid args `direction` for command `shift`: command shift expected a value for key direction but "
            "the IPC call used a bytes payload");
  // Header names are stored in lower case, so Route-Id is found as route-id.
  EXPECT_EQ(raw.header("route-id"), "r1");
  EXPECT_FALSE(raw.header("ix"));
}

TEST(CallArguments, OptionalAbsentOrNullIsNoneAndExtraKeysAreIgnored) {
  auto call = json_call("todays_ride", R"({"adjust": null, "extra": [1, 2]})");
  auto adjust = call.optional<std::string>("adjust");
  ASSERT_TRUE(adjust);
  EXPECT_FALSE(adjust->has_value());
  auto missing = call.optional<std::string>("other");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto given = json_call("todays_ride", R"({"adjust": "easier"})").optional<std::string>("adjust");
  ASSERT_TRUE(given && *given);
  EXPECT_EQ(**given, "easier");
  // Optional excuses absence and null, not a wrong type.
  EXPECT_FALSE(json_call("todays_ride", R"({"adjust": 3})").optional<std::string>("adjust"));
}

TEST(CommandErrorText, SentenceOfTextOrRideError) {
  EXPECT_EQ(CommandError("No trainer").message(), "No trainer");
  EXPECT_EQ(CommandError::from_value({{"sentence", "The road is closed"}, {"detail", "x"}}).message(),
            "The road is closed");
}

}  // namespace
}  // namespace quillmost::shell
