/*
 * Puts the identity commands into the command table and runs each in two stages. A Read takes the
 * arguments out of the call and returns a Work; the Work then runs on the blocking pool with the
 * identity state and, for the rider-number commands, the unsent numbers. `add` makes the table
 * entry, whose body starts run_command, and run_command takes the states, reads the arguments,
 * awaits the pool and passes on the JSON or the error.
 */
#include "app/identity_commands.hpp"

#include "app/errors.hpp"
#include "app/uploads.hpp"
#include "identity/commands.hpp"
#include "identity/ftp_pending.hpp"
#include "identity/identity_state.hpp"
#include "identity/numbers_commands.hpp"
#include "identity/pending_numbers.hpp"
#include "online/request.hpp"
#include "shell/dispatcher.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quillmost::app {

namespace {

using Answer = std::expected<nlohmann::json, AppError>;
using Work = std::function<Answer(identity::IdentityState&, identity::PendingNumbers*)>;
using Read = std::expected<Work, shell::CommandError>;

// Brings the differing result types of the identity functions to one Answer. An error keeps only
// its message, and a value must be convertible to JSON, so an expected<void> would not compile
// here.
template <class T, class E>
Answer answer_of(std::expected<T, E> outcome) {
  if (!outcome) return std::unexpected(AppError(outcome.error().message()));
  return nlohmann::json(std::move(*outcome));
}

// A command that takes the identity (and the unsent numbers when it says
// so), reads its arguments on the caller and runs on the pool. A coroutine
// of its own: its parameters live in its frame, whatever becomes of the
// table that started it.
asio::awaitable<shell::Outcome> run_command(async::BlockingPool& pool, std::string name, bool numbers,
                                            std::function<Read(shell::AppHandle&, const shell::Call&)> read,
                                            shell::AppHandle& app, shell::Call call) {
  // States are taken before the arguments are read, so a state that cannot be taken is reported
  // ahead of a bad argument.
  auto identity = app.states().take<identity::IdentityState>("identity", name);
  if (!identity) co_return std::unexpected(identity.error());
  // Stays null for commands added with `numbers` false; their work must not dereference the
  // pointer it is given.
  std::shared_ptr<identity::PendingNumbers> pending;
  if (numbers) {
    auto taken = app.states().take<identity::PendingNumbers>("pending", name);
    if (!taken) co_return std::unexpected(taken.error());
    pending = *taken;
  }
  // Runs before the move to the pool, so a refused argument never takes up a pool thread.
  auto work = read(app, call);
  if (!work) co_return std::unexpected(work.error());
  // Named, not a temporary of the co_await: g++ 12 may destroy a temporary
  // lambda of a co_await expression twice, dropping its states once too often.
  auto job = [work = std::move(*work), identity = *identity, pending] { return work(*identity, pending.get()); };
  // The coroutine is suspended here while the pool works. The job holds its own shares of the
  // states, so they live at least as long as it does.
  auto answer = co_await pool.run(std::move(job));
  if (!answer) co_return std::unexpected(shell::CommandError(answer.error().message()));
  co_return std::move(*answer);
}

// The name, flag and reader are copied into the entry and again into each coroutine, but the pool
// is held by reference: it must outlive the table and the commands started from it.
void add(shell::CommandTable& table, async::BlockingPool& pool, std::string name, bool numbers,
         std::function<Read(shell::AppHandle&, const shell::Call&)> read) {
  table.replace(shell::Command{.name = name,
                               .runs = shell::Runs::Runtime,
                               .inline_body = {},
                               .task_body = [&pool, name, numbers, read](shell::AppHandle& app, shell::Call call) {
                                 return run_command(pool, name, numbers, read, app, std::move(call));
                               }});
}

// For commands with no arguments: wraps the work as a read that succeeded.
Read plain(Work work) { return work; }

}  // namespace

