#pragma once
// The bake runner's configuration: which command runs the heavy tool, where
// the bake keeps its store, which machines (executors) take which stages,
// how often a failed unit runs again and how long each stage is expected to
// take. One JSON document, read from `--config` by the footage-bake command
// and kept by the application as bake-runner.json.
//
//   auto config = read_bake_config("bake.json");      // or "the bake runner's configuration bake.json: ..."
//   std::string text = bake_config_to_json(*config);   // the written form, defaults left out
//
// Reading refuses unknown members, a member given twice and the keys of the
// older layout (`name`, `remotes`, `seconds_per_section`), then checks the
// executors against each other. Nothing is repaired after a refusal.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_record.hpp"
#include "footage/bake/bake_state.hpp"
#include "footage_bake/errors.hpp"

namespace quillmost::footage_bake {

// The seven stages of a bake are the footage library's (names in documents
// and log lines: stage_json_name; in a status's debug form: stage_display_name).
using footage::BakeStage;
inline constexpr std::size_t stage_count = footage::bake_stage_count;

enum class ResourceClass : std::uint8_t { Cpu, Gpu };
constexpr auto json_enum(json::Tag<ResourceClass>) {
  return json::enumeration<ResourceClass>("ResourceClass", {{"cpu", ResourceClass::Cpu}, {"gpu", ResourceClass::Gpu}});
}

// Records of this document are objects only (nobody writes a configuration
// as arrays of values) and refuse unknown members.
inline constexpr json::RecordRules config_rules{.array_form = false};

struct ExpectedTime {
  double fixed_s = 0;
  double per_kept_s = 0;
  friend bool operator==(const ExpectedTime&, const ExpectedTime&) = default;
};
constexpr auto json_record(json::Tag<ExpectedTime>) {
  return json::record<ExpectedTime>("ExpectedTime", config_rules,  //
                                    json::field("fixed_s", &ExpectedTime::fixed_s),
                                    json::field("per_kept_s", &ExpectedTime::per_kept_s));
}

// One expected time per stage, in stage order.
struct StageTimes {
  std::array<ExpectedTime, stage_count> stages{};
  static StageTimes defaults();
  const ExpectedTime& of(BakeStage stage) const { return stages[static_cast<std::size_t>(stage)]; }
  friend bool operator==(const StageTimes&, const StageTimes&) = default;
};
// Written by hand: one member per stage name over an array, every stage
// written, an absent stage keeping its default.
std::expected<StageTimes, json::Error> json_read(json::Tag<StageTimes>, const json::Node& node);
void json_write(json::ValueWriter& w, const StageTimes& times);

namespace detail {
// `cpus` is none or a processor count: 0 would mean "no processors".
std::expected<std::uint32_t, json::Error> read_cpus(const json::Node& node);
std::expected<std::filesystem::path, json::Error> read_path(const json::Node& node);
void write_path(json::ValueWriter& w, const std::filesystem::path& path);
void write_optional_path(json::ValueWriter& w, const std::optional<std::filesystem::path>& path);
}  // namespace detail

struct LocalConfig {
  std::string name;
  std::vector<BakeStage> takes;
  ResourceClass resource_class = ResourceClass::Cpu;
  // None leaves REELSMITH_CPUS unset; a value is never 0.
  std::optional<std::uint32_t> cpus;
  friend bool operator==(const LocalConfig&, const LocalConfig&) = default;
};
constexpr auto json_record(json::Tag<LocalConfig>) {
  using L = LocalConfig;
  return json::record<L>("LocalConfig", config_rules,  //
                         json::field("name", &L::name),
                         json::field("takes", &L::takes),
                         json::field("resource_class", &L::resource_class, json::defaulted | json::omit_default),
                         json::field("cpus", &L::cpus, json::omit_none).reading(detail::read_cpus));
}

struct SshConfig {
  std::string name;
  std::vector<BakeStage> takes;
  ResourceClass resource_class = ResourceClass::Cpu;
  std::string host;
  std::vector<std::string> ssh_options;
  std::vector<std::string> reelsmith;
  std::optional<std::string> workdir;
  std::string work;
  std::vector<std::string> args;
  double silent_after_s = 900;
  std::optional<std::uint32_t> cpus;
  bool reconstruction_proxy = false;
  friend bool operator==(const SshConfig&, const SshConfig&) = default;
};
constexpr auto json_record(json::Tag<SshConfig>) {
  using S = SshConfig;
  return json::record<S>("SshConfig", config_rules,  //
                         json::field("name", &S::name),
                         json::field("takes", &S::takes),
                         json::field("resource_class", &S::resource_class, json::defaulted | json::omit_default),
                         json::field("host", &S::host),
                         json::field("ssh_options", &S::ssh_options, json::defaulted | json::omit_empty),
                         json::field("reelsmith", &S::reelsmith),
                         json::field("workdir", &S::workdir, json::omit_none),
                         json::field("work", &S::work),
                         json::field("args", &S::args, json::defaulted | json::omit_empty),
                         json::field("silent_after_s", &S::silent_after_s, json::defaulted),
                         json::field("cpus", &S::cpus, json::omit_none).reading(detail::read_cpus),
                         json::field("reconstruction_proxy", &S::reconstruction_proxy,
                                     json::defaulted | json::omit_default));
}

// An executor is an object tagged by its "type" ("local" or "ssh") first;
// the declarations give the members after the tag.
using ExecutorConfig = std::variant<LocalConfig, SshConfig>;
std::expected<ExecutorConfig, json::Error> json_read(json::Tag<ExecutorConfig>, const json::Node& node);
void json_write(json::ValueWriter& w, const ExecutorConfig& executor);
const std::string& executor_name(const ExecutorConfig& executor);
const std::vector<BakeStage>& executor_takes(const ExecutorConfig& executor);

// One local executor, "this machine", that takes every stage but plan.
std::vector<ExecutorConfig> default_executors();

struct BakeConfig {
  std::vector<std::string> reelsmith{"reelsmith"};
  std::optional<std::filesystem::path> workdir;
  std::filesystem::path out;
  std::optional<std::filesystem::path> settings;
  std::vector<std::string> heavy_args;
  std::vector<std::string> light_args;
  std::vector<ExecutorConfig> executors = default_executors();
  std::uint32_t retries = 1;
  std::vector<std::string> publish_video{"quillmost-publish-video"};
  StageTimes expected = StageTimes::defaults();
  bool review = true;
  friend bool operator==(const BakeConfig&, const BakeConfig&) = default;
};
constexpr auto json_record(json::Tag<BakeConfig>) {
  using B = BakeConfig;
  return json::record<B>(
      "BakeConfig", config_rules,  //
      json::field("reelsmith", &B::reelsmith, json::defaulted),
      json::field("workdir", &B::workdir, json::omit_none)
          .reading(detail::read_path)
          .writing(detail::write_optional_path)
          .typed("string"),
      json::field("out", &B::out).reading(detail::read_path).writing(detail::write_path).typed("string"),
      json::field("settings", &B::settings, json::omit_none)
          .reading(detail::read_path)
          .writing(detail::write_optional_path)
          .typed("string"),
      json::field("heavy_args", &B::heavy_args, json::defaulted),
      json::field("light_args", &B::light_args, json::defaulted),
      json::field("executors", &B::executors, json::defaulted),
      json::field("retries", &B::retries, json::defaulted),
      json::field("publish_video", &B::publish_video, json::defaulted),
      json::field("expected", &B::expected, json::defaulted),
      json::field("review", &B::review, json::defaulted));
}

// The default configuration for the store folder `out`: the default
// executors.
BakeConfig default_bake_config(std::filesystem::path out);

// Reads and checks the file; every failure reads
// "the bake runner's configuration {path}: {error}".
std::expected<BakeConfig, FootageBakeError> read_bake_config(const std::filesystem::path& path);

// Parses and checks a configuration text; the first failure's message.
std::expected<BakeConfig, FootageBakeError> validate_bake_config(std::string_view text);

// The members of an already parsed document, without the executor checks.
std::expected<BakeConfig, FootageBakeError> bake_config_from_json(const json::Node& document);

// The written form: indented two spaces, members in declaration order,
// members holding their defaults left out where the format allows, no final
// line end. Fails only for a path that is not valid UTF-8.
std::expected<std::string, FootageBakeError> bake_config_to_json(const BakeConfig& config);

// The settings the configuration names, merged over the built-in quality
// preset (the preset alone when it names none); "the bake settings {path}:
// {error}" when the file cannot be read or is refused.
std::expected<footage::BakeSettings, FootageBakeError> load_bake_settings(const BakeConfig& config);

// Each stage's expected duration for `kept_s` seconds of kept footage.
std::array<double, stage_count> expected_stage_times(const StageTimes& times, double kept_s);

}  // namespace quillmost::footage_bake
