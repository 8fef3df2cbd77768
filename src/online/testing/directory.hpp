#pragma once
// Test support for the directory client and its users: a sign-in that hands
// out a fixed token, and the directory stand-in as a child process.

#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "online/request.hpp"
#include "transport/http_client.hpp"
#include "transport/testing/test_authority.hpp"

namespace quillmost::online {
// For test failure messages.
inline void PrintTo(const DirectoryError& error, std::ostream* out) { *out << error.debug(); }
}  // namespace quillmost::online

namespace quillmost::online::testing {

// A DirectoryIdentity with a token the test sets, counting what the calls did
// to it.
class FakeIdentity : public DirectoryIdentity {
 public:
  explicit FakeIdentity(transport::HttpClient http, std::string token = "rider-token")
      : http_(std::move(http)), token_(std::move(token)) {}

  // The next tokens fail with this error instead (nothing is then sent).
  void fail_with(std::optional<DirectoryError> error);
  void set_token(std::string token);

  std::expected<std::string, DirectoryError> current_id_token() override;
  void forget_id_token() override { ++forgotten_; }
  void remember_names_from(std::string_view id_token) override;
  const transport::HttpClient& http() const override { return http_; }

  int tokens_taken() const { return taken_; }
  int forgotten() const { return forgotten_; }
  std::vector<std::string> remembered() const;

 private:
  transport::HttpClient http_;
  mutable std::mutex mutex_;
  std::string token_;
  std::optional<DirectoryError> failure_;
  std::vector<std::string> remembered_;
  std::atomic<int> taken_{0};
  std::atomic<int> forgotten_{0};
};

// quillmost-directory on a loopback port with an authority of its own, its
// calls recorded. Stopped on destruction.
class DirectoryProcess {
 public:
  // Extra command-line arguments, such as {"--fault", "slow"}. Throws
  // std::runtime_error when it does not start.
  explicit DirectoryProcess(std::vector<std::string> args = {});
  ~DirectoryProcess();
  DirectoryProcess(const DirectoryProcess&) = delete;
  DirectoryProcess& operator=(const DirectoryProcess&) = delete;

  // The session address ("https://127.0.0.1:N/v1/session").
  const std::string& base_url() const { return base_url_; }
  // A client that trusts the built-in anchors and this directory's authority.
  transport::HttpClient http_client() const;
  // Its authority's certificate, for a client that trusts other stand-ins too.
  const std::string& ca_pem() const { return ca_pem_; }
  // Each call so far: {"path": "numbers/set", "body": "<the body as sent>"}.
  std::vector<nlohmann::json> calls() const;

 private:
  transport::testing::TempDir dir_;
  std::optional<process::Child> child_;
  std::string base_url_;
  std::string ca_pem_;
};

}  // namespace quillmost::online::testing
