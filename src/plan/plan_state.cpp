/*
 * Answers two requests: the rider's plan with its levels, and the rider's reply to an offered FTP.
 * The directory calls are passed in as function objects, so the answering functions hold just the
 * order of steps and the fallback rules. A plan request asks the directory first and turns to the
 * kept answer when that fails. An FTP reply touches the kept rides only after the directory has
 * accepted it.
 */
#include "plan/plan_state.hpp"

#include "common/log.hpp"
#include "identity/numbers_commands.hpp"
#include "online/calls.hpp"
#include "plan/ride_answers.hpp"
#include "plan/todays_ride.hpp"

#include <chrono>

namespace quillmost::plan {

namespace {

// The answer to an FTP update and the rider's numbers after it.
struct FtpAnswerView {
  std::string answer;
  identity::RiderNumbers current;
};

constexpr auto json_record(json::Tag<FtpAnswerView>) {
  return json::record<FtpAnswerView>("FtpAnswerView", {}, json::field("answer", &FtpAnswerView::answer),
                                     json::field("current", &FtpAnswerView::current));
}

}  // namespace

std::shared_ptr<PlanAnswers> load_plan_state(const std::filesystem::path& data_dir) {
  auto kept = std::make_shared<PlanAnswers>();
  kept->load(data_dir / "plan-state.json");
  return kept;
}

// The returned calls hold the identity by reference and the base by copy, so the identity must
// outlive them; the same holds for directory_ftp_answer.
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
  // Returns before any call, because without an account there is no key to find or keep an answer
  // under.
  if (!account) return unavailable_view();
  auto plan = calls.plan();
  if (!plan) {
    static const log::Logger logger{std::string(training_progress_target)};
    logger.info("the plan could not be asked", {{"denied", plan.error().debug()}});
    const auto earlier = kept.find(*account);
    return earlier ? ready_view(*earlier, true) : unavailable_view();
  }
  PlanAnswer fresh{.plan = std::move(*plan), .levels = std::nullopt};
  // The levels can fail on their own. The plan still counts as fresh, and the earlier levels are
  // carried over so that the keep below does not replace them with none.
  if (auto levels = calls.levels()) {
    fresh.levels = std::move(*levels);
  } else if (const auto earlier = kept.find(*account)) {
    fresh.levels = earlier->levels;
  }
  kept.keep(*account, fresh);
  return ready_view(fresh, false);
}

SendFtpAnswer directory_ftp_answer(online::DirectoryIdentity& identity, std::string base) {
  return [&identity, base](std::int64_t id, std::string_view answer) {
    return identity::read_directory_numbers(identity, base, "ftp/answer",
                                            nlohmann::json{{"id", id}, {"answer", answer}});
  };
}

std::expected<nlohmann::ordered_json, PlanError> answer_ftp_update_for(const SendFtpAnswer& send, RideAnswers& kept,
                                                                      std::int64_t id, const std::string& answer) {
  if (answer != "used" && answer != "kept") {
    // Quoted, so that an empty or blank answer still shows in the sentence.
    return std::unexpected(PlanError("\"" + answer + "\" is not an answer to an FTP update"));
  }
  auto current = send(id, answer);
  if (!current) return std::unexpected(PlanError(online::directory_error_reason(current.error())));

  // The offer is cleared from every ride that carries it; answers the upload
  // worker keeps meanwhile are not looked at. Only an integer id matches: 7.0
  // is not the offer 7.
  const auto offers_this = [id](const std::optional<nlohmann::json>& offer) {
    if (!offer || !offer->is_object()) return false;
    const auto found = offer->find("id");
    if (found == offer->end()) return false;
    // The unsigned case comes first because is_number_integer is true for unsigned values too.
    // Comparing as unsigned keeps 18446744073709551615 from turning into -1, and the id >= 0 test
    // keeps an id of -1 from matching that number.
    if (found->is_number_unsigned()) return id >= 0 && found->get<std::uint64_t>() == static_cast<std::uint64_t>(id);
    return found->is_number_integer() && found->get<std::int64_t>() == id;
  };
  // The loop walks a copy, since edit takes the store's lock itself.
  for (const auto& entry : kept.entries()) {
    if (!offers_this(entry.answer.ftp_update)) continue;
    kept.edit(entry.key, [&](store::UploadAnswer& stored) {
      // Tested again under the lock, because a keep since the copy was made may have given this
      // ride a different offer.
      if (offers_this(stored.ftp_update)) stored.ftp_update = nlohmann::json(nullptr);
    });
  }

  return json::to_ordered_json(FtpAnswerView{.answer = answer, .current = std::move(*current)});
}

}  // namespace quillmost::plan
