/*
 * Checks logging from filter text to rendered line: Filter::parse with level_for, then init,
 * Logger and Capture together, then render on its own. The last test covers the process stop
 * behind a broken invariant. init changes state shared by the whole process, so the test that
 * narrows the filter sets a plain one again when it ends.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace quillmost::log {
namespace {

TEST(LogFilter, LongestTargetPrefixWins) {
  Filter f = Filter::parse("warn,quillmost_hardware=debug,quillmost_hardware::ble=error");
  EXPECT_EQ(f.level_for("quillmost_client::core"), Level::Warn);
  EXPECT_EQ(f.level_for("quillmost_hardware::heart_rate"), Level::Debug);
  // Two targets match here; the ::ble entry is longer than quillmost_hardware, so error beats
  // debug.
  EXPECT_EQ(f.level_for("quillmost_hardware::ble"), Level::Error);
  // A prefix only matches whole path segments.
  EXPECT_EQ(f.level_for("quillmost_hardwarex"), Level::Warn);
}

TEST(LogFilter, DefaultsToInfoAndIgnoresNonsense) {
  EXPECT_EQ(Filter::parse("").level_for("x"), Level::Info);
  // "loud" names no level, so the part is dropped and the default stays Info.
  EXPECT_EQ(Filter::parse("x=loud").level_for("x"), Level::Info);
  EXPECT_EQ(Filter::parse("DEBUG").level_for("x"), Level::Debug);
}

TEST(Log, CaptureSeesFilteredEventsWithFields) {
  init({.filter = "info,quillmost_test::chatty=debug", .colour = false});
  Capture capture;
  Logger quiet("quillmost_test::quiet");
  Logger chatty("quillmost_test::chatty");
  quiet.debug("hidden");
  quiet.warn("failed to connect", {{"error", "no adapter"}, {"attempt", 3}, {"ok", false}});
  chatty.debug("shown", {{"ratio", 0.5}});
  // The hidden debug event fell below the info default, leaving two records in logging order.
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "failed to connect");
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].field("error"), "no adapter");
  EXPECT_EQ(records[0].field("attempt"), "3");
  EXPECT_EQ(records[0].field("ok"), "false");
  EXPECT_EQ(records[1].field("ratio"), "0.5");
  EXPECT_EQ(capture.find("quillmost_test::chatty", "shown").size(), 1u);
  init({.filter = "info", .colour = false});
}

TEST(Log, RendersKeyValueAndQuotesWhenNeeded) {
  EXPECT_EQ(render("service", {{"uuid", "00001826"}, {"note", "two words"}, {"empty", ""}}),
            "service uuid=00001826 note=\"two words\" empty=\"\"");
  EXPECT_EQ(render("m", {{"q", "say \"hi\""}}), "m q=\"say \\\"hi\\\"\"");
}

TEST(Invariant, StopsTheProcessNamingTheInvariant) {
  // EXPECT_DEATH runs the call in a child process and matches its standard error.
  EXPECT_DEATH(::quillmost::invariant_failed("the total mass is positive"), "the total mass is positive");
}

}  // namespace
}  // namespace quillmost::log
