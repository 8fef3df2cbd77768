#pragma once
// The stand-in directory's friends and leaderboards: a small world of riders
// kept for the run (the signed-in rider, a friend riding on the granted road,
// an incoming request, riders to find by handle and to invite), so that a
// test can send a request, answer one and see the friends list change.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::directory_stand_in {

class SocialWorld {
 public:
  // The friend on the road rides on this host and road.
  SocialWorld(std::string session_host, std::string road_id, std::string road_name);

  // The answer to a social or leaderboard call, {"refused": {...}} for a
  // refusal, or none when the path is not one of them. Not thread-safe: the
  // caller holds its lock.
  std::optional<nlohmann::json> answer(const std::string& path, const nlohmann::json& request);
  // The rider name the last accepted "profile" call kept, which later
  // admissions carry.
  const std::optional<nlohmann::json>& saved_profile() const { return saved_profile_; }

 private:
  nlohmann::json snapshot() const;
  nlohmann::json leaderboards(const nlohmann::json& request) const;
  std::optional<nlohmann::json> rider_with_handle(const std::string& handle) const;
  std::optional<nlohmann::json> rider_with_id(const std::string& public_id) const;
  bool is_friend(const std::string& public_id) const;

  std::string host_;
  std::string road_id_;
  std::string road_name_;
  nlohmann::json me_;
  std::optional<nlohmann::json> saved_profile_;
  std::vector<nlohmann::json> riders_;  // everyone but me, as profiles
  nlohmann::json friends_ = nlohmann::json::array();
  nlohmann::json incoming_ = nlohmann::json::array();
  nlohmann::json outgoing_ = nlohmann::json::array();
  std::uint64_t invites_ = 0;
};

}  // namespace quillmost::directory_stand_in