void add_identity_commands(shell::CommandTable& table, async::BlockingPool& pool,
                           std::function<void()> raise_window) {
  namespace id = identity;
  // `raise_window` is copied into the reader and then into the work, because the sign-in runs on a
  // pool thread long after this function has returned.
  add(table, pool, "begin_sign_in", false, [raise_window](shell::AppHandle&, const shell::Call&) {
    return plain([raise_window](id::IdentityState& s, id::PendingNumbers*) {
      return answer_of(id::begin_sign_in(s, id::system_sign_in_host(raise_window)));
    });
  });
  // Shares the pool with begin_sign_in, which holds its thread while it waits for the browser, so
  // a cancel needs another free thread to get through.
  add(table, pool, "cancel_sign_in", false, [](shell::AppHandle&, const shell::Call&) {
    return plain([](id::IdentityState& s, id::PendingNumbers*) -> Answer { return id::cancel_sign_in(s); });
  });
  add(table, pool, "end_sign_in", false, [](shell::AppHandle&, const shell::Call&) {
    return plain([](id::IdentityState& s, id::PendingNumbers*) { return answer_of(id::end_sign_in(s)); });
  });
  add(table, pool, "identity_status", false, [](shell::AppHandle&, const shell::Call&) {
    return plain([](id::IdentityState& s, id::PendingNumbers*) { return answer_of(id::identity_status(s)); });
  });
  add(table, pool, "open_session", false, [](shell::AppHandle& app, const shell::Call&) {
    // The work and its callback refer to the app handle without owning it, so the handle must
    // outlive both. The callback is handed to open_session, which decides when the uploads and the
    // flush start.
    return plain([&app](id::IdentityState& s, id::PendingNumbers*) -> Answer {
      return nlohmann::json(id::open_session(s, online::directory_base_url(), [&app] {
        start_upload_thread(app);
        start_pending_deletes_flush(app);
      }));
    });
  });
  add(table, pool, "open_download", false, [](shell::AppHandle&, const shell::Call&) {
    return plain([](id::IdentityState& s, id::PendingNumbers*) {
      // Only the host's browser opener is wanted here, so the callback that would raise the window
      // is empty.
      return answer_of(id::open_download(s, id::system_sign_in_host([] {}).open_browser));
    });
  });
  add(table, pool, "ftp_pending", false, [](shell::AppHandle&, const shell::Call&) {
    return plain([](id::IdentityState& s, id::PendingNumbers*) -> Answer {
      return nlohmann::json(id::ftp_pending(s, online::directory_base_url()));
    });
  });
  // Arguments are read in a fixed order and the first failure is the one reported. The two
  // optional ones carry two layers: the outer result can refuse the call, while an absent value
  // passes on as empty.
  add(table, pool, "set_rider_numbers", true, [](shell::AppHandle&, const shell::Call& call) -> Read {
    auto ftp = call.optional<std::uint16_t>("ftp_w");
    if (!ftp) return std::unexpected(ftp.error());
    auto kg = call.optional<double>("rider_kg");
    if (!kg) return std::unexpected(kg.error());
    auto source = call.required<std::string>("source");
    if (!source) return std::unexpected(source.error());
    auto set_at = call.required<std::int64_t>("set_at");
    if (!set_at) return std::unexpected(set_at.error());
    id::SetNumbersArgs args{.ftp_w = *ftp, .rider_kg = *kg, .source = *source, .set_at = *set_at};
    // `pending` can be dereferenced because the command is added with `numbers` true, and
    // run_command stops earlier if that state cannot be taken. The arguments are held by value,
    // independent of the call.
    return Work([args](id::IdentityState& s, id::PendingNumbers* pending) {
      return answer_of(id::set_rider_numbers(s, *pending, online::directory_base_url(), args));
    });
  });
  // Also added with `numbers` true, for the same reason: its work dereferences `pending`.
  add(table, pool, "reconcile_rider_numbers", true, [](shell::AppHandle&, const shell::Call& call) -> Read {
    auto machine = call.required<id::MachineNumbers>("machine");
    if (!machine) return std::unexpected(machine.error());
    return Work([machine = *machine](id::IdentityState& s, id::PendingNumbers* pending) {
      return answer_of(id::reconcile_rider_numbers(s, *pending, online::directory_base_url(), machine));
    });
  });
}

}  // namespace quillmost::app
