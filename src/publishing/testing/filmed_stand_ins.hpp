#pragma once
// For publishing's tests: the directory stand-in with its filmed-route calls
// and the storage stand-in its piece addresses point at, both on loopback,
// and a signed-in identity whose client trusts both.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/testing/directory.hpp"
#include "transport/testing/stand_in_process.hpp"

namespace quillmost::publishing::testing {

class FilmedStandIns {
 public:
  // Pieces of `piece_bytes`; `directory_args` are added to the directory's.
  explicit FilmedStandIns(std::uint64_t piece_bytes, std::vector<std::string> directory_args = {});

  const std::string& base() const { return directory_->base_url(); }
  online::testing::FakeIdentity& identity() { return *identity_; }
  // The directory's calls to the filmed routes, in order: {"path", "body"} with the body parsed.
  std::vector<nlohmann::json> filmed_calls() const;
  // What the storage stored, in order: [{path, bytes, md5}].
  nlohmann::json stored() const;
  // Moves the server's work on a route on: {"route_id", "to", "failure"?,
  // "fraction"?} (the directory stand-in's /stand-in/filmed); its view.
  nlohmann::json move(const nlohmann::json& request) const;
  // "refuse", "reset", "slow" or "none" for the piece "<route>/<part>/<n>".
  void fault(const std::string& piece, const std::string& kind, int status = 403, int delay_ms = 0) const;

 private:
  std::unique_ptr<transport::testing::StandInProcess> storage_;
  std::unique_ptr<online::testing::DirectoryProcess> directory_;
  std::unique_ptr<online::testing::FakeIdentity> identity_;
  std::unique_ptr<transport::HttpClient> http_;
};

}  // namespace quillmost::publishing::testing
