#pragma once
// Usage reports ("footfall"): the rider's sharing choice kept in
// footfall-sharing.json, a queue of at most 64 reports, and the thread
// `footfall-sender` posting them one at a time to the analytics event API.
// The commands only take a lock for a moment; a report that fails to send is
// dropped, and the first failure of a run is logged.

#include "app/browser.hpp"
#include "app/errors.hpp"
#include "common/json_record.hpp"
#include "transport/http_client.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmost::shell {
class Registry;
}

namespace quillmost::app {

struct FootfallConfig {
  std::string endpoint;  // https://…/api/send
  std::string website;   // the site's UUID
  std::string hostname;  // the host name the site files the desktop program under
  std::string version;   // the program's version, sent as the tag
};

// The configuration of this build: QUILLMOST_FOOTFALL_ENDPOINT,
// QUILLMOST_FOOTFALL_WEBSITE and QUILLMOST_FOOTFALL_HOSTNAME over the built-in
// values.
FootfallConfig footfall_config(const Environment& env, std::string version);

struct FootfallClient {
  std::string user_agent;
  std::string screen;
  std::string language;
};
constexpr auto json_record(json::Tag<FootfallClient>) {
  return json::record<FootfallClient>("FootfallClient", {.unknown = json::UnknownMembers::Skip},
                                      json::field("userAgent", &FootfallClient::user_agent),
                                      json::field("screen", &FootfallClient::screen),
                                      json::field("language", &FootfallClient::language));
}

struct FootfallReport {
  std::string url;
  std::string title;
  std::optional<std::string> name;
  std::optional<nlohmann::json> data;  // an object
};
// The report's data: an object of any values.
std::expected<nlohmann::json, json::Error> read_footfall_data(const json::Node& node);
constexpr auto json_record(json::Tag<FootfallReport>) {
  return json::record<FootfallReport>("FootfallReport", {.unknown = json::UnknownMembers::Skip},
                                      json::field("url", &FootfallReport::url),
                                      json::field("title", &FootfallReport::title),
                                      json::field("name", &FootfallReport::name),
                                      json::field("data", &FootfallReport::data)
                                          .reading(read_footfall_data)
                                          .typed("Record<string, JsonValue> | null"));
}

// The request body: {"payload":{…},"type":"event"}, keys in byte order.
std::string footfall_event_body(const FootfallConfig& config, const FootfallClient& client,
                                const FootfallReport& report);

// What posts one request (the HTTP client; tests hold it).
using FootfallPost = std::function<std::expected<transport::HttpResponse, transport::HttpError>(
    const transport::HttpRequest&)>;

class FootfallSender {
 public:
  static constexpr std::size_t queue_limit = 64;
  static constexpr std::chrono::seconds request_timeout{10};

  // Reads the sharing file (missing: on; unreadable, not JSON, no boolean
  // "share": off) and, with a configuration, starts the sender thread.
  // Fails with "starting the footfall sender thread".
  static std::expected<std::shared_ptr<FootfallSender>, AppError> start(std::optional<FootfallConfig> config,
                                                                        std::filesystem::path sharing_path,
                                                                        FootfallPost post);
  // Tells the thread to stop; it ends after the request it may be making.
  ~FootfallSender();
  FootfallSender(const FootfallSender&) = delete;
  FootfallSender& operator=(const FootfallSender&) = delete;

  bool sharing() const;
  // "could not keep the choice: {error}" when the file cannot be written; the
  // choice holds for this run all the same.
  std::expected<void, AppError> set_sharing(bool on);
  // Refuses a user agent holding CR or LF (it becomes a request header).
  std::expected<void, AppError> begin_reporting(FootfallClient client);
  void queue_report(FootfallReport report);
  // Waits until nothing is queued or sending, or the limit has passed.
  void flush(std::chrono::milliseconds limit);

  std::size_t queued() const;

 private:
  struct State;
  explicit FootfallSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// set_footfall_sharing, footfall_sharing, report_footfall, begin_footfall.
void register_footfall_commands(shell::Registry& registry);

}  // namespace quillmost::app
