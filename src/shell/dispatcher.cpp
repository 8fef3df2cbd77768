/*
 * Routes a named call to its entry in the table and carries the outcome back to the caller.
 * Dispatcher looks the name up, wraps the responder in a logging step and gives it to a ReplyOnce,
 * which lives on the stack for an inline command and is held by the coroutine for a runtime one.
 * run_inline and run_task turn standard exceptions into refusals, so a body that throws one still
 * yields an outcome. The table is filled before it moves into the Dispatcher, which exposes it
 * only as const.
 */
#include "shell/dispatcher.hpp"

#include "shell/logging.hpp"

#include <fmt/format.h>

#include <exception>

namespace quillmost::shell {

namespace {

Outcome run_inline(const Command& command, AppHandle& app, const Call& call) {
  try {
    return command.inline_body(app, call);
  } catch (const std::exception& e) {
    logger(LogTarget::Dispatcher)
        .error("a command failed unexpectedly", {{"command", command.name}, {"error", e.what()}});
    return std::unexpected(CommandError(fmt::format("command {} failed: {}", command.name, e.what())));
  }
}

// The coroutine may run after invoke_handler has returned, so it takes its inputs by value; its
// copy of `body` also keeps a lambda's captures alive while that lambda's coroutine is suspended.
// `app` is a bare pointer, so the AppHandle must stay alive as long as the body uses it.
asio::awaitable<void> run_task(TaskBody body, AppHandle* app, Call call, std::shared_ptr<ReplyOnce> reply) {
  std::string name = call.name();
  std::optional<Outcome> outcome;
  try {
    outcome = co_await body(*app, std::move(call));
  } catch (const std::exception& e) {
    // A cancelled task leaves without answering here; when the last reference to `reply` goes,
    // ~ReplyOnce gives the answer.
    if (async::is_cancellation(std::current_exception())) throw;
    logger(LogTarget::Dispatcher).error("a command failed unexpectedly", {{"command", name}, {"error", e.what()}});
    outcome = std::unexpected(CommandError(fmt::format("command {} failed: {}", name, e.what())));
  }
  reply->answer(std::move(*outcome));
}

}  // namespace

CommandError ManagedStates::not_managed(std::string_view parameter, std::string_view command) {
  return CommandError(fmt::format("state not managed for field `{}` on command `{}`", parameter, command));
}

async::BlockingPool& AppHandle::quick_pool() {
  std::lock_guard lock(pools_mutex_);
  // A pool given at construction wins and is not owned here.
  if (quick_ != nullptr) return *quick_;
  if (!own_quick_) own_quick_ = std::make_unique<async::BlockingPool>();
  return *own_quick_;
}

async::BlockingPool& AppHandle::slow_pool() {
  std::lock_guard lock(pools_mutex_);
  if (!slow_) slow_ = std::make_unique<async::BlockingPool>(slow_lane_threads);
  return *slow_;
}

void CommandTable::add(Command command) {
  // emplace keeps an existing entry, so without this check a second command of the same name would
  // be dropped in silence.
  QUILLMOST_INVARIANT(!commands_.contains(command.name), "a command name stands in the table once");
  std::string name = command.name;
  commands_.emplace(std::move(name), std::move(command));
}

void CommandTable::add_inline(std::string name, InlineBody body) {
  add(Command{.name = std::move(name), .runs = Runs::InlineOnCaller, .inline_body = std::move(body), .task_body = {}});
}

void CommandTable::add_task(std::string name, TaskBody body) {
  add(Command{.name = std::move(name), .runs = Runs::Runtime, .inline_body = {}, .task_body = std::move(body)});
}

void CommandTable::replace(Command command) {
  auto it = commands_.find(command.name);
  QUILLMOST_INVARIANT(it != commands_.end(), "a replaced command is already in the table");
  it->second = std::move(command);
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// The views point into the map's keys, in sorted order, and hold only while the table does.
std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  out.reserve(commands_.size());
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

ReplyOnce::~ReplyOnce() {
  bool answered = false;
  {
    std::lock_guard lock(mutex_);
    answered = answered_;
  }
  // The lock is released by now, because answer() takes the same non-recursive mutex.
  if (!answered) {
    answer(std::unexpected(CommandError(fmt::format("the command {} ended without an answer", command_))));
  }
}

void ReplyOnce::answer(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
  }
  // Runs without the lock, so a slow responder blocks no other caller; a second answer has already
  // returned at the flag.
  responder_(std::move(outcome));
}

bool Dispatcher::invoke_handler(Call call, Responder responder) {
  const Command* command = table_.find(call.name());
  if (command == nullptr) return false;
  logger(LogTarget::Dispatcher).debug("command called", {{"command", command->name}});
  // Every refusal the page may show a rider is logged once, with its cause,
  // so that what the rider read can be found in the log.
  responder = [name = command->name, answer = std::move(responder)](Outcome outcome) {
    // Logging comes before the answer, so whoever has received a refusal can already find its
    // entry.
    if (!outcome) {
      logger(LogTarget::Dispatcher).info("a command was refused", {{"command", name}, {"error", outcome.error().message()}});
    }
    answer(std::move(outcome));
  };
  if (command->runs == Runs::InlineOnCaller) {
    ReplyOnce reply(command->name, std::move(responder));
    reply.answer(run_inline(*command, app_, call));
    return true;
  }
  auto reply = std::make_shared<ReplyOnce>(command->name, std::move(responder));
  async::spawn(app_.executor(), run_task(command->task_body, &app_, std::move(call), std::move(reply))).detach();
  return true;
}

void Dispatcher::invoke(Call call, Responder responder) {
  // The name and the responder are copied before both originals are moved away; the copies serve
  // the unknown name, where invoke_handler has not called the responder.
  std::string name = call.name();
  auto keep = responder;
  if (!invoke_handler(std::move(call), std::move(responder))) {
    keep(std::unexpected(CommandError(fmt::format("Command {} not found", name))));
  }
}

}  // namespace quillmost::shell
