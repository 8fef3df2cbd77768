/*
 * Holds one shared record of paired devices and mirrors it to a JSON file. On opening,
 * read_devices_file fetches the bytes and read_devices_text judges them; a missing or unusable
 * file gives empty entries instead of an error, so start-up goes on. Later changes travel as
 * functions: set_remembered and rename_remembered_device only build them, and remember_devices
 * runs them under the record's mutex, compares the result with the entries before, and writes the
 * whole set when needed. Snapshots copy under the same mutex.
 */
#include "devices/remembered.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "common/errors.hpp"
#include "common/json_record.hpp"
#include "common/json_write.hpp"
#include "common/log.hpp"
#include "common/state_file.hpp"

namespace quillmost::devices {

// Used for writing; read_entry spells the same two keys by hand, so a renamed key must change in
// both places.
constexpr auto json_record(json::Tag<RememberedDevice>) {
  return json::record<RememberedDevice>("RememberedDevice", json::RecordRules{},
                                        json::field("id", &RememberedDevice::id),
                                        json::field("name", &RememberedDevice::name));
}

namespace {

constexpr std::string_view log_target = "quillmost_client::remembered";

const log::Logger& logger() {
  // Built on the first call, so it does not depend on static initialisation order, and C++ makes
  // that first construction thread-safe.
  static const log::Logger instance{std::string(log_target)};
  return instance;
}

// devices.json as written. Its reader stays by hand (read_devices_text): it
// takes an entry's array form too and names the member in each message.
struct DevicesFile {
  std::uint32_t format_version = 1;
  std::optional<RememberedDevice> trainer;
  std::optional<RememberedDevice> heart_rate_monitor;
  std::optional<RememberedDevice> shifter;
};

// An empty trainer or heart rate monitor is written as null, while omit_none drops the shifter key
// altogether. The reader takes null and an absent key alike, so both forms read back as empty.
constexpr auto json_record(json::Tag<DevicesFile>) {
  return json::record<DevicesFile>("DevicesFile", json::RecordRules{},
                                   json::field("format_version", &DevicesFile::format_version),
                                   json::field("trainer", &DevicesFile::trainer),
                                   json::field("heart_rate_monitor", &DevicesFile::heart_rate_monitor),
                                   json::field("shifter", &DevicesFile::shifter, json::omit_none));
}

// Carries a message from read_entry to the second catch in read_devices_text. It does not derive
// from std::exception, so a new caller of read_entry needs its own handler for it.
struct ReadFailure {
  std::string message;
};

// A device entry: null, an object with string `id` and `name` (other keys
// ignored), or a two-element array of id and name.
std::optional<RememberedDevice> read_entry(const nlohmann::json& value, std::string_view key) {
  if (value.is_null()) return std::nullopt;
  if (value.is_array()) {
    // The size test comes first because indexing a const array past its end is undefined; ["C8"]
    // stops there.
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
      throw ReadFailure{std::string(key) + ": invalid length or type, expected struct RememberedDevice with 2 elements"};
    }
    return RememberedDevice{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) {
    throw ReadFailure{std::string(key) + ": invalid type, expected struct RememberedDevice"};
  }
  // Messages name the entry, and the member too: a trainer without a name gives "trainer: missing
  // field `name`", one whose id is 5 gives "trainer.id: invalid type, expected a string".
  auto text = [&](const char* member) {
    auto found = value.find(member);
    if (found == value.end()) throw ReadFailure{std::string(key) + ": missing field `" + member + "`"};
    if (!found->is_string()) throw ReadFailure{std::string(key) + "." + member + ": invalid type, expected a string"};
    return found->get<std::string>();
  };
  std::string id = text("id");
  std::string name = text("name");
  return RememberedDevice{std::move(id), std::move(name)};
}

}  // namespace

RememberedDevices empty_remembered_devices() { return std::make_shared<RememberedRecord>(); }

DevicesFileReading read_devices_text(std::string_view text) {
  nlohmann::json value;
  try {
    // The text must be exactly one JSON value: empty text, or anything but whitespace after the
    // value, throws. Of a key given twice, the later value stays.
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return {.entries = std::nullopt, .problem = DevicesFileProblem{DevicesFileProblem::Kind::Corrupt, e.what()}};
  }
  auto other_version = [](std::string version) {
    return DevicesFileReading{.entries = std::nullopt,
                              .problem = DevicesFileProblem{DevicesFileProblem::Kind::OtherVersion, std::move(version)}};
  };
  if (!value.is_object()) return other_version("");
  auto version = value.find("format_version");
  if (version == value.end() || !version->is_number_integer()) return other_version("");
  // The parser stores non-negative integers as unsigned, so 2 comes here and is reported as "2",
  // while -1 goes to the signed branch. 1.0 is a float and has already left with an empty version.
  if (version->is_number_unsigned()) {
    if (version->get<std::uint64_t>() != 1) return other_version(std::to_string(version->get<std::uint64_t>()));
  } else if (version->get<std::int64_t>() != 1) {
    // A negative integer is not a version number.
    return other_version("");
  }
  try {
    // Filled locally and returned only when all three members were read, so one bad entry rejects
    // the whole file, good entries included.
    RememberedEntries entries;
    auto member = [&](const char* key) -> std::optional<RememberedDevice> {
      auto found = value.find(key);
      if (found == value.end()) return std::nullopt;
      return read_entry(*found, key);
    };
    entries.trainer = member("trainer");
    entries.heart_rate_monitor = member("heart_rate_monitor");
    entries.shifter = member("shifter");
    return {.entries = std::move(entries), .problem = std::nullopt};
  } catch (const ReadFailure& failure) {
    return {.entries = std::nullopt, .problem = DevicesFileProblem{DevicesFileProblem::Kind::Corrupt, failure.message}};
  }
}

RememberedEntries read_devices_file(const std::filesystem::path& path) {
  // A file this build cannot use is kept aside before the next write
  // replaces it, as every state file is; a link or a special file is moved
  // aside unread.
  const auto keep_aside = [&] { json::set_aside_logged(logger().target(), path); };
  auto bytes = json::read_state_text(path);
  if (!bytes) {
    // ENOENT is the normal first start and stays silent.
    if (bytes.error() != ENOENT) {
      logger().warn("remembered devices unreadable; nothing is remembered",
                 {{"path", path.string()}, {"error", std::strerror(bytes.error())}});
      // For other read errors the file stays where it is; only those refused_state_file picks out
      // move it.
      if (json::refused_state_file(bytes.error())) keep_aside();
    }
    return {};
  }
  DevicesFileReading reading = read_devices_text(*bytes);
  // read_devices_text sets either entries or problem, never both or neither, which is why problem
  // can be dereferenced below without a test.
  if (reading.entries) return *reading.entries;
  keep_aside();
  if (reading.problem->kind == DevicesFileProblem::Kind::OtherVersion) {
    logger().warn("remembered devices in a format this build does not read; nothing is remembered",
               {{"path", path.string()}, {"version", reading.problem->detail}});
  } else {
    logger().warn("remembered devices corrupt; nothing is remembered",
               {{"path", path.string()}, {"error", reading.problem->detail}});
  }
  return {};
}

RememberedDevices open_remembered_devices(const std::filesystem::path& data_dir) {
  auto remembered = std::make_shared<RememberedRecord>();
  remembered->path = data_dir / "devices.json";
  // No lock is needed here: the record has not been handed out yet. The path is kept even when the
  // file is missing, so the first change creates it.
  remembered->entries = read_devices_file(*remembered->path);
  return remembered;
}

std::string serialize_devices_file(const RememberedEntries& entries) {
  // The version must stay the one read_devices_text accepts, or the next start would set aside the
  // file written here.
  return json::write_pretty(DevicesFile{.format_version = 1,
                                       .trainer = entries.trainer,
                                       .heart_rate_monitor = entries.heart_rate_monitor,
                                       .shifter = entries.shifter});
}

RememberedEntries remembered_devices_snapshot(const RememberedDevices& remembered) {
  // The returned copy is made before the lock is released, so it never shows a half-applied
  // change. The call may wait for a file write in progress.
  std::lock_guard lock(remembered->mutex);
  return remembered->entries;
}

// The reference points into the entries passed in and lives no longer than they do.
std::optional<RememberedDevice>& entry_of(RememberedEntries& entries, DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Trainer:
      return entries.trainer;
    case DeviceKind::HeartRateMonitor:
      return entries.heart_rate_monitor;
    case DeviceKind::Shifter:
      return entries.shifter;
  }
  invariant_failed("a remembered device kind is one of three");
}

