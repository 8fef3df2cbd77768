/*
 * Collects usage reports, queues them and posts them from one detached thread while the rider
 * shares. The sender object and the thread hold the same State by shared pointer: callers put the
 * client and the reports in under its mutex, the thread takes one out, sends it unlocked and
 * stores the answered cache token for the next request. Order matters: a report queued before
 * begin_reporting has stored a client is dropped. One condition variable works in both directions,
 * waking the thread for work or stop and waking flush when a request is done.
 */
#include "app/footfall.hpp"

#include "shell/binder.hpp"

#include "app/host.hpp"
#include "app/logging.hpp"

#include "common/json_write.hpp"
#include "common/state_file.hpp"
#include "shell/dispatcher.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <thread>

namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

// Missing: on. Unreadable, not JSON, or no boolean "share": off, logged,
// and the file kept aside as every state file is (a link, a FIFO or a
// device moved aside unread).
bool read_sharing(const fs::path& path) {
  const auto& log = logger(LogTarget::Footfall);
  const auto keep_aside = [&] { json::set_aside_logged(log.target(), path); };
  auto text = json::read_state_text(path);
  if (!text) {
    if (text.error() == ENOENT) return true;
    log.warn("the footfall sharing choice is unreadable; sharing is off",
             {{"path", path.string()}, {"error", std::system_category().message(text.error())}});
    if (json::refused_state_file(text.error())) keep_aside();
    return false;
  }
  auto value = json::parse_value(*text);
  // The checks run left to right, so value is indexed only once it is known to be an object
  // holding the key: [true] stops at is_object, {"share":"no"} at is_boolean.
  const bool valid = value && value->is_object() && value->contains("share") && (*value)["share"].is_boolean();
  if (!valid) {
    log.warn("the footfall sharing choice is corrupt; sharing is off", {{"path", path.string()}});
    keep_aside();
    return false;
  }
  return (*value)["share"].get<bool>();
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

FootfallConfig footfall_config(const Environment& env, std::string version) {
  return FootfallConfig{
      .endpoint = env_setting(env, "QUILLMOST_FOOTFALL_ENDPOINT", "https://footfall.zembrane.com/api/send"),
      .website = env_setting(env, "QUILLMOST_FOOTFALL_WEBSITE", "6b0c8a55-3f1e-4d1e-9a43-2f5d7c1e8b90"),
      .hostname = env_setting(env, "QUILLMOST_FOOTFALL_HOSTNAME", "desktop.zembrane.com"),
      .version = std::move(version),
  };
}

// Reading through a map with string keys makes the reader refuse anything but an object, so a
// report whose data is "x" fails as an argument; the member values are kept as they came.
std::expected<nlohmann::json, json::Error> read_footfall_data(const json::Node& node) {
  auto data = json::read<std::map<std::string, nlohmann::json>>(node);
  if (!data) return std::unexpected(std::move(data.error()));
  return nlohmann::json(*data);
}

std::string footfall_event_body(const FootfallConfig& config, const FootfallClient& client,
                                const FootfallReport& report) {
  // nlohmann::json keeps object keys in byte order, as the API's examples have them.
  nlohmann::json payload = {
      {"website", config.website}, {"hostname", config.hostname}, {"url", report.url},
      {"title", report.title},     {"screen", client.screen},     {"language", client.language},
      {"tag", config.version},
  };
  if (report.name) payload["name"] = *report.name;
  if (report.data) payload["data"] = *report.data;
  return json::write_compact(nlohmann::json{{"type", "event"}, {"payload", std::move(payload)}});
}

// Shared by the sender and its thread. config, sharing_path and post are set before the thread
// starts and not changed afterwards, so they are read without the mutex; queue, client,
// cache_token and in_flight are accessed under it.
struct FootfallSender::State {
  std::optional<FootfallConfig> config;
  fs::path sharing_path;
  FootfallPost post;
  std::atomic<bool> sharing{true};
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<FootfallReport> queue;
  std::optional<FootfallClient> client;
  std::optional<std::string> cache_token;
  // Covers the gap between taking a report off the queue and storing its outcome; the queue alone
  // would look empty to flush while the last request is still running.
  bool in_flight = false;
  bool failure_logged = false;

  // One report: the new cache token, or why it failed.
  std::expected<std::string, AppError> send(const FootfallClient& c, const std::optional<std::string>& token,
                                            const FootfallReport& report) const {
    auto request = transport::HttpRequest::post_json(config->endpoint, footfall_event_body(*config, c, report),
                                                     request_timeout);
    request.headers.push_back({"User-Agent", c.user_agent});
    if (token) request.headers.push_back({"x-umami-cache", *token});
    auto answer = post(request);
    if (!answer) return std::unexpected(AppError(answer.error().message()));
    if (answer->status >= 400) {
      return std::unexpected(AppError(fmt::format("the analytics service answered {}", answer->status)));
    }
    auto value = json::parse_value(answer->body);
    if (!value) {
      return std::unexpected(AppError(fmt::format("an answer that is not JSON: {}", value.error().message())));
    }
    // A 200 answer without a string under "cache" counts as a failure too, so the loop keeps its
    // old token and treats it like a refused request.
    if (value->is_object()) {
      auto cache = value->find("cache");
      if (cache != value->end() && cache->is_string()) return cache->get<std::string>();
    }
    return std::unexpected(AppError(fmt::format("Umami answered {} with no cache token", json::write_compact(*value))));
  }

  void loop() {
    while (true) {
      FootfallClient c;
      std::optional<std::string> token;
      FootfallReport report;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop.load() || (client && !queue.empty()); });
        // Stop wins over a filled queue: reports still waiting are abandoned, so a caller that
        // wants them sent has to flush before letting the sender go.
        if (stop) return;
        report = std::move(queue.front());
        queue.pop_front();
        // Set in the same locked step as pop_front, so flush cannot see an empty queue with
        // nothing in flight while this report is on its way.
        in_flight = true;
        c = *client;
        token = cache_token;
      }
      auto sent = send(c, token, report);
      {
        std::lock_guard lock(mutex);
        in_flight = false;
        if (sent) {
          // A failure skips this line, so the next request repeats the last good token; the failed
          // report itself is not queued again.
          cache_token = std::move(*sent);
        } else if (!failure_logged) {
          failure_logged = true;
          logger(LogTarget::Footfall)
              .warn(fmt::format("footfall was not sent: {}; later failures are not logged", sent.error()));
        }
      }
      changed.notify_all();
    }
  }
};

