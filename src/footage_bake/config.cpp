#include "footage_bake/config.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/bytes.hpp"
#include "common/float_text.hpp"
#include "common/json_write.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {
namespace {

using json::Error;
using json::Node;
using json::RecordReader;
using json::UnknownMembers;

constexpr std::array<std::pair<std::string_view, ResourceClass>, 2> resource_names = {{
    {"cpu", ResourceClass::Cpu},
    {"gpu", ResourceClass::Gpu},
}};
constexpr std::array<std::string_view, 2> executor_kinds = {"local", "ssh"};
// Records of this document are objects only: nobody writes a configuration
// as arrays of values.
constexpr json::RecordOptions objects_only{.array_form = false};

}  // namespace

std::expected<ResourceClass, Error> json_read(json::Tag<ResourceClass>, const Node& node) {
  return json::read_enum<ResourceClass>(node, resource_names);
}

namespace {

// `cpus` is none or a processor count: 0 would mean "no processors".
std::expected<std::uint32_t, Error> read_cpus(const Node& node) {
  auto value = json::read<std::uint32_t>(node);
  if (value && *value == 0) return std::unexpected(json::invalid_value(node, "a nonzero u32"));
  return value;
}

}  // namespace

std::expected<ExpectedTime, Error> json_read(json::Tag<ExpectedTime>, const Node& node) {
  RecordReader r(node, "struct ExpectedTime", objects_only);
  ExpectedTime t;
  r.required("fixed_s", t.fixed_s);
  r.required("per_kept_s", t.per_kept_s);
  return r.finish(UnknownMembers::Refuse, std::move(t));
}

std::expected<StageTimes, Error> json_read(json::Tag<StageTimes>, const Node& node) {
  RecordReader r(node, "struct StageTimes", objects_only);
  StageTimes t = StageTimes::defaults();
  for (std::size_t i = 0; i < stage_count; ++i) r.defaulted(footage::stage_json_name(static_cast<BakeStage>(i)), t.stages[i], t.stages[i]);
  return r.finish(UnknownMembers::Refuse, std::move(t));
}

std::expected<ExecutorConfig, Error> json_read(json::Tag<ExecutorConfig>, const Node& node) {
  QUILLMOST_TRY(kind, json::read_tag(node, "type", executor_kinds, "internally tagged enum ExecutorConfig"));
  if (kind == 0) {
    RecordReader r(node, "struct variant ExecutorConfig::Local", {.array_form = false, .tag_key = "type"});
    LocalConfig c;
    r.required("name", c.name);
    r.required("takes", c.takes);
    r.defaulted("resource_class", c.resource_class, ResourceClass::Cpu);
    r.optional_with("cpus", c.cpus, read_cpus);
    return r.finish(UnknownMembers::Refuse, ExecutorConfig(std::move(c)));
  }
  RecordReader r(node, "struct SshConfig", {.array_form = false, .tag_key = "type"});
  SshConfig c;
  r.required("name", c.name);
  r.required("takes", c.takes);
  r.defaulted("resource_class", c.resource_class, ResourceClass::Cpu);
  r.required("host", c.host);
  r.defaulted("ssh_options", c.ssh_options, std::vector<std::string>{});
  r.required("reelsmith", c.reelsmith);
  r.optional("workdir", c.workdir);
  r.required("work", c.work);
  r.defaulted("args", c.args, std::vector<std::string>{});
  r.defaulted("silent_after_s", c.silent_after_s, 900.0);
  r.optional_with("cpus", c.cpus, read_cpus);
  r.defaulted("reconstruction_proxy", c.reconstruction_proxy, false);
  return r.finish(UnknownMembers::Refuse, ExecutorConfig(std::move(c)));
}

StageTimes StageTimes::defaults() {
  return StageTimes{{{
      {30, 0.01},
      {300, 4},
      {30, 0.2},
      {60, 3},
      {60, 10},
      {30, 1},
      {180, 0.5},
  }}};
}

const std::string& executor_name(const ExecutorConfig& executor) {
  return std::visit([](const auto& e) -> const std::string& { return e.name; }, executor);
}
const std::vector<BakeStage>& executor_takes(const ExecutorConfig& executor) {
  return std::visit([](const auto& e) -> const std::vector<BakeStage>& { return e.takes; }, executor);
}

