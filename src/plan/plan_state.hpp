#pragma once
// The rider's plan with the levels per training focus: asked of the
// directory, and the last answer kept per account in "plan-state.json" (at
// most 16 accounts), shown while the directory cannot be reached.

#include "online/errors.hpp"
#include "plan/kept_answers.hpp"
#include "plan/records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace quillmost::plan
