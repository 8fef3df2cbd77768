/*
 * Reads, checks and writes the bake runner's configuration, and derives the expected stage times
 * and the bake settings from it. read_bake_config loads the file and passes its text to
 * validate_bake_config, which parses it, refuses keys of the old layout, maps the rest to a
 * BakeConfig and then checks the executors. bake_config_from_json does the mapping alone, so a
 * caller that uses it directly must not count on the executor rules. Each json_read and json_write
 * pair shares its key names, so that a written file can be read again.
 */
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
#include "common/path_check.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {
namespace {

using json::Error;
using json::Node;
using json::RecordReader;
using json::UnknownMembers;

// The order is that of the alternatives in ExecutorConfig: writing picks the word by the variant's
// index, and reading takes position 0 for the local kind.
constexpr std::array<std::string_view, 2> executor_kinds = {"local", "ssh"};

}  // namespace

namespace detail {

std::expected<std::uint32_t, Error> read_cpus(const Node& node) {
  auto value = json::read<std::uint32_t>(node);
  // Zero is looked for only after a successful read, so a value of the wrong type keeps the
  // reader's own error.
  if (value && *value == 0) return std::unexpected(json::invalid_value(node, "a nonzero u32"));
  return value;
}

std::expected<std::filesystem::path, Error> read_path(const Node& node) {
  QUILLMOST_TRY(text, json::read<std::string>(node));
  // The runner's file is the rider's to edit, and it may name folders of
  // another machine's form ("D:\\..."): only what no system call reads as
  // written is refused here.
  auto checked = checked_path(text, PathForm::AnyForm);
  if (!checked) return std::unexpected(json::invalid_value(node, "a path: " + checked.error().message()));
  return std::move(*checked);
}

// bake_config_to_json refuses a path that is not UTF-8 before writing.
void write_path(json::ValueWriter& w, const std::filesystem::path& path) { w.string(path.string()); }

// An absent path is written as an explicit null.
void write_optional_path(json::ValueWriter& w, const std::optional<std::filesystem::path>& path) {
  if (path) {
    write_path(w, *path);
  } else {
    w.null();
  }
}

}  // namespace detail

std::expected<StageTimes, Error> json_read(json::Tag<StageTimes>, const Node& node) {
  RecordReader r(node, "struct StageTimes", {.array_form = false});
  // Starting from the defaults lets a file name only the stages it changes. Unknown members are
  // refused at the end, so a misspelt stage name is an error and does not quietly leave the
  // default in force.
  StageTimes t = StageTimes::defaults();
  for (std::size_t i = 0; i < stage_count; ++i) r.defaulted(footage::stage_json_name(static_cast<BakeStage>(i)), t.stages[i], t.stages[i]);
  return r.finish(UnknownMembers::Refuse, std::move(t));
}

void json_write(json::ValueWriter& w, const StageTimes& times) {
  w.begin_object();
  for (std::size_t i = 0; i < stage_count; ++i) w.member(footage::stage_json_name(static_cast<BakeStage>(i)), times.stages[i]);
  w.end_object();
}

std::expected<ExecutorConfig, Error> json_read(json::Tag<ExecutorConfig>, const Node& node) {
  QUILLMOST_TRY(kind, json::read_tag(node, "type", executor_kinds, "internally tagged enum ExecutorConfig"));
  if (kind == 0) {
    // The reader is told about the tag key because unknown members are refused and "type" is not
    // one of the config's own fields.
    RecordReader r(node, "struct variant ExecutorConfig::Local", {.array_form = false, .tag_key = "type"});
    LocalConfig c;
    json::read_fields(r, c);
    return r.finish(UnknownMembers::Refuse, ExecutorConfig(std::move(c)));
  }
  RecordReader r(node, "struct SshConfig", {.array_form = false, .tag_key = "type"});
  SshConfig c;
  json::read_fields(r, c);
  return r.finish(UnknownMembers::Refuse, ExecutorConfig(std::move(c)));
}

void json_write(json::ValueWriter& w, const ExecutorConfig& executor) {
  w.begin_object();
  // The tag is written apart from the fields, which the visit below adds to the same object.
  w.member("type", executor_kinds[executor.index()]);
  std::visit([&](const auto& e) { json::write_fields(w, e); }, executor);
  w.end_object();
}

// The rows follow the order of BakeStage, because the stage's number is the index wherever these
// times are read, written or summed. Moving a row gives its times to another stage.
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

// The result refers into the executor and lasts only as long as it does. The lambda's return type
// has to be spelled out, since a deduced one would return a copy and leave the reference dangling.
const std::string& executor_name(const ExecutorConfig& executor) {
  return std::visit([](const auto& e) -> const std::string& { return e.name; }, executor);
}
const std::vector<BakeStage>& executor_takes(const ExecutorConfig& executor) {
  return std::visit([](const auto& e) -> const std::vector<BakeStage>& { return e.takes; }, executor);
}

