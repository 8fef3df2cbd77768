/*
 * Builds the program's long-lived states as an ordered list of start-up steps and hands them to
 * the app's state registry. The machine-facing parts, such as the executable path, Bluetooth, the
 * session store and the updater platform, come in as callables gathered in one services object,
 * and the steps call those. Steps pass results to each other through Setup's members: the first
 * one fills the data directory that later ones dereference unchecked, and the session, devices and
 * uploads are made in one step and registered in another. The list therefore has to run front to
 * back, and a step may only move to a place after those that fill what it reads.
 */
#include "app/setup.hpp"

#include "shell/page_storage.hpp"

#include "app/editor_state.hpp"
#include "app/host.hpp"
#include "app/keep_awake.hpp"
#include "app/logging.hpp"
#include "devices/commands.hpp"
#include "devices/restore.hpp"
#include "platform/ble/open_central.hpp"
#include "progression/purchase.hpp"
#include "publishing/commands.hpp"
#include "progression/revealed.hpp"
#include "progression/ride_earnings.hpp"
#include "social/feed.hpp"
#include "updater/host.hpp"
#include "updater/install.hpp"
#include "updater/state.hpp"
#include "identity/identity_state.hpp"
#include "identity/pending_numbers.hpp"
#include "identity/sign_in.hpp"
#include "catalogue/map_pictures.hpp"
#include "catalogue/world_catalogue.hpp"
#include "plan/felt_effort.hpp"
#include "plan/goal.hpp"
#include "plan/plan_state.hpp"
#include "plan/ride_answers.hpp"
#include "plan/todays_ride.hpp"
#include "plan/workouts.hpp"
#include "route_editor/commands.hpp"
#include "ride/store_recorder.hpp"
#include "store/pending_deletes.hpp"
#include "store/ride_progress.hpp"
#include "store/ride_store.hpp"

#include <fmt/format.h>

#include <future>
#include <system_error>
#include <thread>
#include <typeinfo>

namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

using Done = std::expected<void, AppError>;
using OnFailure = StartupStep::OnFailure;

// Gives "sentence: error", for example "creating the app data directory: Permission denied",
// already wrapped as the failed result, so a step can return it in one statement.
Done stop_with(std::string_view sentence, std::string_view error) {
  return std::unexpected(AppError(fmt::format("{}: {}", sentence, error)));
}

// Runs `work` on a thread of its own and waits for it at most `limit`; past
// that the work goes on alone (it holds what it uses) and set-up goes on.
bool run_bounded(std::function<void()> work, std::chrono::milliseconds limit) {
  // Shared between this call and the thread, since either may end first: after a timeout this
  // frame is gone while the thread still fulfils the promise through its own copy.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  try {
    // Detached on purpose: a future from std::async would block in its destructor until the work
    // ended, which would undo the limit. An exception leaving `work` here would end the process,
    // so `work` has to handle its own.
    std::thread([work = std::move(work), done] {
      work();
      done->set_value();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread could be made, so the work never ran. The caller gets the same false as for work
    // that is late.
    logger(LogTarget::Startup).warn("the device restore could not start", {{"error", e.what()}});
    return false;
  }
  // True only if the work returned within the limit, because the promise is set after it.
  return finished.wait_for(limit) == std::future_status::ready;
}

// Follows the Linux link to the running binary. The error_code overload turns a failed read into
// an AppError instead of an exception.
std::expected<fs::path, AppError> proc_self_exe() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(AppError(ec.message()));
  return path;
}

}  // namespace

