/*
 * Checks which addresses may reach the browser and how the opener's outcomes are reported. The
 * first test covers the address filter and its refusal text. The second puts a shell script named
 * xdg-open into a temporary directory and points PATH at it, then goes through success, a missing
 * program and a failing one. PATH is shared by the whole process, so it is restored after each
 * opening, before an assertion can leave the test.
 */
#include "platform/links/open_link.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quillmost::platform::links {
namespace {

TEST(OpenLink, HandsOverOnlyPlainHttpsAddresses) {
  struct Case {
    std::string_view address;
    bool openable;
  };
  // Some refused endings test one rule each: C2 85 is the control character U+0085, C2 A0 a
  // no-break space, E2 80 A8 a line separator, and FF is not UTF-8.
  for (const Case& c : {Case{"https://example.com/download?v=1&x=%20", true},
                        Case{"https://exämple.com/", true},
                        Case{"http://example.com/", false},
                        Case{"HTTPS://example.com/", false},
                        Case{"file:///etc/passwd", false},
                        Case{"https://a.com/ b", false},
                        Case{"https://a.com/\tb", false},
                        Case{"https://a.com/\nb", false},
                        Case{"https://a.com/\x7f", false},
                        Case{"https://a.com/\xC2\x85", false},
                        Case{"https://a.com/\xC2\xA0", false},
                        Case{"https://a.com/\xE2\x80\xA8", false},
                        Case{"https://a.com/\xFF", false},
                        Case{"", false}}) {
    EXPECT_EQ(openable_link(c.address), c.openable) << c.address;
  }
  auto refused = open_in_browser("http://example.com/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "http://example.com/ is not an https address, so it is not opened.");
}

// xdg-open is looked up in PATH; a stand-in there records its arguments.
TEST(OpenLink, StartsXdgOpenWithTheAddressAsItsOneArgument) {
  const testing::TempDir dir("quillmost-links");
  const auto seen = dir / "seen";
  // The script writes to a temporary name and renames it, so the waiting loop never reads a
  // half-written file. mv needs its full path because PATH holds only this directory.
  testing::write_text(dir / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + seen.string() + ".tmp' && /bin/mv '" +
                                            seen.string() + ".tmp' '" + seen.string() + "'\n");
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  // The shell characters must arrive unchanged as one argument.
  auto opened = open_in_browser("https://example.com/a?b=c;d=$(x)");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().message();
  // Waits up to 5 s, 500 rounds of 10 ms.
  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_text(seen), "1|https://example.com/a?b=c;d=$(x)|");

  ::setenv("PATH", (dir / "nothing-here").c_str(), 1);
  auto missing = open_in_browser("https://example.com/");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("xdg-open: ", 0), 0u) << missing.error().message();

  // No browser would start (Chromium refuses root): xdg-open fails, and so
  // does the opening, rather than the address being taken as shown.
  testing::write_text(dir / "xdg-open", "#!/bin/sh\nexit 4\n");
  ::setenv("PATH", dir.path().c_str(), 1);
  auto refused = open_in_browser("https://example.com/");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "xdg-open found no browser that would open it (exit status: 4)");
}

}  // namespace
}  // namespace quillmost::platform::links
