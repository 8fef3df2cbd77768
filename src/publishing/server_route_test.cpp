#include "publishing/server_route.hpp"

#include <gtest/gtest.h>

namespace quillmost::publishing {
namespace {

TEST(ServerRoute, Placeholder) { EXPECT_TRUE(true); }

}  // namespace
}  // namespace quillmost::publishing
