#include "plan/plan_state.hpp"

#include "common/log.hpp"
#include "online/calls.hpp"
#include "plan/todays_ride.hpp"

#include <chrono>

namespace quillmost::plan {

namespace {

nlohmann::ordered_json plan_view(const PlanAnswer& answer, bool cached) {
  nlohmann::ordered_json view = nlohmann::ordered_json::object();
  view["status"] = "ready";
  view["plan"] = answer.plan;
  view["levels"] = json::to_ordered_json(answer.levels);
  view["cached"] = cached;
  return view;
}

}  // namespace

std::shared_ptr<PlanAnswers> load_plan_state(const std::filesystem::path& data_dir) {
  auto kept = std::make_shared<PlanAnswers>();
  kept->load(data_dir / "plan-state.json");
  return kept;
}

PlanCalls directory_plan_calls(online::DirectoryIdentity& identity, std::string base) {
  PlanCalls calls;
  calls.plan = [&identity, base]() {
    return online::call_directory_timed(identity, base, "plan", nlohmann::json::object(),
                                        std::chrono::milliseconds(10'000));
  };
  calls.levels = [&identity, base]() { return ask_levels(identity, base); };
  return calls;
}

nlohmann::ordered_json plan_state_answer(const std::optional<std::string>& account, PlanAnswers& kept,
                                         const PlanCalls& calls) {
  if (!account) return unavailable_view();
  auto plan = calls.plan();
  if (!plan) {
    static const log::Logger logger{std::string(training_progress_target)};
    logger.info("the plan could not be asked", {{"denied", plan.error().debug()}});
    const auto earlier = kept.find(*account);
    return earlier ? plan_view(*earlier, true) : unavailable_view();
  }
  PlanAnswer fresh{.plan = std::move(*plan), .levels = std::nullopt};
  if (auto levels = calls.levels()) {
    fresh.levels = std::move(*levels);
  } else if (const auto earlier = kept.find(*account)) {
    fresh.levels = earlier->levels;
  }
  kept.keep(*account, fresh);
  return plan_view(fresh, false);
}

}  // namespace quillmost::plan
