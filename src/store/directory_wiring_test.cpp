/*
 * Checks that client errors keep their kind, reason and text, and that a missing sign-in comes
 * back through both the ride list and the upload post.
 */
#include "store/directory_wiring.hpp"

#include "online/testing/directory.hpp"

#include <gtest/gtest.h>

namespace quillmost::store {
namespace {

TEST(DirectoryWiring, TheClientsFailuresKeepTheirKindReasonAndText) {
  EXPECT_EQ(failure_of(online::DirectoryError::sign_in()).kind, DirectoryFailure::Kind::SignIn);
  DirectoryFailure unreachable = failure_of(online::DirectoryError::unreachable("timed out"));
  EXPECT_EQ(unreachable.kind, DirectoryFailure::Kind::Unreachable);
  EXPECT_EQ(unreachable.text, "timed out");
  DirectoryFailure refused = failure_of(online::DirectoryError::refused("build_too_old", "update", "https://x"));
  EXPECT_EQ(refused.kind, DirectoryFailure::Kind::Refused);
  EXPECT_EQ(refused.reason, "build_too_old");
}

TEST(DirectoryWiring, ACallWithoutASignInSendsNothingAndSaysSo) {
  online::testing::FakeIdentity identity{transport::HttpClient()};
  // The identity fails before a request is made; the .invalid host, a reserved name that never
  // resolves, keeps the test off real servers in either case.
  identity.fail_with(online::DirectoryError::sign_in());
  DirectoryRides rides(directory_call(identity, "https://directory.invalid/"));
  auto listed = rides.list(10, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, DirectoryFailure::Kind::SignIn);
  // The upload passes through the same wrapper, so it must report the same kind.
  auto post = upload_post(directory_call(identity, "https://directory.invalid/"));
  EXPECT_EQ(post(nlohmann::json::object()).error().kind, DirectoryFailure::Kind::SignIn);
}

}  // namespace
}  // namespace quillmost::store
