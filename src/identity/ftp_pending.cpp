#include "identity/ftp_pending.hpp"

#include "identity/logging.hpp"
#include "online/calls.hpp"

#include <chrono>

namespace quillmost::identity {

std::expected<nlohmann::json, online::DirectoryError> ask_ftp_pending(IdentityState& state, std::string_view base) {
  auto reply = online::call_directory_timed(state, base, "ftp/pending", nlohmann::json::object(),
                                            std::chrono::seconds(10));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object()) return nullptr;
  const auto found = reply->find("update");
  if (found == reply->end()) return nullptr;
  return *found;
}

nlohmann::ordered_json ftp_pending_answer(IdentityState& state, std::string_view base) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  auto update = ask_ftp_pending(state, base);
  if (!update) {
    logger(LogTarget::FtpPending)
        .info("the pending FTP update could not be asked", {{"denied", update.error().debug()}});
    answer["status"] = "unavailable";
    return answer;
  }
  answer["status"] = "ready";
  answer["update"] = nlohmann::ordered_json(*update);
  return answer;
}

nlohmann::ordered_json ftp_pending(IdentityState& state, std::string_view base) {
  if (!signed_in_account(state)) return nlohmann::ordered_json{{"status", "unavailable"}};
  return ftp_pending_answer(state, base);
}

}  // namespace quillmost::identity
