/*
 * Checks that notices are sorted by their type, reach listeners in order, and may be answered by
 * adding listeners.
 */
#include "shell/notices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmost::shell {
namespace {

struct Opened {
  std::string who;
};
struct Closed {};

TEST(Notices, EachNoticeReachesItsOwnListenersInTheOrderTheyWereAdded) {
  Notices notices;
  // No listener yet: tell returns quietly, and the notice is not kept for those who come later.
  notices.tell(Opened{"nobody listens yet"});
  std::vector<std::string> heard;
  notices.listen<Opened>([&](const Opened& o) { heard.push_back("first " + o.who); });
  notices.listen<Closed>([&](const Closed&) { heard.push_back("closed"); });
  notices.listen<Opened>([&](const Opened& o) { heard.push_back("second " + o.who); });
  notices.tell(Opened{"ann"});
  EXPECT_EQ(heard, (std::vector<std::string>{"first ann", "second ann"}));
  notices.tell(Closed{});
  EXPECT_EQ(heard.back(), "closed");
}

// A listener may add another (the copy of the list is called outside the lock).
TEST(Notices, AListenerMayListenAgainWithoutDeadlock) {
  Notices notices;
  int calls = 0;
  notices.listen<Closed>([&](const Closed&) {
    ++calls;
    notices.listen<Closed>([&](const Closed&) { ++calls; });
  });
  notices.tell(Closed{});
  EXPECT_EQ(calls, 1);
  notices.tell(Closed{});
  // The first tell ran a copied list of one, giving 1. The second copies two listeners, giving 3;
  // the one added meanwhile waits for the next tell.
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace quillmost::shell
