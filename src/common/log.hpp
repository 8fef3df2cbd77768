#pragma once
// The structured logger. Every event has a level, a target (the module's path,
// such as "quillmost_client::todays_ride"), a plain message and named fields
// rendered key=value:
//
//   static const auto log = quillmost::log::Logger("quillmost_hardware::ble");
//   log.warn("failed to connect", {{"error", err.message()}, {"attempt", 3}});
//
// The filter comes from QUILLMOST_LOG (default "info"), in the usual
// "level" or "target=level,target2=level,default" form; the longest matching
// target prefix wins. Colour is off when QUILLMOST_LOG_STYLE=never or NO_COLOR
// is set, or when standard error is not a terminal.

#include <fmt/format.h>

#include <concepts>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view text);

// One named field. Its value is rendered once, when the field is built.
struct Field {
  std::string_view key;
  std::string value;

  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <class T>
    requires(std::integral<T> || std::floating_point<T>)
  Field(std::string_view k, T v) : key(k), value(fmt::format("{}", v)) {}
};

// A target's logger: cheap to copy, holds only the target's name.
class Logger {
 public:
  explicit Logger(std::string target) : target_(std::move(target)) {}

  const std::string& target() const { return target_; }
  bool enabled(Level level) const;

  void log(Level level, std::string_view message, std::initializer_list<Field> fields = {}) const;
  void log(Level level, std::string_view message, const std::vector<Field>& fields) const;
  void trace(std::string_view m, std::initializer_list<Field> f = {}) const { log(Level::Trace, m, f); }
  void debug(std::string_view m, std::initializer_list<Field> f = {}) const { log(Level::Debug, m, f); }
  void info(std::string_view m, std::initializer_list<Field> f = {}) const { log(Level::Info, m, f); }
  void warn(std::string_view m, std::initializer_list<Field> f = {}) const { log(Level::Warn, m, f); }
  void error(std::string_view m, std::initializer_list<Field> f = {}) const { log(Level::Error, m, f); }

 private:
  std::string target_;
};

// The loggers of a module's targets, in the order of the module's LogTarget
// enumeration. The module's one accessor holds them:
//
//   const log::Logger& logger(LogTarget target) {
//     static const log::TargetLoggers<LogTarget> loggers{"quillmost_hardware::ble", ...};
//     return loggers[target];
//   }
template <class Target>
  requires std::is_enum_v<Target>
class TargetLoggers {
 public:
  TargetLoggers(std::initializer_list<std::string_view> targets) {
    loggers_.reserve(targets.size());
    for (std::string_view target : targets) loggers_.emplace_back(std::string(target));
  }
  const Logger& operator[](Target target) const {
    const auto index = static_cast<std::size_t>(target);
    QUILLMOST_INVARIANT(index < loggers_.size(), "every log target of the module has its logger");
    return loggers_[index];
  }

 private:
  std::vector<Logger> loggers_;
};

// A parsed filter: a default level and per-target levels.
class Filter {
 public:
  static Filter parse(std::string_view text);  // bad parts are ignored
  Level level_for(std::string_view target) const;

 private:
  Level default_level_ = Level::Info;
  std::vector<std::pair<std::string, Level>> targets_;
};

struct Options {
  std::optional<std::string> filter;  // when empty: QUILLMOST_LOG, else "info"
  std::optional<bool> colour;         // when empty: decided from the environment
};

// Sets up the process's logging (standard error). Safe to call again; the last
// call wins. Without a call, the defaults above apply on first use.
void init(const Options& options = {});

// Replaces the filter at run time.
void set_filter(const Filter& filter);

// One rendered event, as a capture sees it.
struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // "key=value" of a field, or nothing.
  std::optional<std::string> field(std::string_view key) const;
};

// For tests: while alive, every event that passes the filter is also kept
// here (set the filter to trace to see all of them).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Records of one target whose message equals `message`.
  std::vector<Record> find(std::string_view target, std::string_view message) const;
  void clear();

  void push(Record record);

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// The text form of an event: "message key=value key2=value2"; values with
// spaces, quotes or '=' are quoted.
std::string render(std::string_view message, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quillmost::log