namespace {

std::vector<ExecutorConfig> default_executors() {
  return {LocalConfig{.name = "this machine",
                      .takes = {BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers, BakeStage::Privacy,
                                BakeStage::Encode, BakeStage::Light}}};
}

std::expected<std::filesystem::path, Error> read_path(const Node& node) {
  QUILLMOST_TRY(text, json::read<std::string>(node));
  return std::filesystem::path(text);
}

}  // namespace

BakeConfig default_bake_config(std::filesystem::path out) {
  BakeConfig c;
  c.out = std::move(out);
  c.executors = default_executors();
  return c;
}

std::expected<BakeConfig, FootageBakeError> bake_config_from_json(const Node& document) {
  RecordReader r(document, "struct BakeConfig", objects_only);
  BakeConfig c;
  r.defaulted("reelsmith", c.reelsmith, std::vector<std::string>{"reelsmith"});
  r.optional_with("workdir", c.workdir, read_path);
  r.required_with("out", c.out, read_path);
  r.optional_with("settings", c.settings, read_path);
  r.defaulted("heavy_args", c.heavy_args, std::vector<std::string>{});
  r.defaulted("light_args", c.light_args, std::vector<std::string>{});
  r.defaulted("executors", c.executors, default_executors());
  r.defaulted("retries", c.retries, 1u);
  r.defaulted("publish_video", c.publish_video, std::vector<std::string>{"quillmost-publish-video"});
  r.defaulted("expected", c.expected, StageTimes::defaults());
  r.defaulted("review", c.review, true);
  if (auto done = r.finish(UnknownMembers::Refuse); !done) return bake_failure(done.error().message());
  return c;
}

namespace {

// "`name`", "`name` and `remotes`", "`name`, `remotes` and `seconds_per_section`".
std::optional<std::string> old_layout_refusal(const Node& document) {
  if (document.kind() != json::Kind::Object) return std::nullopt;
  std::vector<std::string_view> present;
  for (std::string_view key : {"name", "remotes", "seconds_per_section"}) {
    if (document.find(key) != nullptr) present.push_back(key);
  }
  if (present.empty()) return std::nullopt;
  std::string keys;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (i > 0) keys += i + 1 == present.size() ? " and " : ", ";
    keys += "`" + std::string(present[i]) + "`";
  }
  const bool one = present.size() == 1;
  return keys + (one ? " is" : " are") + " no longer read: another machine is an executor of type ssh now, so remove " +
         (one ? "it" : "them");
}

bool takes(const std::vector<BakeStage>& stages, BakeStage stage) {
  return std::find(stages.begin(), stages.end(), stage) != stages.end();
}

