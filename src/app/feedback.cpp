/*
 * Sends a rider's feedback or bug report as one JSON post and turns the reply into what the
 * interface shows. The command handler looks up the rider's alias; post_feedback then builds the
 * context, adds the end of the log for a bug, posts through the function it was given and sorts
 * the reply into sent, too many or failed. feedback_outcome words that result. The log is cut
 * twice, to log_tail_bytes when read and then to the room left under context_limit, both times
 * between UTF-8 characters.
 */
#include "app/feedback.hpp"

#include "app/host.hpp"
#include "common/bytes.hpp"
#include "common/json_write.hpp"
#include "identity/commands.hpp"
#include "shell/binder.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>
#include <fstream>
#include <iostream>
#include <iterator>

namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

// In UTF-8 these bytes never start a character, so a cut that lands on one has to move.
bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// A character's size once escaped in a JSON string.
std::size_t escaped_size(std::string_view character) {
  auto c = static_cast<unsigned char>(character.front());
  if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return 2;
  if (c < 0x20) return 6;
  return character.size();
}

std::string trim(std::string_view s) {
  auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::optional<std::string> os_release_name(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = line.substr(12);
    // Quotes are removed only as a matching pair; the size check keeps a lone quote from counting
    // as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    value = trim(bytes::utf8_lossy(value));
    // An empty value does not end the search, so a later line can still give the name.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

FeedbackSettings feedback_settings(const Environment& env, std::string version) {
  return FeedbackSettings{
      .ingest_url = env_setting(env, "QUILLMOST_FEEDBACK_URL", "https://feedback.zembrane.com/api/v1/ingest"),
      .service_name = "the feedback service",
      .project_key = env_setting(env, "QUILLMOST_FEEDBACK_KEY", "pk_live_w3nqze8ub1kc7yxh_m9rjg4tf2psd6ovh0lae5cwbq7nuz3ik"),
      .version = std::move(version),
  };
}

std::string recent_log_tail(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  auto length = in.tellg();
  if (length < 0) length = 0;
  auto start = static_cast<std::streamoff>(length) > static_cast<std::streamoff>(log_tail_bytes)
                   ? static_cast<std::streamoff>(length) - static_cast<std::streamoff>(log_tail_bytes)
                   : 0;
  in.seekg(start);
  if (!in) return {};
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  // The read can start inside a character. Its leftover bytes are dropped before utf8_lossy could
  // turn them into replacement characters.
  std::size_t skip = 0;
  while (skip < raw.size() && is_continuation(static_cast<unsigned char>(raw[skip]))) ++skip;
  std::string text = bytes::utf8_lossy(std::string_view(raw).substr(skip));
  // Replacing invalid bytes can lengthen the text, as U+FFFD takes three bytes, so it is cut again
  // from the front. Moving forward to the next character start keeps the result within
  // log_tail_bytes.
  if (text.size() > log_tail_bytes) {
    std::size_t from = text.size() - log_tail_bytes;
    while (from < text.size() && is_continuation(static_cast<unsigned char>(text[from]))) ++from;
    text.erase(0, from);
  }
  return text;
}

// Walks back from the end one whole character at a time while the escaped size fits, so the newest
// text is kept. With a budget of 3, "ab" and a newline give "b" and the newline: 2 for the
// newline, 1 for b, and a would make 4. A budget of 0 gives an empty string.
std::string fit_recent_log(std::string_view tail, std::size_t budget) {
  std::size_t used = 0;
  std::size_t begin = tail.size();
  while (begin > 0) {
    std::size_t start = begin - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(tail[start]))) --start;
    auto size = escaped_size(tail.substr(start, begin - start));
    if (used + size > budget) break;
    used += size;
    begin = start;
  }
  return std::string(tail.substr(begin));
}

std::string os_version(const fs::path& os_release) {
  std::string result;
  if (auto name = os_release_name(os_release)) result = *name;
  // The kernel's name and release follow the system name after "; ". Either part may be missing,
  // and "unknown" is the answer only when both are.
  if (utsname u{}; ::uname(&u) == 0) {
    auto kernel = trim(bytes::utf8_lossy(fmt::format("{} {}", u.sysname, u.release)));
    if (!kernel.empty()) result = result.empty() ? kernel : result + "; " + kernel;
  }
  return result.empty() ? std::string("unknown") : result;
}

nlohmann::json feedback_context(const FeedbackScene& scene, const std::string& system, const std::string& version,
                                const std::optional<std::string>& recent_log) {
  nlohmann::json context = {
      {"app_version", version},
      {"local_build", false},
      {"os_version", system},
      {"platform", "linux"},
      {"road", scene.road ? nlohmann::json(*scene.road) : nlohmann::json(nullptr)},
      {"screen", scene.screen},
      {"trainer", scene.trainer ? nlohmann::json(*scene.trainer) : nlohmann::json(nullptr)},
  };
  // Without a log the key is left out altogether, unlike road and trainer, which are then present
  // as null.
  if (recent_log) context["recent_log"] = *recent_log;
  return context;
}

