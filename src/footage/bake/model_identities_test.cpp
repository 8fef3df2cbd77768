#include "footage/bake/model_identities.hpp"

#include "footage/camera/names.hpp"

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
  EXPECT_TRUE(model_identity("depth", "vda-large").is_null());
  EXPECT_TRUE(model_identity("weather", "vda-small").is_null());
  EXPECT_EQ(model_identities().at("providers").at("survey").size(), 3u);
}

TEST(ModelIdentities, EveryModelHasItsIdentityAndADigestThatIsNullOrSha256) {
  // The digests of the seven models that enter the heavy key stay null until
  // the heavy tool's model set is at hand; once filled in they must be
  // SHA-256 texts, or every heavy key would be computed from a bad value.
  std::size_t models = 0;
  std::size_t digests = 0;
  for (const auto& [family, listed] : model_identities().at("models").items()) {
    for (const auto& [name, identity] : listed.items()) {
      ++models;
      EXPECT_EQ(identity.size(), 3u) << name;
      EXPECT_TRUE(identity.at("licence").is_string()) << name;
      EXPECT_TRUE(identity.at("version").is_string()) << name;
      const nlohmann::json& digest = identity.at("checkpoint_sha256");
      if (digest.is_null()) continue;
      ++digests;
      ASSERT_TRUE(digest.is_string()) << name;
      EXPECT_TRUE(is_sha256_text_or_empty(digest.get<std::string>()) && !digest.get<std::string>().empty()) << name;
    }
  }
  EXPECT_EQ(models, 11u);
  EXPECT_EQ(digests, 0u);  // 7 once the heavy tool's model set fills them in
}

TEST(ModelIdentities, RegisteredMappersInByteOrder) {
  EXPECT_EQ(registered_models("mapper"), (std::vector<std::string>{"colmap-global", "colmap-incremental"}));
  EXPECT_EQ(registered_models("privacy").size(), 4u);
  EXPECT_TRUE(registered_models("nothing").empty());
}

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