RememberedChange set_remembered(DeviceKind kind, std::optional<RememberedDevice> device) {
  // The captured device is copied on each run, not moved out, so the change can be applied more
  // than once. An empty device clears the entry.
  return [kind, device = std::move(device)](RememberedEntries& entries) { entry_of(entries, kind) = device; };
}

RememberedChange rename_remembered_device(DeviceKind kind, std::string id, std::string name) {
  return [kind, id = std::move(id), name = std::move(name)](RememberedEntries& entries) {
    auto& entry = entry_of(entries, kind);
    // A name that arrives after another device took the slot is dropped by the id test; the
    // entries then compare equal and nothing is written.
    if (entry && entry->id == id) entry->name = name;
  };
}

std::optional<std::string> remember_devices(const RememberedDevices& remembered, const RememberedChange& change) {
  // The mutex is not recursive: a change that calls remember_devices or
  // remembered_devices_snapshot on this same record would deadlock.
  std::lock_guard lock(remembered->mutex);
  const RememberedEntries before = remembered->entries;
  change(remembered->entries);
  // After a failed write the file lags behind memory, so even a change that alters nothing goes on
  // to write.
  if (remembered->entries == before && !remembered->last_write_failed) return std::nullopt;
  // Tested after the change has run, so a record without a path still takes it.
  if (!remembered->path) return std::nullopt;
  const std::filesystem::path& path = *remembered->path;
  auto written = json::write_state_file(path, serialize_devices_file(remembered->entries));
  if (written) {
    remembered->last_write_failed = false;
    return std::nullopt;
  }
  remembered->last_write_failed = true;
  logger().warn("could not remember devices", {{"path", path.string()}, {"error", written.error().message()}});
  return "Not remembered after a restart: could not write " + path.string() + " (" + written.error().message() + ")";
}

}  // namespace quillmost::devices
