/*
 * Asks the directory whether a threshold update waits for the rider and answers a view tagged by
 * "status". ftp_pending first checks for a stored account, then hands over to ftp_pending_answer,
 * which turns the result of ask_ftp_pending into a ready or unavailable view. Failures end here as
 * a log line and never reach the interface as errors.
 */
#include "identity/ftp_pending.hpp"

#include "common/json_tagged.hpp"
#include "identity/logging.hpp"
#include "online/calls.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <variant>

namespace quillmost::identity {

std::expected<nlohmann::json, online::DirectoryError> ask_ftp_pending(IdentityState& state, std::string_view base) {
  auto reply = online::call_directory_timed(state, base, "ftp/pending", nlohmann::json::object(),
                                            std::chrono::seconds(10));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A reply that is no object, or has no "update", counts as no update waiting, not as a failure:
  // the view is then ready with a null update.
  if (!reply->is_object()) return nullptr;
  const auto found = reply->find("update");
  if (found == reply->end()) return nullptr;
  return *found;
}

namespace {

// The directory's pending update (null when there is none), or no answer.
struct FtpPendingReady {
  nlohmann::json update;
};
struct FtpPendingUnavailable {};
using FtpPendingView = std::variant<FtpPendingReady, FtpPendingUnavailable>;
// Matched by position with the alternatives of FtpPendingView, so keep both in the same order.
inline constexpr std::array<std::string_view, 2> ftp_pending_statuses = {"ready", "unavailable"};

constexpr auto json_record(json::Tag<FtpPendingReady>) {
  return json::record<FtpPendingReady>("FtpPendingReady", {}, json::field("update", &FtpPendingReady::update));
}

nlohmann::ordered_json ftp_pending_view(const FtpPendingView& view) {
  return json::tagged_tree("status", ftp_pending_statuses, view);
}

}  // namespace

nlohmann::ordered_json ftp_pending_answer(IdentityState& state, std::string_view base) {
  auto update = ask_ftp_pending(state, base);
  if (!update) {
    logger(LogTarget::FtpPending)
        .info("the pending FTP update could not be asked", {{"denied", update.error().debug()}});
    return ftp_pending_view(FtpPendingUnavailable{});
  }
  return ftp_pending_view(FtpPendingReady{std::move(*update)});
}

nlohmann::ordered_json ftp_pending(IdentityState& state, std::string_view base) {
  // An unreadable session store counts as nobody signed in here, since signed_in_account answers
  // nullopt for both.
  if (!signed_in_account(state)) return nlohmann::ordered_json{{"status", "unavailable"}};
  return ftp_pending_answer(state, base);
}

}  // namespace quillmost::identity
