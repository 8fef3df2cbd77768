/*
 * Checks the life of a purchase id and the outcomes built around it. Most tests run
 * purchase_item_request against a directory process, then read back the ids it received through
 * purchase_ids. Comparing ids across attempts shows whether a retry counts as the same purchase or
 * a new one.
 */
#include "progression/purchase.hpp"

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "online/testing/directory.hpp"

namespace quillmost::progression {
namespace {

// The purchase ids the directory saw, in order.
std::vector<std::string> purchase_ids(const online::testing::DirectoryProcess& directory) {
  std::vector<std::string> ids;
  for (const auto& call : directory.calls()) {
    if (call["path"] == "items/purchase") {
      // The call's body is itself JSON held in a string, so it needs a parse of its own.
      ids.push_back(nlohmann::json::parse(call["body"].get<std::string>())["purchase_id"]);
    }
  }
  return ids;
}

TEST(Purchase, KeysAreVersionFourUuidsOnePerItem) {
  PurchaseKeys keys;
  const std::string a = keys.key_for("jersey-a");
  // A UUID's text has 32 hex digits and four hyphens; the character at index 14 opens the third
  // group and is the version.
  ASSERT_EQ(a.size(), 36U);
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(bytes::Uuid::parse(a));
  EXPECT_EQ(a, bytes::Uuid::parse(a)->to_string());  // lower case, hyphenated
  EXPECT_EQ(keys.key_for("jersey-a"), a);
  EXPECT_NE(keys.key_for("jersey-b"), a);
  keys.forget("jersey-a");
  EXPECT_NE(keys.key_for("jersey-a"), a);
}

TEST(Purchase, BoughtItemsComeBackWithTheNewStanding) {
  online::testing::DirectoryProcess directory(
      {"--progress", R"({"xp": 0, "rider_level": 1, "cols": 700, "owned": ["jersey-b"]})", "--items",
       R"([{"id": "jersey-a", "price": 200}])"});
  online::testing::FakeIdentity identity(directory.http_client());
  PurchaseKeys keys;
  const auto outcome = purchase_item_request(identity, keys, directory.base_url(), "jersey-a");
  // 700 cols less the price of 200 leave 500, and the new item joins those already owned.
  EXPECT_EQ(purchase_outcome_json(outcome).dump(),
            R"({"state":"bought","item_id":"jersey-a","cols":500,"owned":["jersey-b","jersey-a"]})");
  // Answered: the next purchase of the item is a new one.
  (void)purchase_item_request(identity, keys, directory.base_url(), "jersey-a");
  const auto ids = purchase_ids(directory);
  ASSERT_EQ(ids.size(), 2U);
  EXPECT_NE(ids[0], ids[1]);
}

TEST(Purchase, ALostAnswerKeepsThePurchaseIdARefusalDropsIt) {
  struct Case {
    std::vector<std::string> fault;
    std::string state;
    // Whether the second attempt at jersey-a must carry the id of the first.
    bool same_id;
  };
  const Case cases[] = {
      {{"--fault", "unavailable", "--refusal-message", "Later."}, "failed", true},
      {{"--fault", "not-json"}, "failed", true},
      {{"--fault", "not-signed-in"}, "failed", true},
      {{"--fault", "refused", "--refusal-reason", "not_enough_cols", "--refusal-message", "You need more cols."},
       "refused", false},
  };
  for (const Case& c : cases) {
    auto args = c.fault;
    // The fault is tied to the purchase path alone.
    args.insert(args.end(), {"--fault-path", "items/purchase"});
    online::testing::DirectoryProcess directory(args);
    online::testing::FakeIdentity identity(directory.http_client());
    PurchaseKeys keys;
    const auto first = purchase_outcome_json(purchase_item_request(identity, keys, directory.base_url(), "jersey-a"));
    // fault[1] is the fault's name, printed to tell the cases apart.
    EXPECT_EQ(first["state"], c.state) << c.fault[1];
    (void)purchase_item_request(identity, keys, directory.base_url(), "jersey-b");
    (void)purchase_item_request(identity, keys, directory.base_url(), "jersey-a");
    const auto ids = purchase_ids(directory);
    // The attempts went out for jersey-a, jersey-b and jersey-a again, so ids[0] and ids[2] belong
    // to one item. The purchase in between shows that another item's attempt does not disturb a
    // kept id. Even the sign-in fault sends three calls, because the fake identity still has a
    // token to give after forgetting one.
    ASSERT_EQ(ids.size(), 3U);
    EXPECT_NE(ids[0], ids[1]) << "two items keep two ids";
    EXPECT_EQ(ids[0] == ids[2], c.same_id) << c.fault[1];
    // Only the refusal has a reason and a message of its own to pass through unchanged.
    if (c.state == "refused") {
      EXPECT_EQ(first.dump(), R"({"state":"refused","reason":"not_enough_cols","message":"You need more cols."})");
    }
  }
}

TEST(Purchase, NobodySignedInSendsNothing) {
  online::testing::DirectoryProcess directory;
  online::testing::FakeIdentity identity(directory.http_client());
  // The error comes from the identity itself, before a request is built, so the directory must see
  // no purchase at all.
  identity.fail_with(online::DirectoryError::sign_in());
  PurchaseKeys keys;
  EXPECT_EQ(purchase_outcome_json(purchase_item_request(identity, keys, directory.base_url(), "jersey-a")).dump(),
            R"({"state":"failed","message":"Your sign-in has expired. Sign in again."})");
  EXPECT_TRUE(purchase_ids(directory).empty());
}

}  // namespace
}  // namespace quillmost::progression