FeedbackResult post_feedback(const FeedbackSettings& settings, const FootfallPost& post, FeedbackKind kind,
                             const std::string& text, const std::optional<std::string>& label,
                             const FeedbackScene& scene, const fs::path& log_path) {
  const std::string system = os_version();
  nlohmann::json context;
  if (kind == FeedbackKind::Bug) {
    // The context is first written with an empty log, so the key and its quotes are already
    // counted. If that comes to 300 bytes under context_limit, the log may take 300 bytes in
    // escaped form.
    auto bare = json::write_compact(feedback_context(scene, system, settings.version, std::string()));
    // The sizes are unsigned: without this check a context already over the limit would wrap round
    // to a huge budget.
    std::size_t budget = bare.size() >= context_limit ? 0 : context_limit - bare.size();
    context = feedback_context(scene, system, settings.version, fit_recent_log(recent_log_tail(log_path), budget));
  } else {
    context = feedback_context(scene, system, settings.version, std::nullopt);
  }
  nlohmann::json body = {{"context", std::move(context)},
                         {"project_key", settings.project_key},
                         {"tags", nlohmann::json::array({kind == FeedbackKind::Bug ? "bug" : "feedback"})},
                         {"text", text}};
  if (label) body["name"] = *label;
  auto request = transport::HttpRequest::post_json(settings.ingest_url, json::write_compact(body), std::chrono::seconds(10));
  request.headers.push_back({"User-Agent", "Zembrane/" + settings.version});
  auto answer = post(request);
  if (!answer) return FeedbackFailed{fmt::format("{} could not be reached: {}", settings.service_name, answer.error().message())};
  // This has to come before the check for 400 and above, which would report 429 as a plain
  // failure.
  if (answer->status == 429) return FeedbackTooMany{};
  if (answer->status >= 400) {
    return FeedbackFailed{fmt::format("{} answered {}: {}", settings.service_name, answer->status,
                                      bytes::utf8_lossy(answer->body))};
  }
  return FeedbackSent{};
}

nlohmann::ordered_json feedback_outcome(const FeedbackResult& result) {
  nlohmann::ordered_json o;
  if (std::holds_alternative<FeedbackSent>(result)) {
    o["state"] = "sent";
    o["message"] = "Thanks, it's on its way";
  } else if (std::holds_alternative<FeedbackTooMany>(result)) {
    o["state"] = "refused";
    o["reason"] = "too_many";
    o["message"] = "That's a lot of feedback today. Try again tomorrow.";
  } else {
    // The detail, which can include the service's own reply, goes to the error output only; the
    // rider gets a fixed sentence.
    std::cerr << "quillmost: feedback could not be sent: " << std::get<FeedbackFailed>(result).error << std::endl;
    o["state"] = "refused";
    o["reason"] = "unavailable";
    o["message"] = "Feedback can't be sent right now. Try again in a while.";
  }
  return o;
}

std::expected<FeedbackKind, json::Error> json_read(json::Tag<FeedbackKind>, const json::Node& node) {
  static constexpr std::array<std::pair<std::string_view, FeedbackKind>, 2> names = {
      {{"feedback", FeedbackKind::Feedback}, {"bug", FeedbackKind::Bug}}};
  return json::read_enum<FeedbackKind>(node, names);
}

// Its interface type, by hand until the enumeration is declared once.
[[maybe_unused]] static std::string_view json_typescript(json::Tag<FeedbackKind>) { return "FeedbackKind"; }

void register_feedback_commands(shell::Registry& registry, FeedbackSettings settings, FootfallPost post) {
  using shell::Arg;
  using shell::OptionalArg;
  // The handler reads the log and waits for the post, whose request allows ten seconds, so it
  // takes the slow lane. It holds its own copies of settings and post. The argument names at the
  // end stand in the order of the handler's parameters.
  registry.module("app").add(
      "send_feedback", shell::Lane::Slow,
      [settings, post](shell::AppHandle& app, const FeedbackKind& kind, const std::string& text,
                       const std::string& screen, const std::optional<std::string>& road,
                       const std::optional<std::string>& trainer) {
        // Without a stored session (or a store that cannot be read) the
        // feedback goes without a name.
        std::optional<std::string> label;
        if (auto identity = app.states().take<identity::IdentityState>("identity", "send_feedback")) {
          if (auto status = identity::identity_status(**identity)) label = status->alias;
        }
        auto result = post_feedback(settings, post, kind, text, label, FeedbackScene{screen, road, trainer},
                                    frames_log_path(process_environment));
        // Going through plain json, which sorts its keys, puts message before reason and state,
        // whatever order feedback_outcome set them in.
        return json::Shaped<FeedbackOutcomeForms>{nlohmann::ordered_json(nlohmann::json(feedback_outcome(result)))};
      },
      shell::Host{}, Arg<FeedbackKind>{"kind"}, Arg<std::string>{"text"}, Arg<std::string>{"screen"},
      OptionalArg<std::string>{"road"}, OptionalArg<std::string>{"trainer"});
}

}  // namespace quillmost::app
