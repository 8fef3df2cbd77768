#pragma once
// The one door from the interface to the native side. The shell hands every
// call of the page to `invoke_handler`: the dispatcher finds the command by
// its exact name, runs it inline (a few small commands) or as a task on the
// runtime (all others, answers in any order), and answers the call exactly
// once. It knows no command's meaning: the table of commands is given to it.

#include "common/async/blocking.hpp"
#include "common/async/task.hpp"
#include "shell/asset_scope.hpp"
#include "shell/call.hpp"
#include "shell/events.hpp"
#include "shell/notices.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace quillmost::shell {

// The states that live as long as the process, registered at set-up and
// handed to commands by type.
class ManagedStates {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // The state, or the shell's error naming the command's parameter.
  template <class T>
  std::expected<std::shared_ptr<T>, CommandError> take(std::string_view parameter, std::string_view command) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return std::unexpected(not_managed(parameter, command));
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  static CommandError not_managed(std::string_view parameter, std::string_view command);

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// What a command may reach besides its arguments: the managed states, the
// events to the interface, the runtime's executor and the two lanes of
// blocking work: the quick pool (the runtime's, when given) and the slow lane,
// where waits of minutes never hold up a quick command.
class AppHandle {
 public:
  AppHandle(EventHub& events, async::Executor executor, async::BlockingPool* quick = nullptr)
      : events_(events), executor_(std::move(executor)), quick_(quick) {}

  ManagedStates& states() { return states_; }
  const ManagedStates& states() const { return states_; }
  async::Executor executor() const { return executor_; }
  // What features tell each other (see notices.hpp).
  Notices& notices() { return notices_; }
  // The local files the bridge serves to the page (asset_scope.hpp).
  AssetScope& assets() { return assets_; }

  // Made on first use when none was given.
  async::BlockingPool& quick_pool();
  async::BlockingPool& slow_pool();
  // Long waits the slow lane holds at once; a further one waits for a place.
  static constexpr std::size_t slow_lane_threads = 24;

  std::expected<void, ShellError> emit(std::string_view event, const nlohmann::json& payload) {
    return events_.emit(event, payload);
  }
  // A payload built in a given key order reaches the page in that order.
  template <class Ordered>
    requires std::same_as<Ordered, nlohmann::ordered_json>
  std::expected<void, ShellError> emit(std::string_view event, const Ordered& payload) {
    return events_.emit(event, payload);
  }
  std::expected<void, ShellError> emit_text(std::string_view event, std::string_view payload_json) {
    return events_.emit_text(event, payload_json);
  }

 private:
  EventHub& events_;
  async::Executor executor_;
  ManagedStates states_;
  Notices notices_;
  AssetScope assets_;
  std::mutex pools_mutex_;
  async::BlockingPool* quick_ = nullptr;
  std::unique_ptr<async::BlockingPool> own_quick_;
  std::unique_ptr<async::BlockingPool> slow_;
};

enum class Runs { InlineOnCaller, Runtime };

using InlineBody = std::function<Outcome(AppHandle&, const Call&)>;
using TaskBody = std::function<asio::awaitable<Outcome>(AppHandle&, Call)>;

struct Command {
  std::string name;
  Runs runs = Runs::Runtime;
  InlineBody inline_body;
  TaskBody task_body;
};

class CommandTable {
 public:
  void add(Command command);
  void add_inline(std::string name, InlineBody body);
  void add_task(std::string name, TaskBody body);
  // Replaces the body of a command already in the table (a feature taking
  // over its entries), keeping where it runs unless `runs` says otherwise.
  void replace(Command command);

  // Exact, case-sensitive, whole-name match.
  const Command* find(std::string_view name) const;
  std::vector<std::string_view> names() const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Answers a call exactly once: a channel dropped unanswered (a task that was
// aborted) answers the call with an error of its own.
class ReplyOnce {
 public:
  using Responder = std::function<void(Outcome)>;
  ReplyOnce(std::string command, Responder responder)
      : command_(std::move(command)), responder_(std::move(responder)) {}
  ~ReplyOnce();
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(Outcome outcome);

 private:
  std::string command_;
  Responder responder_;
  std::mutex mutex_;
  bool answered_ = false;
};

class Dispatcher {
 public:
  using Responder = ReplyOnce::Responder;

  Dispatcher(CommandTable table, AppHandle& app) : table_(std::move(table)), app_(app) {}

  // True when the name is known: the call is then answered, now (inline) or
  // later (runtime). False when it is not; the responder is not called.
  // Never waits for a runtime command.
  bool invoke_handler(Call call, Responder responder);

  // invoke_handler, answering an unknown name with "Command {name} not found".
  void invoke(Call call, Responder responder);

  const CommandTable& table() const { return table_; }

 private:
  CommandTable table_;
  AppHandle& app_;
};

}  // namespace quillmost::shell
