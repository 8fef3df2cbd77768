#pragma once
// Feedback and bug reports to the outside feedback service: the rider's text
// with a context (platform, system, version, screen, road, trainer and, for a
// bug, the end of frames.log), answered by one of three fixed outcomes.

#include "app/browser.hpp"
#include "app/footfall.hpp"

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmost::app {

enum class FeedbackKind { Feedback, Bug };

struct FeedbackSettings {
  std::string ingest_url;  // https://…/api/v1/ingest
  std::string service_name;
  std::string project_key;  // publishable
  std::string version;
};
// QUILLMOST_FEEDBACK_URL and QUILLMOST_FEEDBACK_KEY over the built-in values.
FeedbackSettings feedback_settings(const Environment& env, std::string version);

struct FeedbackScene {
  std::string screen;
  std::optional<std::string> road;
  std::optional<std::string> trainer;
};

inline constexpr std::size_t log_tail_bytes = 16384;
inline constexpr std::size_t context_limit = 16383;

// At most the last 16 KiB of the file, from a character boundary, invalid
// UTF-8 replaced; empty when it cannot be read.
std::string recent_log_tail(const std::filesystem::path& path);

// The longest end of `tail` whose JSON-escaped size fits `budget` bytes.
std::string fit_recent_log(std::string_view tail, std::size_t budget);

// "PRETTY_NAME of os-release; sysname release" (from uname), or "unknown".
std::string os_version(const std::filesystem::path& os_release = "/etc/os-release");

nlohmann::json feedback_context(const FeedbackScene& scene, const std::string& system, const std::string& version,
                                const std::optional<std::string>& recent_log);

struct FeedbackSent {};
struct FeedbackTooMany {};
struct FeedbackFailed {
  std::string error;
};
using FeedbackResult = std::variant<FeedbackSent, FeedbackTooMany, FeedbackFailed>;

FeedbackResult post_feedback(const FeedbackSettings& settings, const FootfallPost& post, FeedbackKind kind,
                             const std::string& text, const std::optional<std::string>& label,
                             const FeedbackScene& scene, const std::filesystem::path& log_path);

// {"state":"sent",…} or {"state":"refused","reason":…,…}; a failure's cause
// goes to standard error only.
nlohmann::ordered_json feedback_outcome(const FeedbackResult& result);
// Its interface type. send_feedback answers it as a sorted tree ("message"
// first on the wire).
struct FeedbackOutcomeForms {
  static constexpr std::string_view name = "FeedbackOutcome";
  static constexpr std::string_view typescript =
      "{ state: \"sent\"; message: string } | "
      "{ state: \"refused\"; reason: \"too_many\" | \"unavailable\"; message: string }";
};

// send_feedback, posting through `post`.
void register_feedback_commands(shell::Registry& registry, FeedbackSettings settings, FootfallPost post);

}  // namespace quillmost::app
