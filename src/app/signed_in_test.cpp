// The program signed in, over its real HTTP bridge as the page calls it,
// against the loopback stand-ins of the directory, the issuer and the
// session server.

#include "app/testing/signed_in_program.hpp"

#include <gtest/gtest.h>

namespace quillmost::app {
namespace {

using testing::SignedInProgram;

TEST(SignedIn, TheSignInEndsWithTheRiderSignedIn) {
  auto program = SignedInProgram::start();
  ASSERT_TRUE(program) << program.error();
  auto& page = (*program)->page();
  EXPECT_EQ(page.answer("identity_status", "{}"), nlohmann::json::parse(R"({"state":"signed_in","alias":"rider-stand-in-rider"})"));
}

}  // namespace
}  // namespace quillmost::app
