#pragma once
// The rider's plan with the levels per training focus: asked of the
// directory, and the last answer kept per account in "plan-state.json" (at
// most 16 accounts), shown while the directory cannot be reached.

#include "identity/rider_numbers.hpp"
#include "online/errors.hpp"
#include "plan/errors.hpp"
#include "plan/kept_answers.hpp"
#include "plan/records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::online {
class DirectoryIdentity;
}

namespace quillmost::plan {

inline constexpr std::size_t plan_answers_cap = 16;

// The kept plan answers, by account (a type of its own, so that it is one
// managed state beside the kept ride answers).
class PlanAnswers : public KeptAnswers<PlanAnswer> {
 public:
  PlanAnswers() : KeptAnswers(plan_answers_cap) {}
};

// Reads "plan-state.json" of the data directory once; never fails.
std::shared_ptr<PlanAnswers> load_plan_state(const std::filesystem::path& data_dir);

struct PlanCalls {
  std::function<std::expected<nlohmann::json, online::DirectoryError>()> plan;
  std::function<std::expected<FocusLevels, online::DirectoryError>()> levels;
};

// "plan" and "levels" over the directory at `base` (10 s each).
PlanCalls directory_plan_calls(online::DirectoryIdentity& identity, std::string base);

// The body of `plan_state`: {"status": "ready", plan, levels, cached} or
// {"status": "unavailable"}; `account` is none when nobody is signed in.
nlohmann::ordered_json plan_state_answer(const std::optional<std::string>& account, PlanAnswers& kept,
                                         const PlanCalls& calls);

class RideAnswers;

// The rider's answer to the directory's offer of a new threshold power
// ("used" or "kept"), sent to "ftp/answer"; the directory answers the numbers
// it now holds.
using SendFtpAnswer =
    std::function<std::expected<identity::RiderNumbers, online::DirectoryError>(std::int64_t id, std::string_view)>;

SendFtpAnswer directory_ftp_answer(online::DirectoryIdentity& identity, std::string base);

// The body of `answer_ftp_update`: {answer, current}. Sends the answer, then
// clears the answered offer from every kept ride answer that carries it, so
// that it is not offered again. Fails with "<answer> is not an answer to an
// FTP update" (nothing sent) or the directory error's reason code.
std::expected<nlohmann::ordered_json, PlanError> answer_ftp_update_for(const SendFtpAnswer& send, RideAnswers& kept,
                                                                      std::int64_t id, const std::string& answer);

}  // namespace quillmost::plan