std::vector<ExecutorConfig> default_executors() {
  // Plan is left out on purpose: executor_refusal turns down an executor that takes it.
  return {LocalConfig{.name = "this machine",
                      .takes = {BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers, BakeStage::Privacy,
                                BakeStage::Encode, BakeStage::Light}}};
}

BakeConfig default_bake_config(std::filesystem::path out) {
  BakeConfig c;
  c.out = std::move(out);
  c.executors = default_executors();
  return c;
}

std::expected<BakeConfig, FootageBakeError> bake_config_from_json(const Node& document) {
  auto config = json::read<BakeConfig>(document);
  if (!config) return bake_failure(config.error().message());
  return std::move(*config);
}

namespace {

// "`name`", "`name` and `remotes`", "`name`, `remotes` and `seconds_per_section`".
std::optional<std::string> old_layout_refusal(const Node& document) {
  // Something other than an object has no keys to look for, so its refusal is left to the typed
  // read that follows.
  if (document.kind() != json::Kind::Object) return std::nullopt;
  std::vector<std::string_view> present;
  // The message names the keys in this order, whatever their order in the file.
  for (std::string_view key : {"name", "remotes", "seconds_per_section"}) {
    if (document.find(key) != nullptr) present.push_back(key);
  }
  if (present.empty()) return std::nullopt;
  std::string keys;
  for (std::size_t i = 0; i < present.size(); ++i) {
    // The last key is joined with "and", the ones between with a comma: of three keys the second
    // gets ", " and the third " and ", while of two the second gets " and ".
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

// Returns the first broken rule, going through the executors in their order, or nothing when they
// all pass. The name is compared with earlier executors before anything else, because the other
// messages point to an executor by its name alone.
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
    // The rules from here on concern ssh executors only.
    if (ssh == nullptr) continue;
    if (takes(ssh->takes, BakeStage::Light)) {
      return "executor " + name + " takes light, which runs where the routes folder is: only a local executor takes it";
    }
    if (ssh->reconstruction_proxy && !takes(ssh->takes, BakeStage::Reconstruct)) {
      return "executor " + name + " reads the reconstruction proxy but takes no reconstruct unit";
    }
    if (ssh->reelsmith.empty()) return "executor " + name + " names no reelsmith command";
    // The test asks for a good value and negates it, so zero, negative numbers, infinity and NaN
    // are all refused.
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
  // Runs on the raw document, ahead of the typed read, so that someone with an old file is told
  // what to change before any other complaint about its members.
  if (auto refusal = old_layout_refusal(*document)) return bake_failure(std::move(*refusal));
  auto config = bake_config_from_json(*document);
  if (!config) return config;
  // Needs the typed executors, so it can only follow a successful read.
  if (auto refusal = executor_refusal(config->executors)) return bake_failure(std::move(*refusal));
  return config;
}

std::expected<BakeConfig, FootageBakeError> read_bake_config(const std::filesystem::path& path) {
  // Shared by both failures below, so an unreadable file and a refused one are each reported with
  // the path.
  const std::string prefix = "the bake runner's configuration " + path.string() + ": ";
  auto text = read_file_text(path);
  if (!text) return bake_failure(prefix + text.error().message());
  auto config = validate_bake_config(*text);
  if (!config) return bake_failure(prefix + config.error().message());
  return config;
}

std::expected<std::string, FootageBakeError> bake_config_to_json(const BakeConfig& config) {
  // An unset optional becomes a null pointer, which the loop skips. The check runs before any
  // writing, so a bad path yields an error and no partial text.
  for (const auto* path : {config.workdir ? &*config.workdir : nullptr, &config.out,
                           config.settings ? &*config.settings : nullptr}) {
    if (path != nullptr && !bytes::validate_utf8(path->string())) {
      return bake_failure("path contains invalid UTF-8 characters");
    }
  }
  return json::write_pretty(config);
}

// Each stage costs a fixed time plus a share for every kept second. With 300 s fixed and 4 s per
// kept second, 120 kept seconds give 300 + 4 * 120 = 780 s. With nothing kept, the fixed part
// remains.
std::array<double, stage_count> expected_stage_times(const StageTimes& times, double kept_s) {
  std::array<double, stage_count> out{};
  for (std::size_t i = 0; i < stage_count; ++i) out[i] = times.stages[i].fixed_s + times.stages[i].per_kept_s * kept_s;
  return out;
}

std::expected<footage::BakeSettings, FootageBakeError> load_bake_settings(const BakeConfig& config) {
  // Without a settings file the quality preset is used and nothing is read. A file that is named
  // but cannot be read is an error, not a reason to fall back to the preset.
  if (!config.settings) return footage::quality_preset();
  const std::string path = config.settings->string();
  auto text = read_file_text(*config.settings);
  if (!text) return bake_failure("the bake settings " + path + ": " + text.error().message());
  auto settings = footage::read_bake_settings(*text);
  if (!settings) return bake_failure("the bake settings " + path + ": " + settings.error().message());
  return std::move(*settings);
}

}  // namespace quillmost::footage_bake
