/*
 * Checks the lookup of model identities by group and name, the sorted list of registered names,
 * and the sharing of one parsed document between threads.
 */
#include "footage/model_identities.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmost::footage {
namespace {

TEST(ModelIdentities, LooksUpModelsAndGivesNullForWhatIsNotListed) {
  const nlohmann::json& vda = model_identity("depth", "vda-small");
  EXPECT_EQ(vda.at("licence"), "Apache-2.0");
  EXPECT_EQ(vda.at("version"), "4f5ae23172ba60fd7bc11ef671cca678842c7072");
  // The checkpoint digests stay null until the heavy tool's model set is here.
  EXPECT_TRUE(vda.at("checkpoint_sha256").is_null());
  // An unknown name in a known group and an unknown group both give a JSON null instead of
  // throwing, so callers test for null.
  EXPECT_TRUE(model_identity("depth", "vda-large").is_null());
  EXPECT_TRUE(model_identity("weather", "vda-small").is_null());
  EXPECT_EQ(model_identities().at("providers").at("survey").size(), 3u);
}

TEST(ModelIdentities, RegisteredMappersInByteOrder) {
  EXPECT_EQ(registered_models("mapper"), (std::vector<std::string>{"colmap-global", "colmap-incremental"}));
  EXPECT_EQ(registered_models("privacy").size(), 4u);
  EXPECT_TRUE(registered_models("nothing").empty());
}

// Each thread writes its own slot and both are joined before the slots are read. Equal addresses
// mean that both got the same object.
TEST(ModelIdentities, ThreadsAskingAtOnceShareOneParse) {
  const nlohmann::json* seen[2] = {};
  std::thread a([&] { seen[0] = &model_identities(); });
  std::thread b([&] { seen[1] = &model_identities(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace quillmost::footage