// The callables outlive this function, so they capture copies of strings, the executor and shared
// pointers, never `s` itself. The clock is a plain pointer into the runtime, so the runtime must
// outlive the returned services.
SetupServices program_setup_services(const shell::AppConfig& config, async::Runtime& runtime,
                                     std::shared_ptr<transport::HttpClient> http) {
  SetupServices s;
  s.env = process_environment;
  s.identifier = config.identity.identifier;
  s.version = config.identity.version_text;
  // An empty manifest template turns updates off here; the updater step also asks for a version
  // that parses.
  s.updater_enabled = !config.updater.manifest_path_template.empty();
  s.executor = runtime.executor();
  s.clock = &runtime.clock();
  s.executable_path = proc_self_exe;
  s.open_central = [executor = s.executor, clock = s.clock] {
    return platform::ble::open_central(executor, *clock);
  };
  s.restore_devices = [](std::shared_ptr<devices::DeviceState> state, fs::path data_dir,
                         devices::DeviceEventSenders senders) {
    // Makes a blocking call out of a coroutine: it runs on the device state's executor and this
    // thread waits for the promise. Calling it from the thread that serves that executor would
    // deadlock, as the coroutine could not advance.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters are
    // moved or copied into the coroutine's frame, while captures would live in the temporary
    // lambda object, which is gone at the end of this statement although the coroutine may still
    // be suspended.
    async::spawn(state->executor,
                 [](std::shared_ptr<devices::DeviceState> state, fs::path data_dir, devices::DeviceEventSenders senders,
                    std::shared_ptr<std::promise<void>> done) -> asio::awaitable<void> {
                   co_await devices::start_up_devices(*state, std::move(data_dir), std::move(senders));
                   done->set_value();
                 }(state, std::move(data_dir), std::move(senders), done))
        .detach();
    // Has no limit of its own; the restoring step bounds it by running this callable through
    // run_bounded.
    finished.wait();
  };
  // The platform gets an HTTP client of its own instead of sharing `http`.
  s.update_platform = [template_ = config.updater.manifest_path_template](const updater::SemVer& running) {
    return std::make_shared<updater::HostUpdatePlatform>(
        updater::updater_settings(process_environment, template_, running), std::make_shared<transport::HttpClient>(),
        updater::exiting_hand_off());
  };
  s.open_session_store = [](std::string_view service) { return identity::open_session_store(service); };
  // The send callback holds its own reference to the shared client, so the client stays alive as
  // long as the sender keeps the callback.
  s.start_footfall = [http, version = s.version](const fs::path& sharing) {
    return FootfallSender::start(footfall_config(process_environment, version), sharing,
                                 [http](const transport::HttpRequest& r) { return http->send(r); });
  };
  s.keep_awake = [name = config.identity.product_name]() -> std::shared_ptr<KeepAwake> {
    return KeepAwake::request(name, fmt::format("{} is open", name));
  };
  return s;
}

Setup::Setup(shell::AppHandle& app, SetupServices services) : app_(app), services_(std::move(services)) {}

template <class T>
Done Setup::register_state(std::string name, std::shared_ptr<T> state) {
  // The first registration wins. A duplicate is only warned about and still counts as success, so
  // start-up goes on; the state passed in is not managed and its name is not recorded.
  if (app_.states().take<T>(name, "set-up")) {
    logger(LogTarget::Startup).warn("a managed state is already registered; the first one stays", {{"state", name}});
    return {};
  }
  app_.states().manage(std::move(state));
  registered_.push_back(std::move(name));
  return {};
}

// Sets only the path and reads nothing. T needs a default constructor and a `file` member, and the
// data directory must already be resolved.
template <class T>
Done Setup::register_kept_file(std::string name, std::string_view file) {
  auto state = std::make_shared<T>();
  state->file = *data_ / file;
  return register_state(std::move(name), std::move(state));
}

