/*
 * Keeps how hard a ride felt until the directory has it. An answer is first written to the pending
 * list, then sent if the ride is already uploaded, and forgotten once the directory accepts or
 * refuses it; any other failure leaves it in the list. After an upload pass the flush goes through
 * the same steps for what is still waiting. The list has its own mutex and the ride store another,
 * and neither is held while a request is under way.
 */
#include "plan/felt_effort.hpp"

#include "common/log.hpp"
#include "common/json_tagged.hpp"
#include "common/state_record.hpp"
#include "identity/identity_state.hpp"
#include "online/calls.hpp"
#include "online/request.hpp"
#include "store/ride_rows.hpp"
#include "store/upload_thread.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <variant>

namespace quillmost::plan {

namespace {

const log::Logger& logger() {
  static const log::Logger instance{std::string(felt_effort_target)};
  return instance;
}

// Loading and saving both describe the file through this function, so they agree on its path and
// messages. There is no separate text for another version because the corrupt one covers that
// case.
json::StateFile pending_file(const std::filesystem::path& path) {
  return json::StateFile{.path = path,
                         .target = felt_effort_target,
                         .texts = {.unreadable = "unsent felt efforts unreadable; none are pending",
                                   .corrupt = "unsent felt efforts corrupt or in another format; none are pending",
                                   .other_version = std::nullopt,
                                   .write_failed = "could not keep the unsent felt efforts"},
                         .record = "struct PendingFile"};
}

// The word reached the directory (its answer's members follow the status), or
// it is kept to be sent later.
struct FeltPending {};
using FeltView = std::variant<FeltAnswer, FeltPending>;
// In the order of FeltView's alternatives: FeltAnswer is "answered" and FeltPending is "pending".
// Swapping one list without the other would mislabel the answers.
inline constexpr std::array<std::string_view, 2> felt_statuses = {"answered", "pending"};

nlohmann::ordered_json felt_view(const FeltView& view) { return json::tagged_tree("status", felt_statuses, view); }

}  // namespace

bool is_felt_effort(std::string_view word) {
  static constexpr std::array<std::string_view, 5> words{"easy", "moderate", "hard", "very_hard", "all_out"};
  return std::ranges::find(words, word) != words.end();
}

// A file that can't be read or parsed gives an empty list, not an error, so the caller always gets
// a usable object.
std::shared_ptr<PendingFelt> PendingFelt::load(const std::filesystem::path& data_dir) {
  std::shared_ptr<PendingFelt> state(new PendingFelt(data_dir / "felt-effort-pending.json"));
  auto answers = json::load_state_file<std::vector<PendingAnswer>>(
      pending_file(state->path_), [](json::RecordReader& r) { return r.required<std::vector<PendingAnswer>>("answers"); });
  if (answers) state->answers_ = std::move(*answers);
  return state;
}

// The caller must hold mutex_. A failed write is not passed on: the answers stay in memory and the
// next change writes the whole list again.
void PendingFelt::write_locked() {
  const json::StateFile file = pending_file(path_);
  (void)json::save_state_member<"answers">(file, answers_);
}

void PendingFelt::keep_pending_felt(const std::string& sub, const std::string& uid, const std::string& felt) {
  std::lock_guard lock(mutex_);
  // One entry for each account and ride: "easy" followed by "hard" for the same ride leaves only
  // "hard", in its old place. The same ride under another account gets its own entry.
  auto found = std::ranges::find_if(answers_, [&](const PendingAnswer& a) { return a.sub == sub && a.uid == uid; });
  if (found != answers_.end()) {
    found->felt = felt;
  } else {
    answers_.push_back({sub, uid, felt});
  }
  write_locked();
}

void PendingFelt::forget_pending_felt(std::string_view sub, std::string_view uid) {
  std::lock_guard lock(mutex_);
  // Also drops an entry for the ride that was kept without an account, since the answer just
  // settled stands for it too.
  std::erase_if(answers_, [&](const PendingAnswer& a) { return a.uid == uid && (a.sub == sub || a.sub.empty()); });
  write_locked();
}

// A copy, so the flush can go through it while forget_pending_felt locks the same mutex and
// changes the list.
std::vector<PendingAnswer> PendingFelt::snapshot() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

// The returned function refers to the identity, which must outlive it, but holds its own copy of
// the base address.
PostFelt directory_post_felt(online::DirectoryIdentity& identity, std::string base) {
  return [&identity, base](std::string_view uid,
                           std::string_view felt) -> std::expected<FeltAnswer, online::DirectoryError> {
    const nlohmann::json request = {{"uid", uid}, {"felt", felt}};
    auto reply = online::call_directory_timed(identity, base, "rides/felt", request, std::chrono::milliseconds(10'000));
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = json::read_value<FeltAnswer>(*reply);
    if (!answer) {
      // Reported as unreachable and not as refused, so that a garbled reply leaves the answer
      // pending instead of dropping it.
      return std::unexpected(online::DirectoryError::unreachable("the directory's felt answer was unreadable: " +
                                                                 answer.error().message()));
    }
    return std::move(*answer);
  };
}

// True only for a ride that is in the store and has an upload time. A failed read and an unknown
// ride both give false, which callers treat as not yet, so the answer waits.
bool with_ride_store(store::SharedStore shared, std::string_view uid) {
  std::lock_guard lock(shared.lock);
  auto row = store::select_ride_by_uid(shared.store, uid);
  return row && *row && (*row)->uploaded_at_unix_s.has_value();
}

std::expected<nlohmann::ordered_json, PlanError> answer_felt_effort_body(store::SharedStore shared,
                                                                        std::int64_t ride_id, std::string_view felt,
                                                                        const PostFelt& post, PendingFelt& pending,
                                                                        const std::string& subject) {
  if (!is_felt_effort(felt)) return std::unexpected(PlanError(std::string(felt) + " is not a felt effort"));
  std::string uid;
  {
    // Held just for the lookup: with_ride_store takes the same lock further down, and the request
    // to the directory must not block the store.
    std::lock_guard lock(shared.lock);
    auto row = store::select_ride_by_id(shared.store, store::RideId{ride_id});
    if (!row) return std::unexpected(PlanError(row.error().message()));
    if (!*row) return std::unexpected(PlanError("no ride " + std::to_string(ride_id)));
    uid = (*row)->uid;
  }
  // Kept before any attempt to send it, so that nothing the rider said is lost.
  pending.keep_pending_felt(subject, uid, std::string(felt));
  if (!with_ride_store(shared, uid)) return felt_view(FeltPending{});
  auto answer = post(uid, felt);
  if (answer) {
    pending.forget_pending_felt(subject, uid);
    return felt_view(*answer);
  }
  if (answer.error().kind() != online::DirectoryError::Kind::Refused) {
    return felt_view(FeltPending{});
  }
  // A refusal won't change by sending the same word again, so the entry goes and the rider sees
  // the reason.
  pending.forget_pending_felt(subject, uid);
  return std::unexpected(PlanError(answer.error().reason()));
}

void flush_pending_felt(const std::optional<std::string>& subject, PendingFelt& pending, store::SharedStore shared,
                        const PostFelt& post) {
  if (!subject) return;
  for (const auto& entry : pending.snapshot()) {
    if (!(entry.sub == *subject || entry.sub.empty())) continue;
    if (!with_ride_store(shared, entry.uid)) continue;
    auto answer = post(entry.uid, entry.felt);
    // An outage would most likely stop the remaining entries too, so the pass ends here and they
    // all stay kept. A refusal concerns one entry only: it is dropped below and the loop goes on.
    if (!answer && answer.error().kind() != online::DirectoryError::Kind::Refused) {
      logger().info("felt efforts are kept for the next sign-in", {{"denied", answer.error().debug()}});
      return;
    }
    if (!answer) {
      logger().warn("the directory refused a felt effort; dropping it", {{"reason", answer.error().reason()}});
    }
    pending.forget_pending_felt(entry.sub, entry.uid);
  }
}

void send_felt_after_uploads(store::UploadContext& uploads, std::shared_ptr<identity::IdentityState> identity,
                             std::shared_ptr<PendingFelt> felt) {
  // The callback shares ownership of the identity and the pending list but only refers to uploads,
  // which has to be alive whenever it runs. The account is looked up at each pass, so signing in
  // later is enough for waiting answers to go out.
  uploads.on_pass_done([&uploads, identity = std::move(identity), felt = std::move(felt)] {
    flush_pending_felt(identity::signed_in_account(*identity), *felt, uploads.shared(),
                       directory_post_felt(*identity, online::directory_base_url()));
  });
}

}  // namespace quillmost::plan
