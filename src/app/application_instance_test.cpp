/*
 * Checks the hand-over between starts with real locks and sockets in temporary folders, all within
 * one process. That works because `flock` ties a lock to the opened file and not to the process,
 * so a second claim here is refused just as one from another process would be. The callbacks run
 * on the listener's thread, which is why the counts are atomic and are waited for.
 */
#include "app/application_instance.hpp"

#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace quillmost::app {
namespace {

using namespace std::chrono_literals;

// Waits up to 300 times 10 ms, about three seconds, and returns early once the count matches.
bool eventually(const std::atomic<int>& count, int expected) {
  for (int i = 0; i < 300 && count != expected; ++i) std::this_thread::sleep_for(10ms);
  return count == expected;
}

TEST(ApplicationInstance, ASecondStartHandsOverToTheFirstAndEnds) {
  quillmost::testing::TempDir dir;
  const auto data = dir / "data";
  std::atomic<int> shown{0};
  auto first = ApplicationInstance::claim(data, [&shown] { ++shown; });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);

  // Two rounds show that the listener goes on serving after its first request.
  for (int start = 1; start <= 2; ++start) {
    std::atomic<int> second_shown{0};
    auto second = ApplicationInstance::claim(data, [&second_shown] { ++second_shown; });
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, nullptr) << "start " << start;
    EXPECT_TRUE(eventually(shown, start)) << "the first window was not asked for";
    EXPECT_EQ(second_shown, 0);
  }

  // Once the first has ended, the next start is the instance.
  first->reset();
  // The reset above has joined the listener and released the lock, so this claim takes it afresh.
  auto third = ApplicationInstance::claim(data, {});
  ASSERT_TRUE(third);
  EXPECT_NE(*third, nullptr);
}

// A program that was killed leaves its socket behind; the lock went with it.
TEST(ApplicationInstance, ASocketLeftByAKilledProgramDoesNotStopTheNextStart) {
  quillmost::testing::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  // A plain file does as well as a dead socket: `bind` fails on any existing name unless it is
  // unlinked first.
  std::ofstream(dir / "data" / "instance.sock") << "left over";
  std::atomic<int> shown{0};
  auto instance = ApplicationInstance::claim(dir / "data", [&shown] { ++shown; });
  ASSERT_TRUE(instance);
  ASSERT_NE(*instance, nullptr);
  auto second = ApplicationInstance::claim(dir / "data", {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  EXPECT_TRUE(eventually(shown, 1));
}

TEST(ApplicationInstance, ADataFolderThatCannotBeMadeIsAnError) {
  quillmost::testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto claimed = ApplicationInstance::claim(dir / "file" / "data", {});
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().message().find("could not be made"), std::string::npos) << claimed.error().message();
}

}  // namespace
}  // namespace quillmost::app