// Only builds the list; nothing runs until a step is called. The closures hold `this`, so the
// Setup must stay alive and in place until the last one has run.
std::vector<StartupStep> Setup::steps() {
  // Reads the directory when called, not when the list is built, as data_ is still empty then.
  // Steps copy this small lambda.
  auto data = [this] { return *data_; };
  return {
      {"resolving the app data directory",
       [this]() -> Done {
         // Stopping here when there is no home folder is what lets the later steps use *data_
         // without a test.
         data_ = app::data_directory(services_.env, services_.identifier);
         if (!data_) return stop_with("resolving the app data directory", "no home folder is set");
         return {};
       }},
      {"creating the app data directory",
       [this]() -> Done {
         std::error_code ec;
         // The error code is tested, not the return value, which is false also when the folder
         // already exists.
         fs::create_directories(*data_, ec);
         if (ec) return stop_with("creating the app data directory", ec.message());
         return {};
       }},
      {"opening the ride database",
       [this]() -> Done {
         auto opened = store::open_ride_store(*data_ / "rides.sqlite");
         if (!opened) return stop_with("opening the ride database", opened.error().message());
         // One database object is shared by the recorder, the uploads and the ride progress; later
         // steps copy this pointer instead of opening the file again.
         rides_ = std::make_shared<store::RideDatabase>(std::make_shared<store::RideStore>(std::move(*opened)));
         // Rides the program never got to finish (killed, crashed) are
         // finished from their kept samples; a failure leaves them for the next start.
         if (auto finished = rides_->locked(store::finish_unfinished_rides); !finished) {
           logger(LogTarget::Startup).warn("finishing the rides left unfinished failed", {{"error", finished.error().message()}});
         }
         return {};
       }},
      {"the workouts folder",
       [this]() -> Done {
         workouts_ = std::make_shared<workout::WorkoutsFolder>(workout::WorkoutsFolder{*data_ / "workouts"});
         return {};
       }},
      {"resolving the current executable's path",
       [this]() -> Done {
         auto exe = services_.executable_path();
         if (!exe) return stop_with("resolving the current executable's path", exe.error().message());
         // The server is looked for beside the program: for /opt/ride/bin/program the folder is
         // /opt/ride/bin.
         local_server_ = exe->parent_path() / ride::local_server_name;
         catalogue_dirs_ = catalogue::catalogue_dirs_beside(*exe);
         return {};
       }},
      {"the ride session state",
       [this]() -> Done {
         // Built well before it is registered, because the devices take its hubs and the updater
         // subscribes to its riding state first.
         session_ = std::make_shared<ride::RideSessionState>(*services_.clock, services_.executor,
                                                             std::make_shared<ride::StoreRecorder>(rides_));
         session_->local_server_path = local_server_;
         session_->catalogue_dirs = catalogue_dirs_;
         uploads_ = std::make_shared<store::UploadContext>(rides_);
         // The held devices feed the ride's relays.
         auto central = services_.open_central
                            ? services_.open_central()
                            : platform::ble::open_central(platform::ble::Backend::Virtual, services_.executor,
                                                          *services_.clock);
         // Without an opener in the services the central is the virtual backend. The relays point
         // at the session's hubs, so the session has to exist before the devices do.
         devices_ = std::make_shared<devices::DeviceState>(
             *services_.clock, services_.executor, std::move(central),
             devices::DeviceRelays{.heart_rates = session_->heart_rate_hub.readings,
                                   .heart_rate_state = session_->heart_rate_hub.paired,
                                   .shifts = session_->shifter_hub});
         return {};
       }},
      {"restoring the remembered devices",
       [this]() -> Done {
         auto restore = services_.restore_devices;
         if (!restore) return {};
         auto senders = devices::app_event_senders(app_);
         // Captures copies and shared pointers but not `this`, since a restore that passes the
         // limit keeps running after the step has returned. A false result is logged and does not
         // fail start-up.
         if (!run_bounded([restore, state = devices_, data = *data_, senders] { restore(state, data, senders); },
                          services_.restore_limit)) {
           logger(LogTarget::Startup).warn("the remembered devices did not answer in time; set-up goes on without waiting",
                                           {{"limit_ms", services_.restore_limit.count()}});
         }
         return {};
       }},
      {"the updater",
       [this]() -> Done {
         // A version that does not parse is no failure of the step: with "dev", say, updates are
         // disabled and a default SemVer stands in as the running version.
         auto running = updater::parse_semver(services_.version);
         updater::ClientUpdater::Setup setup{
             .enabled = services_.updater_enabled && running.has_value(),
             .keep_folder = std::nullopt,
             .running = running.value_or(updater::SemVer{}),
             .emit = [&app = app_](const updater::UpdateState& state) {
               (void)app.emit("update_state", nlohmann::json(updater::update_state_json(state)));
             },
             .riding = session_->riding.subscribe(),
             .platform = nullptr,
             .executor = services_.executor,
             .clock = services_.clock,
             // A download may take half an hour: the slow lane, never the
             // quick pool, unless the services give a pool of their own.
             .pool = services_.pool != nullptr ? services_.pool : &app_.slow_pool()};
         if (!running) {
           logger(LogTarget::Startup).error("the running version is no semantic version; updates are off",
                                            {{"version", services_.version}, {"error", running.error().message()}});
         }
         // Without a cache directory keep_folder stays empty.
         if (auto cache = cache_directory(services_.env, services_.identifier)) setup.keep_folder = *cache / "update";
         setup.platform = services_.update_platform(setup.running);
         // Blocks while a kept update is installed (the manifest asked within
         // its start-up limit); a successful install ends the process here.
         return register_state("updater", updater::start_updater(std::move(setup)));
       }},
      {"the kept ride answers",
       [this]() -> Done {
         answers_ = std::make_shared<plan::RideAnswers>();
         plan::load_ride_answers(*data_, *answers_);
         // The uploads' answers are kept for the progress view.
         plan::keep_upload_answers(*uploads_, answers_);
         // The ride history's commands, the ride and the plan take the database as the store's own.
         app_.states().manage(rides_);
         app_.states().manage(uploads_);
         if (auto done = register_state("kept ride answers", answers_); !done) return done;
         // Shares the database and the answers object with the uploads, so answers kept from an
         // upload are visible to the progress view without a reload.
         return register_state("ride progress", std::make_shared<plan::RideProgressSource>(plan::RideProgressSource{
                                                    rides_, answers_}));
       }},
      {"the kept plan state", [this]() { return register_state("plan state", plan::load_plan_state(*data_)); }},
      {"registering the ride session state",
       [this]() -> Done {
         if (auto done = register_state("ride session", session_); !done) return done;
         if (auto done = register_state("devices", devices_); !done) return done;
         // The one home of the imported workouts' folder: the ride start, the
         // workout commands and the ride report's library read it.
         return register_state("workouts folder", workouts_);
       }},
      {"the sign-in state",
       [this]() {
         auto sign_in = std::make_shared<identity::IdentityState>(
             identity::build_sign_in_settings(), services_.open_session_store(services_.identifier),
             transport::HttpClient());
         // The ride history's directory calls take the rider as the store's own.
         app_.states().manage(std::make_shared<store::RiderDirectory>(store::RiderDirectory{
             .identity = sign_in, .account = [sign_in] { return identity::signed_in_account(*sign_in); }}));
         // Receives nothing but the app, so it follows the managing of the upload context and the
         // rider directory.
         store::start_uploads_on_sessions(app_);
         // Kept for the felt efforts step, and copied before the next line moves sign_in away.
         identity_ = sign_in;
         return register_state("identity", std::move(sign_in));
       },
       OnFailure::Log},
      {"purchases",
       [this]() { return register_state("purchases", std::make_shared<progression::PurchaseKeys>()); }},
      {"revealed items",
       [this]() {
         // Read at its first use, never here.
         return register_state("revealed items", std::make_shared<progression::RevealedStore>(*data_ / "revealed.json"));
       }},
      {"the interface's kept settings",
       [this]() {
         // Read at the page's first call, never here.
         return register_state("page storage", std::make_shared<shell::PageStorage>(*data_ / "page-storage.json"));
       }},
      {"unsent rider numbers",
       [this, data]() {
         // The shared_ptr type is spelled out because template deduction of T does not convert
         // from another pointer type.
         return register_state("unsent rider numbers",
                               std::shared_ptr<identity::PendingNumbers>(identity::PendingNumbers::load(data())));
       }},
      {"pending ride deletes",
       [this, data]() {
         return register_state("pending ride deletes",
                               std::make_shared<store::PendingDeletes>(store::PendingDeletes::load(data())));
       }},
      {"pending felt efforts",
       [this, data]() {
         // The same object goes to the upload hook and the registry. If the sign-in step did not
         // get as far as setting identity_, the efforts are still registered, only without being
         // sent after uploads.
         auto felt = plan::PendingFelt::load(data());
         // Felt efforts that waited for their ride's upload go out after each upload pass.
         if (identity_) plan::send_felt_after_uploads(*uploads_, identity_, felt);
         return register_state("pending felt efforts", std::move(felt));
       }},
      {"the unsent goal",
       [this, data]() { return register_state("unsent goal", plan::PendingGoals::load(data())); }},
      {"today's ride",
       [this, data]() { return register_state("today's ride", plan::TodaysRideCache::load(data())); }},
      {"ride earnings",
       [this]() { return register_state("ride earnings", std::make_shared<progression::RideEarnedState>()); }},
      {"the social feed",
       [this]() {
         // The feed is hooked to the ride notices first and moved into the registry last, so both
         // share one object.
         auto feed = std::make_shared<social::SocialFeed>();
         // A ride started or finished here shows the friends riding beside.
         social::follow_ride_place(app_.notices(), feed);
         return register_state("social feed", std::move(feed));
       }},
      {"the editor state",
       [this, data]() {
         if (auto done = register_state("editor", new_editor_state()); !done) return done;
         return register_state("route folders", std::make_shared<publishing::RouteFolders>(publishing::RouteFolders{data()}));
       }},
      {"the route editor's preview and folders",
       [this]() -> Done {
         if (auto done = register_state("route preview", std::make_shared<route_editor::PreviewState>()); !done) {
           return done;
         }
         return register_state("route editor folders",
                               std::make_shared<route_editor::RouteEditorFolders>(route_editor::RouteEditorFolders{*data_}));
       }},
      {"map pictures",
       [this]() -> Done {
         // Only the path: the first stored picture makes the folder.
         return register_state("map pictures", std::make_shared<catalogue::MapPictureStore>(catalogue::map_picture_store(
                                                    *data_ / "map-pictures", catalogue_dirs_)));
       }},
      {"usage reports",
       [this]() -> Done {
         auto started = services_.start_footfall(*data_ / "footfall-sharing.json");
         if (!started) return std::unexpected(started.error());
         return register_state("usage reports", *started);
       },
       OnFailure::Log},
      {"keeping the display awake",
       [this]() -> Done {
         auto awake = services_.keep_awake();
         // A null request becomes an error here, so register_state never receives an empty
         // pointer.
         if (!awake) return std::unexpected(AppError("nothing keeps the display awake"));
         return register_state("keep-awake request", std::move(awake));
       },
       OnFailure::Log},
      {"set-up done",
       [this]() -> Done {
         // Counts what went through register_state without being a duplicate; states given
         // straight to manage, such as the ride database, are not in the number.
         logger(LogTarget::Startup).info("set-up is done", {{"states", registered_.size()}});
         return {};
       }},
  };
}

}  // namespace quillmost::app
