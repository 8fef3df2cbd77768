#pragma once
// The devices the rider last paired, one per kind, kept for the whole process
// and mirrored to `devices.json` in the data folder so that the start-up can
// hold them again. Every change goes through remember_devices, which writes
// the file only when something changed (or the last write failed) and answers
// the rider's sentence when the file could not be written.
//
//   RememberedDevices remembered = open_remembered_devices(data_dir);
//   auto failed = remember_devices(remembered, set_trainer(RememberedDevice{"C8:...", "KICKR"}));
//   if (failed) answer.not_remembered = *failed;

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::devices {

struct RememberedDevice {
  std::string id;
  std::string name;
  bool operator==(const RememberedDevice&) const = default;
};

struct RememberedEntries {
  std::optional<RememberedDevice> trainer;
  std::optional<RememberedDevice> heart_rate_monitor;
  std::optional<RememberedDevice> shifter;
  bool operator==(const RememberedEntries&) const = default;
};

struct RememberedRecord {
  std::optional<std::filesystem::path> path;
  std::mutex mutex;  // held across the file write
  RememberedEntries entries;
  bool last_write_failed = false;
};

// Copies share one record. The default handle has no path: its changes stay
// in memory.
using RememberedDevices = std::shared_ptr<RememberedRecord>;
RememberedDevices empty_remembered_devices();

// The handle for `devices.json` in this folder, with what the file holds.
RememberedDevices open_remembered_devices(const std::filesystem::path& data_dir);

// What the file at this path holds; nothing remembered when it is missing
// (silently) or unusable (logged).
RememberedEntries read_devices_file(const std::filesystem::path& path);

// What a file's text holds, or why it is not usable.
struct DevicesFileProblem {
  enum class Kind { Corrupt, OtherVersion };
  Kind kind = Kind::Corrupt;
  std::string detail;  // Corrupt: the reader's message; OtherVersion: the version found, or empty
};
struct DevicesFileReading {
  std::optional<RememberedEntries> entries;
  std::optional<DevicesFileProblem> problem;
};
DevicesFileReading read_devices_text(std::string_view text);

// The file's exact pretty form.
std::string serialize_devices_file(const RememberedEntries& entries);

RememberedEntries remembered_devices_snapshot(const RememberedDevices& remembered);

using RememberedChange = std::function<void(RememberedEntries&)>;
enum class DeviceKind : std::uint8_t { Trainer, HeartRateMonitor, Shifter };
std::optional<RememberedDevice>& entry_of(RememberedEntries& entries, DeviceKind kind);
RememberedChange set_remembered(DeviceKind kind, std::optional<RememberedDevice> device);
// The entry takes the name when it is there and has this id.
RememberedChange rename_remembered_device(DeviceKind kind, std::string id, std::string name);

// Applies the change and writes the file when needed; the rider's sentence
// when the write failed (the change stays in memory).
std::optional<std::string> remember_devices(const RememberedDevices& remembered, const RememberedChange& change);

}  // namespace quillmost::devices
