/*
 * Filters log records by level and target, renders their fields into a line of text, and sends
 * them to an spdlog logger on standard error and to each registered Capture. Everything shares one
 * State, which sets itself up from the environment on first use if init has not run. Emitting
 * checks the filter under a shared lock and writes under an exclusive one. Each Capture also has
 * its own mutex, taken after the state's lock when a record is pushed.
 */
#include "common/bytes.hpp"
#include "common/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <shared_mutex>

namespace quillmost::log {
namespace {

// The process-wide logging state. The spdlog logger does the writing (it is
// thread safe); the filter and the captures are ours, because spdlog's own
// levels know nothing of targets.
struct State {
  // Held shared to read the filter, and exclusively to set up or change the state and to write a
  // record.
  std::shared_mutex mutex;
  Filter filter = Filter::parse("info");
  std::shared_ptr<spdlog::logger> out;
  // Not owned. Each Capture adds itself on construction and removes itself on destruction, both
  // under the exclusive lock.
  std::vector<Capture*> captures;
  bool initialised = false;
};

// A function-local static is built on the first call, in a thread-safe way, so logging also works
// from the constructors of other static objects.
State& state() {
  static State s;
  return s;
}

// QUILLMOST_LOG_STYLE comes first, but values other than "never" and "always" fall through to the
// next checks. NO_COLOR counts even when empty, since only its presence is tested.
bool colour_from_environment() {
  if (const char* style = std::getenv("QUILLMOST_LOG_STYLE")) {
    std::string_view v(style);
    if (v == "never") return false;
    if (v == "always") return true;
  }
  if (std::getenv("NO_COLOR") != nullptr) return false;
  return ::isatty(STDERR_FILENO) == 1;
}

// The caller must hold the exclusive lock. Filter text is taken from the options, then
// QUILLMOST_LOG, then "info". Running this again replaces the filter and the logger but keeps the
// registered captures.
void init_locked(State& s, const Options& options) {
  std::string filter_text = "info";
  if (options.filter) {
    filter_text = *options.filter;
  } else if (const char* env = std::getenv("QUILLMOST_LOG")) {
    filter_text = env;
  }
  s.filter = Filter::parse(filter_text);
  bool colour = options.colour.value_or(colour_from_environment());
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  s.out = std::make_shared<spdlog::logger>("quillmost", std::move(sink));
  // spdlog's default level is info, which would drop debug and trace records that the filter had
  // let through.
  s.out->set_level(spdlog::level::trace);
  // The pattern's Z is a literal character, so it is true only because UTC is requested; spdlog
  // formats local time by default.
  s.out->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  s.initialised = true;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

bool needs_quotes(std::string_view v) {
  // An empty value is quoted so that it shows as key="" and not as a bare key=.
  if (v.empty()) return true;
  return std::any_of(v.begin(), v.end(), [](char c) { return c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t'; });
}

// The first check lets threads reject unwanted records side by side. The filter is checked again
// under the exclusive lock because, between the two locks, another thread may have set up the
// state or changed the filter.
void emit(const Logger& logger, Level level, std::string_view message, const Field* begin, const Field* end) {
  State& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (s.initialised && level < s.filter.level_for(logger.target())) return;
  }
  std::unique_lock lock(s.mutex);
  if (!s.initialised) init_locked(s, {});
  if (level < s.filter.level_for(logger.target())) return;
  std::vector<std::pair<std::string, std::string>> fields;
  fields.reserve(static_cast<size_t>(end - begin));
  for (const Field* f = begin; f != end; ++f) fields.emplace_back(std::string(f->key), f->value);
  std::string text = render(message, fields);
  // The text is an argument and not the format string, so braces in a message are printed as they
  // stand.
  s.out->log(to_spdlog(level), "{}: {}", logger.target(), text);
  // Still under the exclusive lock, so no capture can unregister during the loop and records
  // arrive in the order they were written. Captures get the unrendered message and fields.
  for (Capture* c : s.captures) {
    c->push(Record{level, logger.target(), std::string(message), fields});
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Off: return "off";
  }
  return "off";
}

std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = bytes::ascii_lower(text);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

// "warn,net=debug,db" gives a default of Warn, net at Debug and db at Trace. The last bare level
// wins, empty parts are ignored, and an entry with an unknown level after "=" is dropped without
// an error.
Filter Filter::parse(std::string_view text) {
  Filter f;
  size_t pos = 0;
  // After the last part pos becomes size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = text.substr(pos, comma - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(part)) {
          f.default_level_ = *level;
        } else {
          // A bare target turns everything on for it.
          f.targets_.emplace_back(std::string(part), Level::Trace);
        }
      } else if (auto level = parse_level(part.substr(eq + 1))) {
        f.targets_.emplace_back(std::string(part.substr(0, eq)), *level);
      }
    }
    pos = comma + 1;
  }
  return f;
}

// The longest matching prefix wins, and among equal ones the later entry. A prefix must end at the
// target's end or before "::", so net covers net::tcp but not network.
Level Filter::level_for(std::string_view target) const {
  Level level = default_level_;
  size_t best = 0;
  for (const auto& [prefix, l] : targets_) {
    bool matches = target.starts_with(prefix) &&
                   (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"));
    if (matches && prefix.size() >= best) {
      best = prefix.size();
      level = l;
    }
  }
  return level;
}

bool Logger::enabled(Level level) const {
  State& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (s.initialised) return level >= s.filter.level_for(target_);
  }
  std::unique_lock lock(s.mutex);
  // Tested again because another thread may have finished the set-up between the two locks.
  if (!s.initialised) init_locked(s, {});
  return level >= s.filter.level_for(target_);
}

void Logger::log(Level level, std::string_view message, std::initializer_list<Field> fields) const {
  emit(*this, level, message, fields.begin(), fields.end());
}

void Logger::log(Level level, std::string_view message, const std::vector<Field>& fields) const {
  emit(*this, level, message, fields.data(), fields.data() + fields.size());
}

void init(const Options& options) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  init_locked(s, options);
}

void set_filter(const Filter& filter) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // Without this, the first later use would run the set-up and replace the given filter with the
  // one from the environment.
  if (!s.initialised) init_locked(s, {});
  s.filter = filter;
}

// When a key occurs more than once, the first field is returned.
std::optional<std::string> Record::field(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return std::nullopt;
}

Capture::Capture() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.initialised) init_locked(s, {});
  s.captures.push_back(this);
}

Capture::~Capture() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  std::erase(s.captures, this);
}

// Returns a copy, so the caller can go through it while other threads keep logging.
std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// Targets are compared whole, unlike in the filter: net does not find records of net::tcp.
std::vector<Record> Capture::find(std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> out;
  for (const auto& r : records_) {
    if (r.target == target && r.message == message) out.push_back(r);
  }
  return out;
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// emit calls this with the state's exclusive lock held, so logging from here would make the thread
// wait for itself.
void Capture::push(Record record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

// The message "done" with n as 3 and path as "a b" gives done n=3 path="a b". Inside quotes, a
// quote or backslash gets a backslash and a line break becomes \n; the message itself is copied
// unchanged.
std::string render(std::string_view message, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out(message);
  for (const auto& [k, v] : fields) {
    out += ' ';
    out += k;
    out += '=';
    if (needs_quotes(v)) {
      out += '"';
      for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
          out += "\\n";
          continue;
        }
        out += c;
      }
      out += '"';
    } else {
      out += v;
    }
  }
  return out;
}

}  // namespace quillmost::log
