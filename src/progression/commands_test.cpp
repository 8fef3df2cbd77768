/*
 * Checks that register_commands declares the five commands under the owner "progression", with
 * twice() left empty, and that the states a command is bound to stay out of its argument list.
 */
#include "progression/commands.hpp"

#include <gtest/gtest.h>

namespace quillmost::progression {
namespace {

TEST(ProgressionCommands, DeclaresItsCommandsWithTheirArguments) {
  shell::Registry registry;
  register_commands(registry);
  EXPECT_TRUE(registry.twice().empty());
  for (const char* name : {"progress_status", "items_status", "purchase_item", "mark_revealed", "ride_earned"}) {
    const auto* declared = registry.find(name);
    ASSERT_NE(declared, nullptr) << name;
    EXPECT_EQ(declared->owner, "progression");
  }
  const auto& args = registry.find("purchase_item")->signature.args;
  // Three states and one argument are bound; args[0] needs this size.
  ASSERT_EQ(args.size(), 1U);
  EXPECT_EQ(args[0].key, "item_id");
  EXPECT_TRUE(registry.find("progress_status")->signature.args.empty());
  EXPECT_TRUE(registry.find("ride_earned")->signature.args.empty());
}

}  // namespace
}  // namespace quillmost::progression
