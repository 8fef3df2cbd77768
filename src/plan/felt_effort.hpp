#pragma once
// How hard a ride felt, in one of five words. The answer can reach the
// directory only once the ride is uploaded; until then, and while the
// directory cannot be reached, it is kept per account and ride in
// "felt-effort-pending.json" and sent by the upload thread after each pass.

#include "common/json_record.hpp"
#include "online/errors.hpp"
#include "plan/errors.hpp"
#include "store/ride_report.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::identity {
class IdentityState;
}
namespace quillmost::store {
class UploadContext;
}
namespace quillmost::online {
class DirectoryIdentity;
}

namespace quillmost::plan {

inline constexpr std::string_view felt_effort_target = "quillmost_client::felt_effort";

bool is_felt_effort(std::string_view word);

// One unsent answer; `sub` is empty when nobody was signed in.
struct PendingAnswer {
  std::string sub;
  std::string uid;
  std::string felt;
  friend bool operator==(const PendingAnswer&, const PendingAnswer&) = default;
};

constexpr auto json_record(json::Tag<PendingAnswer>) {
  return json::record<PendingAnswer>("PendingAnswer", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                     json::field("sub", &PendingAnswer::sub), json::field("uid", &PendingAnswer::uid),
                                     json::field("felt", &PendingAnswer::felt));
}

// A change of one training level, as the directory tells it.
struct LevelChangeWire {
  std::string focus;
  std::optional<double> from;
  double to = 0;
  std::string reason;
  friend bool operator==(const LevelChangeWire&, const LevelChangeWire&) = default;
};

constexpr auto json_record(json::Tag<LevelChangeWire>) {
  return json::record<LevelChangeWire>(
      "LevelChangeWire", {.array_form = false, .unknown = json::UnknownMembers::Skip},
      json::field("focus", &LevelChangeWire::focus), json::field("from", &LevelChangeWire::from, json::write_null),
      json::field("to", &LevelChangeWire::to), json::field("reason", &LevelChangeWire::reason));
}

// The directory's answer to a felt effort.
struct FeltAnswer {
  std::optional<LevelChangeWire> change;
  bool recomputed = false;
};

constexpr auto json_record(json::Tag<FeltAnswer>) {
  return json::record<FeltAnswer>("FeltAnswer", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                  json::field("change", &FeltAnswer::change),
                                  json::field("recomputed", &FeltAnswer::recomputed));
}

class PendingFelt {
 public:
  // Reads "felt-effort-pending.json" of the data directory once; never fails.
  static std::shared_ptr<PendingFelt> load(const std::filesystem::path& data_dir);

  // Replaces the word of the same account and ride in place, else appends.
  void keep_pending_felt(const std::string& sub, const std::string& uid, const std::string& felt);
  // Removes the ride's answers of this account and those kept signed out.
  void forget_pending_felt(std::string_view sub, std::string_view uid);
  std::vector<PendingAnswer> snapshot() const;

 private:
  explicit PendingFelt(std::filesystem::path path) : path_(std::move(path)) {}
  void write_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::vector<PendingAnswer> answers_;
};

// "rides/felt" with the ride's uid and the word (10 s).
using PostFelt = std::function<std::expected<FeltAnswer, online::DirectoryError>(std::string_view uid,
                                                                                 std::string_view felt)>;
PostFelt directory_post_felt(online::DirectoryIdentity& identity, std::string base);

// Whether the ride with this uid is in the store and uploaded; false also
// when the store cannot be read.
bool with_ride_store(store::SharedStore shared, std::string_view uid);

// The body of `answer_felt_effort`: {"status": "answered", change,
// recomputed} or {"status": "pending"}; `subject` is empty when nobody is
// signed in.
std::expected<nlohmann::ordered_json, PlanError> answer_felt_effort_body(store::SharedStore shared,
                                                                        std::int64_t ride_id, std::string_view felt,
                                                                        const PostFelt& post, PendingFelt& pending,
                                                                        const std::string& subject);

// Sends the account's kept answers of uploaded rides (and those kept signed
// out), in order, stopping at the first that cannot be delivered. Nothing
// without a signed-in account.
void flush_pending_felt(const std::optional<std::string>& subject, PendingFelt& pending, store::SharedStore shared,
                        const PostFelt& post);

// After each upload pass (the uploads' pass hook, on their thread), sends
// the felt efforts of the signed-in account whose rides may now be uploaded.
void send_felt_after_uploads(store::UploadContext& uploads, std::shared_ptr<identity::IdentityState> identity,
                             std::shared_ptr<PendingFelt> felt);

}  // namespace quillmost::plan