std::optional<std::string> executor_refusal(const std::vector<ExecutorConfig>& executors) {
  for (std::size_t i = 0; i < executors.size(); ++i) {
    const std::string& name = executor_name(executors[i]);
    for (std::size_t j = 0; j < i; ++j) {
      if (executor_name(executors[j]) == name) return "two executors are named " + name + ": the log names each by its name";
    }
    if (takes(executor_takes(executors[i]), BakeStage::Plan)) {
      return "executor " + name + " takes plan, which is the runner's own and not a work unit";
    }
    const auto* ssh = std::get_if<SshConfig>(&executors[i]);
    if (ssh == nullptr) continue;
    if (takes(ssh->takes, BakeStage::Light)) {
      return "executor " + name + " takes light, which runs where the routes folder is: only a local executor takes it";
    }
    if (ssh->reconstruction_proxy && !takes(ssh->takes, BakeStage::Reconstruct)) {
      return "executor " + name + " reads the reconstruction proxy but takes no reconstruct unit";
    }
    if (ssh->reelsmith.empty()) return "executor " + name + " names no reelsmith command";
    if (!(std::isfinite(ssh->silent_after_s) && ssh->silent_after_s > 0)) {
      return "executor " + name + "'s silent_after_s is " + json::plain_real(ssh->silent_after_s) +
             ": it must be a time, above zero";
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<BakeConfig, FootageBakeError> validate_bake_config(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return bake_failure(document.error().message());
  if (auto refusal = old_layout_refusal(*document)) return bake_failure(std::move(*refusal));
  auto config = bake_config_from_json(*document);
  if (!config) return config;
  if (auto refusal = executor_refusal(config->executors)) return bake_failure(std::move(*refusal));
  return config;
}

std::expected<BakeConfig, FootageBakeError> read_bake_config(const std::filesystem::path& path) {
  const std::string prefix = "the bake runner's configuration " + path.string() + ": ";
  auto text = read_file_text(path);
  if (!text) return bake_failure(prefix + text.error().message());
  auto config = validate_bake_config(*text);
  if (!config) return bake_failure(prefix + config.error().message());
  return config;
}

namespace {

using Doc = nlohmann::ordered_json;

struct PathTextError {};

std::string path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!bytes::validate_utf8(text)) throw PathTextError{};
  return text;
}

Doc stage_list(const std::vector<BakeStage>& stages) {
  Doc list = Doc::array();
  for (BakeStage s : stages) list.push_back(std::string(footage::stage_json_name(s)));
  return list;
}

Doc executor_document(const ExecutorConfig& executor) {
  Doc e;
  if (const auto* local = std::get_if<LocalConfig>(&executor)) {
    e["type"] = "local";
    e["name"] = local->name;
    e["takes"] = stage_list(local->takes);
    if (local->resource_class == ResourceClass::Gpu) e["resource_class"] = "gpu";
    if (local->cpus) e["cpus"] = *local->cpus;
    return e;
  }
  const auto& ssh = std::get<SshConfig>(executor);
  e["type"] = "ssh";
  e["name"] = ssh.name;
  e["takes"] = stage_list(ssh.takes);
  if (ssh.resource_class == ResourceClass::Gpu) e["resource_class"] = "gpu";
  e["host"] = ssh.host;
  if (!ssh.ssh_options.empty()) e["ssh_options"] = ssh.ssh_options;
  e["reelsmith"] = ssh.reelsmith;
  if (ssh.workdir) e["workdir"] = *ssh.workdir;
  e["work"] = ssh.work;
  if (!ssh.args.empty()) e["args"] = ssh.args;
  e["silent_after_s"] = ssh.silent_after_s;
  if (ssh.cpus) e["cpus"] = *ssh.cpus;
  if (ssh.reconstruction_proxy) e["reconstruction_proxy"] = true;
  return e;
}

}  // namespace

std::expected<std::string, FootageBakeError> bake_config_to_json(const BakeConfig& config) {
  try {
    Doc d;
    d["reelsmith"] = config.reelsmith;
    if (config.workdir) d["workdir"] = path_text(*config.workdir);
    d["out"] = path_text(config.out);
    if (config.settings) d["settings"] = path_text(*config.settings);
    d["heavy_args"] = config.heavy_args;
    d["light_args"] = config.light_args;
    d["executors"] = Doc::array();
    for (const auto& e : config.executors) d["executors"].push_back(executor_document(e));
    d["retries"] = config.retries;
    d["publish_video"] = config.publish_video;
    Doc expected;
    for (std::size_t i = 0; i < stage_count; ++i) {
      Doc t;
      t["fixed_s"] = config.expected.stages[i].fixed_s;
      t["per_kept_s"] = config.expected.stages[i].per_kept_s;
      expected[std::string(footage::stage_json_name(static_cast<BakeStage>(i)))] = std::move(t);
    }
    d["expected"] = std::move(expected);
    d["review"] = config.review;
    return json::write_pretty(d);
  } catch (const PathTextError&) {
    return bake_failure("path contains invalid UTF-8 characters");
  }
}

std::array<double, stage_count> expected_stage_times(const StageTimes& times, double kept_s) {
  std::array<double, stage_count> out{};
  for (std::size_t i = 0; i < stage_count; ++i) out[i] = times.stages[i].fixed_s + times.stages[i].per_kept_s * kept_s;
  return out;
}

std::expected<footage::BakeSettings, FootageBakeError> load_bake_settings(const BakeConfig& config) {
  if (!config.settings) return footage::quality_preset();
  const std::string path = config.settings->string();
  auto text = read_file_text(*config.settings);
  if (!text) return bake_failure("the bake settings " + path + ": " + text.error().message());
  auto settings = footage::read_bake_settings(*text);
  if (!settings) return bake_failure("the bake settings " + path + ": " + settings.error().message());
  return std::move(*settings);
}

}  // namespace quillmost::footage_bake
