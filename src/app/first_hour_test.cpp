// What a new rider meets in the first hour, over the program's real bridge
// with the loopback stand-ins: what the interface keeps survives a restart,
// and closing the program while a sign-in waits for the browser ends it at
// once rather than when the sign-in's wait runs out.

#include "app/testing/signed_in_program.hpp"
#include "common/testing/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

namespace quillmost::app {
namespace {

using namespace std::chrono_literals;
using testing::SignedInProgram;
using nlohmann::json;

std::unique_ptr<SignedInProgram> signed_in() {
  auto program = SignedInProgram::start();
  if (!program) ADD_FAILURE() << program.error();
  return program ? std::move(*program) : nullptr;
}

TEST(FirstHour, WhatTheInterfaceKeepsSurvivesARestart) {
  auto program = signed_in();
  ASSERT_TRUE(program);
  auto& page = program->page();
  const json set{{"set", {{"zembrane.settings", R"({"rider_kg":82,"ftp_w":165})"}, {"tour.done", "1"}, {"gone", "x"}}}};
  ASSERT_TRUE(page.answer("page_storage_write", set.dump())) << program->logs();
  ASSERT_TRUE(page.answer("page_storage_write", R"({"remove":["gone"]})"));
  ASSERT_FALSE(program->restart()) << program->logs();
  const auto kept = program->page().answer("page_storage_read", "{}");
  ASSERT_TRUE(kept) << program->logs();
  EXPECT_EQ(*kept, (json{{"entries", {{"tour.done", "1"}, {"zembrane.settings", R"({"rider_kg":82,"ftp_w":165})"}}}}));
  // The rider is still signed in, and the keyring keeps it.
  EXPECT_EQ(program->page().answer("identity_status", "{}").value_or(json())["kept"], true);
}

TEST(FirstHour, StoppingDuringASignInEndsTheProgramAtOnce) {
  auto program = signed_in();
  ASSERT_TRUE(program);
  const auto opened = [&] {
    std::istringstream lines(quillmost::testing::read_text(program->folder() / "opened.txt"));
    int n = 0;
    for (std::string line; std::getline(lines, line);) ++n;
    return n;
  };
  const int before = opened();
  auto& page = program->page();
  // Nobody visits the address this time: the sign-in waits for its browser.
  auto signing_in = std::async(std::launch::async, [&page] { return page.answer("begin_sign_in", "{}"); });
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       opened() == before && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);  // polling a file, with the deadline as the net
  }
  ASSERT_GT(opened(), before) << program->logs();
  const auto asked = std::chrono::steady_clock::now();
  program->kill(SIGTERM);
  // The sign-in's own wait is 300 s: ending within a few seconds means it
  // did not hold the program.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s) << program->logs();
  EXPECT_FALSE(signing_in.get().has_value());
}

}  // namespace
}  // namespace quillmost::app
