#pragma once
// The program's set-up: the ordered start-up steps that open the ride
// database and build every long-lived state, registering each type once
// before the first command is served. A step that fails stops start-up with
// its sentence ("opening the ride database: …"); the sign-in state over the
// credential store, the usage reports with their sharing file and the
// keep-awake request only log and start-up goes on.
//
//   Setup setup(app, program_setup_services(config, runtime, http));
//   if (!run_startup(setup.steps())) return 1;
//
// What set-up reaches outside the process comes from SetupServices, so that
// tests run the same steps with fakes of the machine and of the features.

#include "app/browser.hpp"
#include "app/errors.hpp"
#include "app/footfall.hpp"
#include "app/startup.hpp"
#include "updater/client.hpp"
#include "common/async/blocking.hpp"
#include "common/async/clock.hpp"
#include "common/async/runtime.hpp"
#include "devices/device_state.hpp"
#include "identity/identity_state.hpp"
#include "identity/session_store.hpp"
#include "plan/ride_answers.hpp"
#include "ride/ride_start.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "store/upload_thread.hpp"
#include "transport/http_client.hpp"
#include "workout/library.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::app {

class KeepAwake;

struct SetupServices {
  Environment env;
  std::string identifier;
  std::string version;  // the running version's text
  // The configuration has an updater: without it the updater stays
  // unavailable and never asks the host.
  bool updater_enabled = false;

  async::Executor executor;
  async::Clock* clock = nullptr;
  // The updater's pool; none: the commands' slow lane.
  async::BlockingPool* pool = nullptr;

  // The running executable's path; the local session server sits beside it.
  std::function<std::expected<std::filesystem::path, AppError>()> executable_path;
  // The Bluetooth LE central the devices are found and connected on (none:
  // the virtual adapter).
  std::function<std::shared_ptr<platform::ble::Central>()> open_central;
  // Restores the remembered trainer, heart-rate monitor and shifter from the
  // data folder into the device state. A device that never answers must not
  // hold the window back: set-up goes on after `restore_limit`, the restore
  // finishing on its own.
  std::function<void(std::shared_ptr<devices::DeviceState>, std::filesystem::path data_dir,
                     devices::DeviceEventSenders senders)>
      restore_devices;
  std::chrono::milliseconds restore_limit{std::chrono::seconds(15)};
  // The update host's operations for the running version.
  std::function<std::shared_ptr<updater::UpdatePlatform>(const updater::SemVer& running)> update_platform;
  std::function<std::unique_ptr<identity::SessionStore>(std::string_view service)> open_session_store;
  // Starts the usage-report sender over the sharing file.
  std::function<std::expected<std::shared_ptr<FootfallSender>, AppError>(const std::filesystem::path&)>
      start_footfall;
  // The held request, or none when nothing keeps the display awake.
  std::function<std::shared_ptr<KeepAwake>()> keep_awake;
};

// The program's own: the process environment, the runtime, the HTTP client
// of usage reports, the update host of the configuration, the credential
// store, the screen saver of the session bus.
SetupServices program_setup_services(const shell::AppConfig& config, async::Runtime& runtime,
                                     std::shared_ptr<transport::HttpClient> http);

class Setup {
 public:
  Setup(shell::AppHandle& app, SetupServices services);

  // Every step, in order; they share this object, which must outlive them.
  std::vector<StartupStep> steps();

  // The managed states registered, in order.
  const std::vector<std::string>& registered() const { return registered_; }
  const std::optional<std::filesystem::path>& data_directory() const { return data_; }

 private:
  // The first value of a type stays; a second registration is dropped (and
  // logged), which fails no step. Answers Done so that a step can end with it.
  template <class T>
  std::expected<void, AppError> register_state(std::string name, std::shared_ptr<T> state);
  // A feature's state that holds only its file in the data folder.
  template <class T>
  std::expected<void, AppError> register_kept_file(std::string name, std::string_view file);

  shell::AppHandle& app_;
  SetupServices services_;
  std::vector<std::string> registered_;

  std::optional<std::filesystem::path> data_;
  std::shared_ptr<store::RideDatabase> rides_;
  std::shared_ptr<workout::WorkoutsFolder> workouts_;
  std::filesystem::path local_server_;
  std::vector<std::filesystem::path> catalogue_dirs_;
  std::shared_ptr<ride::RideSessionState> session_;
  std::shared_ptr<devices::DeviceState> devices_;
  std::shared_ptr<store::UploadContext> uploads_;
  std::shared_ptr<plan::RideAnswers> answers_;
  std::shared_ptr<identity::IdentityState> identity_;
};

}  // namespace quillmost::app
