/*
 * Drives EventHub and its subscriptions on one thread, with zero or tiny waits in take(), to pin
 * down the exact frame text, the refusal of JSON text with line breaks, the backlog limit and
 * closing.
 */
#include "shell/events.hpp"

#include <gtest/gtest.h>

namespace quillmost::shell {
namespace {

using namespace std::chrono_literals;

TEST(Events, EveryPageGetsEveryEventAsOneFrame) {
  EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  ASSERT_TRUE(hub.emit("heart_rate", {{"heart_rate_bpm", 120}}));
  ASSERT_TRUE(hub.emit("ride_ended", nullptr));
  const std::string want = "event: heart_rate\ndata: {\"heart_rate_bpm\":120}\n\nevent: ride_ended\ndata: null\n\n";
  EXPECT_EQ(a->take(0ms), want);
  EXPECT_EQ(b->take(0ms), want);
  // The first take() emptied the queue: an empty string means a quiet stream, nullopt an ended
  // one.
  EXPECT_EQ(a->take(1ms), "");
}

TEST(Events, PayloadWithLineBreaksStaysOnOneDataLine) {
  EXPECT_EQ(sse_frame("x", "a\nb"), "event: x\ndata: \"a\\nb\"\n\n");
}

TEST(Events, JsonTextKeepsItsKeyOrderAndALineBreakIsRefused) {
  EventHub hub;
  auto page = hub.subscribe();
  // A plain nlohmann::json would sort the keys and send "a" before "t".
  ASSERT_TRUE(hub.emit_text("snapshot", R"({"t":0,"a":1})"));
  EXPECT_FALSE(hub.emit_text("snapshot", "{\n}"));
  EXPECT_EQ(page->take(0ms), "event: snapshot\ndata: {\"t\":0,\"a\":1}\n\n");
}

TEST(Events, APageThatStopsReadingIsDroppedAndTheOthersGoOn) {
  EventHub hub(3);
  auto stuck = hub.subscribe();
  auto reader = hub.subscribe();
  // Events 0, 1 and 2 fill the unread queue; event 3 finds 3 frames waiting and ends it, and event
  // 4 clears it from the hub. The reader empties its queue each round.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(hub.emit("tick", i));
    ASSERT_TRUE(reader->take(0ms).has_value());
  }
  EXPECT_TRUE(stuck->ended());
  EXPECT_FALSE(stuck->take(0ms).has_value());
  EXPECT_EQ(hub.subscribers(), 1u);
}

TEST(Events, CloseEndsStreamsAndRefusesEvents) {
  EventHub hub;
  auto sub = hub.subscribe();
  hub.close();
  EXPECT_FALSE(sub->take(0ms).has_value());
  EXPECT_FALSE(hub.emit("x", 1));
  EXPECT_TRUE(hub.subscribe()->ended());
  sub.reset();
  EXPECT_EQ(hub.subscribers(), 0u);
}

}  // namespace
}  // namespace quillmost::shell
