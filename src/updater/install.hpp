#pragma once
// Installing an update on Linux. The package is a ZIP archive of the whole
// program folder. It is unpacked beside the installed folder, into
// "<folder>.update-<version>", refusing absolute names, "..", links that
// leave the folder and archives beyond a size bound; then our installer
// program (quillmost-installer) is started from an argument vector: it waits
// for this process to end, swaps the two folders by renaming, starts the
// program again with its arguments, and keeps the old folder until the new
// program has started (putting it back when it does not).

#include "updater/errors.hpp"
#include "common/bytes.hpp"
#include "common/process.hpp"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmost::updater {

struct ExtractLimits {
  // A program folder is some tens of megabytes; far beyond that is no
  // release of ours.
  std::uint64_t max_bytes = std::uint64_t{2} * 1024 * 1024 * 1024;
  std::uint64_t max_entries = 100'000;
};

// Unpacks the archive into `folder`, which must not exist yet. On failure
// nothing of it is left.
std::expected<void, UpdaterError> extract_update_archive(bytes::ByteView archive, const std::filesystem::path& folder,
                                                     const ExtractLimits& limits = {});

struct InstallSettings {
  std::filesystem::path program_folder;  // the installed folder, swapped whole
  std::string program_name = "quillmost";
  std::vector<std::string> program_args;  // what the program was started with, after its name
  std::filesystem::path installer;        // quillmost-installer
  pid_t wait_pid = 0;                     // the process the installer waits for (this one)
  ExtractLimits limits;
};

// The settings of this process: the folder of the running executable, its
// arguments from /proc/self/cmdline, the installer beside it, our pid.
InstallSettings running_install_settings();

// Starts the installer and ends this process. Tests start it and come back.
class InstallHandOff {
 public:
  virtual ~InstallHandOff() = default;
  virtual std::expected<void, UpdaterError> hand_over(const process::Command& installer) = 0;
};

// The program's hand-off: the installer is started, then the process ends
// at once with exit code 0.
std::shared_ptr<InstallHandOff> exiting_hand_off();

// "<folder>.update-<version>" beside the program folder.
std::filesystem::path staged_folder(const InstallSettings& settings, const std::string& version);

// Unpacks a verified package and hands over to the installer. Answers only
// on failure when the hand-off ends the process.
std::expected<void, UpdaterError> install_package(const InstallSettings& settings, const std::string& version,
                                              bytes::ByteView package, InstallHandOff& hand_off);

}  // namespace quillmost::updater
