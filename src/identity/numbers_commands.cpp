/*
 * Carries the rider's numbers between this machine and the directory. Setting a number keeps the
 * change first and then flushes what is kept for the account; reconciling reads the directory's
 * numbers, lets decide_numbers weigh them against the machine's and the unsent ones, and sends the
 * changes it lists. A change the directory refuses is given up, while other failures end the
 * command and leave the change kept for a later try. PendingNumbers holds the kept changes and the
 * flag that admits one flush at a time.
 */
#include "identity/numbers_commands.hpp"

#include "common/errors.hpp"
#include "identity/logging.hpp"
#include "online/calls.hpp"

#include <chrono>
#include <limits>

namespace quillmost::identity {

namespace {

// Whole seconds by the state's own clock; a time before the epoch gives 0 instead of a negative
// number.
std::int64_t unix_now(IdentityState& state) {
  const auto since = state.now().time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// Goes through text to turn the ordered object into the plain one that the directory call takes.
// The last argument makes a failed parse return a discarded value instead of throwing, which the
// invariant then catches.
nlohmann::json request_of(const NumberChange& change) {
  const nlohmann::ordered_json ordered = to_json(change);
  auto parsed = nlohmann::json::parse(ordered.dump(), nullptr, false);
  QUILLMOST_INVARIANT(!parsed.is_discarded(), "a change serialises");
  return parsed;
}

}  // namespace

std::expected<RiderNumbers, online::DirectoryError> read_directory_numbers(online::DirectoryIdentity& state,
                                                                                     std::string_view base,
                                                                                     std::string_view path,
                                                                                     const nlohmann::json& request) {
  auto reply = online::call_directory(state, request, base, path);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Stays null when the reply is not an object, just as when the member is absent.
  nlohmann::json current = nullptr;
  if (reply->is_object()) {
    if (const auto found = reply->find("current"); found != reply->end()) current = *found;
  }
  auto numbers = json::read_value<RiderNumbers>(current);
  if (!numbers) {
    return std::unexpected(
        online::DirectoryError::unreachable("the directory's numbers were unreadable: " + numbers.error().message()));
  }
  return std::move(*numbers);
}

std::expected<void, online::DirectoryError> flush_numbers(IdentityState& state, PendingNumbers& pending,
                                                          std::string_view base, const std::string& account) {
  while (true) {
    // exchange tests and takes the flag in one step, so two threads cannot both start a flush.
    if (pending.sending().exchange(true)) {
      // The running flush sends this account's change; another account's
      // change waits for that account's next command.
      if (pending.flushing_account() != account) {
        logger(LogTarget::RiderNumbers).info("a flush for another account is running; this change is kept for later");
      }
      return {};
    }
    pending.set_flushing_account(account);
    // Reads the kept changes anew after each round, because another call may have added one while
    // this one was sending.
    for (Pending copy = pending.unsent_for(account); !copy.empty(); copy = pending.unsent_for(account)) {
      std::vector<NumberChange> changes;
      // Each number travels in its own request, threshold first: 250 W and 70 kg make two posts,
      // and one can be refused without the other.
      if (copy.ftp) changes.push_back(change_of(*copy.ftp));
      if (copy.rider_kg) changes.push_back(change_of(*copy.rider_kg));
      for (const auto& change : changes) {
        auto sent = read_directory_numbers(state, base, "numbers/set", request_of(change));
        if (sent) continue;
        if (sent.error().kind() != online::DirectoryError::Kind::Refused) {
          // The flag has to be released on this way out too, or later flushes would return without
          // sending. Nothing has been forgotten yet, so if the threshold went through and the
          // weight failed, both are sent again next time.
          pending.sending().store(false);
          return std::unexpected(std::move(sent.error()));
        }
        logger(LogTarget::RiderNumbers)
            .warn("the directory refused a rider number; dropping it", {{"denied", sent.error().debug()}});
      }
      pending.forget_sent(account, copy);
    }
    // The clearing comes before the check below: a caller that found the flag set has already
    // returned, and its change would otherwise wait for another command.
    pending.sending().store(false);
    // A number kept between the last copy and the clearing: start over.
    if (pending.unsent_for(account).empty()) return {};
  }
}

std::expected<void, IdentityError> set_rider_numbers(IdentityState& state, PendingNumbers& pending,
                                                             std::string_view base, const SetNumbersArgs& args) {
  // Checked before the account, so a bad source is reported even when nobody is signed in.
  const auto source = parse_number_source(args.source);
  if (!source) return std::unexpected(IdentityError("bad_source"));
  const auto account = signed_in_account(state);
  if (!account) return {};  // nobody signed in: neither kept nor sent
  // Kept before anything is sent, so a failed flush does not lose the change.
  pending.keep_unsent(*account, NumberChange{args.ftp_w, args.rider_kg, *source, args.set_at});
  if (auto flushed = flush_numbers(state, pending, base, *account); !flushed) {
    return std::unexpected(IdentityError(online::directory_error_reason(flushed.error())));
  }
  return {};
}

std::expected<nlohmann::ordered_json, IdentityError> reconcile_rider_numbers(IdentityState& state,
                                                                           PendingNumbers& pending,
                                                                           std::string_view base,
                                                                           const MachineNumbers& machine) {
  const auto account = signed_in_account(state);
  if (!account) return std::unexpected(IdentityError("not_signed_in"));
  const std::int64_t now = unix_now(state);
  auto directory = read_directory_numbers(state, base, "numbers", nlohmann::json::object());
  if (!directory) return std::unexpected(IdentityError(online::directory_error_reason(directory.error())));

  // Copied after the directory has answered, so changes kept during that request take part in the
  // decision.
  const Pending copy = pending.unsent_for(*account);
  auto decision = decide_numbers(*directory, machine, copy, now);
  for (const auto& change : decision.changes) {
    auto reply = read_directory_numbers(state, base, "numbers/set", request_of(change));
    if (!reply) {
      if (reply.error().kind() != online::DirectoryError::Kind::Refused) {
        // Leaves before forget_sent, so the kept changes stay, including those already sent in
        // this loop.
        return std::unexpected(IdentityError(online::directory_error_reason(reply.error())));
      }
      logger(LogTarget::RiderNumbers)
          .warn("the directory refused a rider number; skipping it", {{"denied", reply.error().debug()}});
      continue;
    }
    // The answer keeps its group when the directory took the sent set-time;
    // otherwise it shows the directory's group as it stands.
    if (change.ftp_w) {
      // If 90 was sent as the set-time and the reply says 100, the directory kept its own
      // threshold, and the answer takes all three of its members.
      if (reply->ftp_set_at != change.set_at) {
        decision.answer.ftp_w = reply->ftp_w;
        decision.answer.ftp_set_at = reply->ftp_set_at;
        decision.answer.ftp_source = reply->ftp_source;
      }
    } else if (reply->rider_kg_set_at != change.set_at) {
      decision.answer.rider_kg = reply->rider_kg;
      decision.answer.rider_kg_set_at = reply->rider_kg_set_at;
    }
  }
  // Forgets just the copy that was decided on, refused changes included.
  pending.forget_sent(*account, copy);
  return to_json(decision.answer);
}

}  // namespace quillmost::identity