std::expected<std::shared_ptr<FootfallSender>, AppError> FootfallSender::start(std::optional<FootfallConfig> config,
                                                                               fs::path sharing_path,
                                                                               FootfallPost post) {
  auto state = std::make_shared<State>();
  state->sharing = read_sharing(sharing_path);
  state->config = std::move(config);
  state->sharing_path = std::move(sharing_path);
  state->post = std::move(post);
  // Without a configuration no thread exists; queue_report drops every report in that case, so
  // nothing piles up.
  if (state->config) {
    try {
      // The thread holds its own share: it may outlive the sender by the
      // request it is making when the program ends.
      std::thread thread([state] {
        pthread_setname_np(pthread_self(), "footfall-sender");
        state->loop();
      });
      thread.detach();
    } catch (const std::system_error&) {
      return std::unexpected(AppError("starting the footfall sender thread"));
    }
  }
  return std::shared_ptr<FootfallSender>(new FootfallSender(std::move(state)));
}

FootfallSender::~FootfallSender() {
  // stop is set outside the mutex, so the empty lock below is needed: once it is held, the thread
  // is either still before its predicate check or already asleep. Without it the notification
  // could fall between check and sleep and be lost, leaving the thread waiting.
  state_->stop = true;
  { std::lock_guard lock(state_->mutex); }
  state_->changed.notify_all();
}

bool FootfallSender::sharing() const { return state_->sharing; }

std::expected<void, AppError> FootfallSender::set_sharing(bool on) {
  state_->sharing = on;
  if (!on) {
    std::lock_guard lock(state_->mutex);
    // Reports queued while sharing was on are discarded, not held for a later yes. A request
    // already in flight is not called back.
    state_->queue.clear();
  }
  state_->changed.notify_all();
  // Written whole through a temporary file, so a crash never leaves half a
  // choice that would read as "off".
  auto written = json::write_state_file(state_->sharing_path, json::write_compact(nlohmann::json{{"share", on}}));
  if (!written) return std::unexpected(AppError("could not keep the choice: " + written.error().message()));
  return {};
}

std::expected<void, AppError> FootfallSender::begin_reporting(FootfallClient client) {
  if (holds_line_break(client.user_agent)) return std::unexpected(AppError("a user agent may not hold a line break"));
  {
    std::lock_guard lock(state_->mutex);
    // Stored before the opening report is queued, because queue_report drops whatever comes while
    // no client is known. With sharing off the client stays stored and just the opening report is
    // lost, so turning sharing on later needs no second begin.
    state_->client = std::move(client);
  }
  nlohmann::json data = {{"platform", "linux"}, {"version", state_->config ? state_->config->version : ""}};
  queue_report(FootfallReport{.url = "/", .title = "Zembrane", .name = "app-opened", .data = std::move(data)});
  return {};
}

void FootfallSender::queue_report(FootfallReport report) {
  if (!state_->config || !state_->sharing) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->client) return;
    // At the limit the oldest report makes room: with 64 waiting, the 65th pushes out the first
    // and the size stays 64.
    if (state_->queue.size() >= queue_limit) state_->queue.pop_front();
    state_->queue.push_back(std::move(report));
  }
  state_->changed.notify_all();
}

void FootfallSender::flush(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(state_->mutex);
  // Returns on either outcome without saying which; after the limit, reports still waiting stay
  // queued.
  state_->changed.wait_until(lock, deadline, [&] { return state_->queue.empty() && !state_->in_flight; });
}

std::size_t FootfallSender::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

void register_footfall_commands(shell::Registry& registry) {
  using shell::Arg;
  using shell::Lane;
  auto commands = registry.module("app");
  const shell::State<FootfallSender> sender{"sender"};
  commands.add(
      "set_footfall_sharing", Lane::Inline, [](FootfallSender& s, const bool& on) { return s.set_sharing(on); },
      sender, Arg<bool>{"on"});
  commands.add("footfall_sharing", Lane::Inline, [](FootfallSender& s) { return s.sharing(); }, sender);
  commands.add(
      "report_footfall", Lane::Inline, [](FootfallSender& s, const FootfallReport& report) { s.queue_report(report); },
      sender, Arg<FootfallReport>{"report"});
  commands.add(
      "begin_footfall", Lane::Inline,
      [](FootfallSender& s, const FootfallClient& client,
         const shell::Call& call) -> std::expected<void, shell::CommandError> {
        // The call is passed in so that a refused client is answered as an invalid "client"
        // argument.
        if (auto begun = s.begin_reporting(client); !begun) {
          return std::unexpected(call.invalid("client", begun.error().message()));
        }
        return {};
      },
      sender, Arg<FootfallClient>{"client"}, shell::Whole{});
}

}  // namespace quillmost::app
