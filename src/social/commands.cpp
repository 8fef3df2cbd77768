/*
 * Exposes the social functions as named commands of the shell. A typical command asks for the
 * directory's base address, posts through the caller's identity and turns a ReasonError into a
 * CommandError; those that change what the feed shows also wake it on success. Starting the feed
 * hands it a FeedLink, through which it reaches the directory and sends views to the interface by
 * itself. Registration at the end ties names, states and arguments to the functions.
 */
#include "social/commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "identity/identity_state.hpp"
#include "online/calls.hpp"
#include "online/request.hpp"
#include "social/errors.hpp"
#include "social/feed.hpp"
#include "social/friends.hpp"
#include "social/leaderboard.hpp"

namespace quillmost::social {

namespace {

// Answer carries a value back to the interface, Done just success; both fail with the shell's
// error type.
template <class T>
using Answer = std::expected<T, shell::CommandError>;
using Done = std::expected<void, shell::CommandError>;

// Takes the outcome by value so that the result can be moved out instead of copied.
template <class T>
Answer<T> answer(std::expected<T, ReasonError> outcome) {
  if (!outcome) return std::unexpected(command_error(outcome.error()));
  return std::move(*outcome);
}

// The counterpart of answer for calls without a result: a void outcome has no value to move out.
Done done(std::expected<void, ReasonError> outcome) {
  if (!outcome) return std::unexpected(command_error(outcome.error()));
  return {};
}

// Wakes the feed when the directory took the change.
template <class T>
std::expected<T, ReasonError> waking(SocialFeed& feed, std::expected<T, ReasonError> outcome) {
  // A failure leaves the feed alone and travels on unchanged, so that answer or done can still
  // translate it.
  if (outcome) wake_social(feed);
  return outcome;
}

// The thread's way to the directory and the interface: the sign-in state
// looked up for each call, the event through the shell.
FeedLink directory_link(shell::AppHandle& app, std::string base) {
  FeedLink link;
  // The link outlives the command that builds it, so the base address is captured by copy. The app
  // handle is captured by reference and must live at least as long as the link.
  link.call = [&app, base](std::string_view path, const nlohmann::json& fields)
      -> std::expected<nlohmann::json, online::DirectoryError> {
    auto identity = app.states().take<identity::IdentityState>("identity", "social_start");
    // A missing sign-in state is treated as a broken start-up order, not as a directory error that
    // the feed could handle.
    QUILLMOST_INVARIANT(identity.has_value(), "the sign-in state is managed before the social feed starts");
    return online::call_directory(**identity, fields, base, path);
  };
  // The view is written out with the project's own JSON writer and parsed again, because the event
  // is sent as an nlohmann value. The result of sending is dropped on purpose.
  link.emit = [&app](const SocialView& view) {
    // The page may be gone; the kept view is the one that counts.
    (void)app.emit("social-changed", nlohmann::json::parse(json::write_compact(view)));
  };
  return link;
}

// Returns a plain view instead of an Answer, so whatever get_leaderboards yields,
// to_leaderboard_view must turn it into something the page can show.
LeaderboardView leaderboard_command(identity::IdentityState& identity, const LeaderboardQuery& query) {
  return to_leaderboard_view(get_leaderboards(identity, online::directory_base_url(), query));
}

// The feed parameter is left unnamed because the body takes the feed from the app's states again
// and hands that result to start_social.
Done social_start_command(shell::AppHandle& app, SocialFeed&, const std::string& name) {
  auto feed = app.states().take<SocialFeed>("feed", "social_start");
  // Unlike the sign-in state in directory_link, a feed that cannot be taken is reported to the
  // caller as an ordinary command error.
  if (!feed) return std::unexpected(std::move(feed.error()));
  // The base address is looked up once here and kept by the link, whereas the other commands look
  // it up on every call.
  start_social(*feed, name, directory_link(app, online::directory_base_url()));
  return {};
}

void social_stop_command(SocialFeed& feed) { stop_social(feed); }

// Null until the feed has a view.
std::optional<SocialView> social_snapshot_command(SocialFeed& feed) { return last_social_view(feed); }

Answer<Outcome> social_request_command(identity::IdentityState& identity, SocialFeed& feed, const RequestTarget& target) {
  // Read from the feed before posting, since the request sends it along with the target.
  const auto here = social_here(feed);
  return answer(waking(feed, post_friends_request(identity, online::directory_base_url(), target, here)));
}

// Accepting and declining share this path; either one wakes the feed once the directory has taken
// it.
Done social_respond_command(identity::IdentityState& identity, SocialFeed& feed, const std::string& public_id,
                            bool accept) {
  return done(waking(feed, post_friends_respond(identity, online::directory_base_url(), public_id, accept)));
}

Done social_remove_command(identity::IdentityState& identity, SocialFeed& feed, const std::string& public_id) {
  return done(waking(feed, post_friends_remove(identity, online::directory_base_url(), public_id)));
}

// Needs no feed: a search changes nothing there, so there is nothing to wake.
Answer<std::vector<SearchResult>> social_search_command(identity::IdentityState& identity, const std::string& prefix) {
  return answer(post_friends_search(identity, online::directory_base_url(), prefix));
}

// A new handle counts as a change for the feed too, so success wakes it before the profile is
// returned.
Answer<Profile> social_set_handle_command(identity::IdentityState& identity, SocialFeed& feed, const std::string& handle) {
  return answer(waking(feed, post_friends_handle(identity, online::directory_base_url(), handle)));
}

// Creating an invite leaves the feed asleep; redeeming one, below, wakes it.
Answer<Invite> social_invite_command(identity::IdentityState& identity) {
  return answer(post_friends_invite(identity, online::directory_base_url()));
}

Answer<Outcome> social_redeem_command(identity::IdentityState& identity, SocialFeed& feed, const std::string& code) {
  return answer(waking(feed, post_friends_redeem(identity, online::directory_base_url(), code)));
}

// Goes through post_profile and does not touch the feed, so saving a name wakes nothing.
Answer<online::RiderName> save_rider_name_command(identity::IdentityState& identity, const std::string& given_name,
                               const std::string& family_name, const std::string& country) {
  return answer(post_profile(identity, online::directory_base_url(), given_name, family_name, country));
}

}  // namespace

// The descriptors after each function follow the order of its parameters. The command and argument
// names are what the interface uses, so renaming one here means renaming it there as well.
void register_commands(shell::Registry& registry) {
  auto commands = registry.module("social");
  const shell::State<identity::IdentityState> identity{"state"};
  const shell::State<SocialFeed> feed{"feed"};
  // Each directory call blocks for up to 10 s: the blocking pool.
  commands.add("leaderboard", shell::Lane::Quick, &leaderboard_command, identity,
               shell::Arg<LeaderboardQuery>{"query"});
  // Host supplies the app handle that social_start_command needs for building the link.
  commands.add("social_start", shell::Lane::Quick, &social_start_command, shell::Host{}, feed,
               shell::Arg<std::string>{"name"});
  commands.add("social_stop", shell::Lane::Quick, &social_stop_command, feed);
  commands.add("social_snapshot", shell::Lane::Quick, &social_snapshot_command, feed);
  commands.add("social_request", shell::Lane::Quick, &social_request_command, identity, feed,
               shell::Arg<RequestTarget>{"target"});
  commands.add("social_respond", shell::Lane::Quick, &social_respond_command, identity, feed,
               shell::Arg<std::string>{"public_id"}, shell::Arg<bool>{"accept"});
  commands.add("social_remove", shell::Lane::Quick, &social_remove_command, identity, feed,
               shell::Arg<std::string>{"public_id"});
  commands.add("social_search", shell::Lane::Quick, &social_search_command, identity,
               shell::Arg<std::string>{"prefix"});
  commands.add("social_set_handle", shell::Lane::Quick, &social_set_handle_command, identity, feed,
               shell::Arg<std::string>{"handle"});
  commands.add("social_invite", shell::Lane::Quick, &social_invite_command, identity);
  commands.add("social_redeem", shell::Lane::Quick, &social_redeem_command, identity, feed,
               shell::Arg<std::string>{"code"});
  // All three arguments are strings, so the compiler would not notice a swapped order; it has to
  // follow the function's parameters by hand.
  commands.add("save_rider_name", shell::Lane::Quick, &save_rider_name_command, identity,
               shell::Arg<std::string>{"given_name"}, shell::Arg<std::string>{"family_name"},
               shell::Arg<std::string>{"country"});
  // The name must stay the same as the one directory_link emits under, or the declared event and
  // the sent one part ways.
  commands.event<SocialView>("social-changed");
}

}  // namespace quillmost::social
