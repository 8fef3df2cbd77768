#include "app/application.hpp"

#include "app/application_instance.hpp"
#include "app/browser.hpp"
#include "app/commands.hpp"
#include "app/errors.hpp"
#include "app/feedback.hpp"
#include "app/file_dialog.hpp"
#include "app/footfall.hpp"
#include "app/host.hpp"
#include "app/logging.hpp"
#include "app/page_reload.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"
#include "identity/commands.hpp"
#include "platform/links/open_link.hpp"
#include "common/async/runtime.hpp"
#include "common/state_file.hpp"
#include "plan/workouts.hpp"
#include "route_editor/video_host.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/server.hpp"
#include "social/feed.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

// The configuration is built on a thread of its own with an 8 MiB stack, as
// every start has done; the starting thread waits for it.
std::expected<shell::AppConfig, AppError> build_config() {
  struct Job {
    std::optional<shell::AppConfig> config;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attributes,
      [](void* p) -> void* {
        static_cast<Job*>(p)->config = shell::generated_config(shell::embedded_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return std::unexpected(AppError("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  if (!job.config) return std::unexpected(AppError("error while building the quillmost application"));
  return std::move(*job.config);
}

}  // namespace

int run_application(const RunOptions& options) {
  // Stop requests are taken by the main loop below, never by a thread of the
  // runtime or the server: block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto config = build_config();
  if (config) logger(LogTarget::App).info("Zembrane is starting", {{"version", config->identity.version_text}});
  if (!config) {
    logger(LogTarget::App).error("start-up stopped", {{"error", config.error().message()}});
    return 1;
  }
  // The filmed-road player streams from the video host: its origin, and
  // only a host with its port, joins connect-src and media-src.
  if (const auto base = route_editor::video_host_base(); auto origin = route_editor::video_host_origin_of(base)) {
    config->add_video_host(*origin);
  } else {
    logger(LogTarget::App).warn("the video host is not added to the page's policy", {{"base", base}});
  }

  async::Runtime runtime;
  shell::EventHub events;
  shell::AppHandle app(events, runtime.executor(), &runtime.blocking_pool());
  app.states().manage(std::make_shared<PageLost>());

  // One program per data folder: a second start hands over to the first one
  // (which shows its window) and ends, before it opens anything in it.
  std::atomic<bool> show_requested{false};
  std::unique_ptr<ApplicationInstance> instance;
  if (options.open_window) {
    if (auto folder = data_directory(process_environment, config->identity.identifier)) {
      auto claimed = ApplicationInstance::claim(*folder, [&show_requested] { show_requested = true; });
      if (!claimed) {
        logger(LogTarget::App).error("start-up stopped", {{"error", claimed.error().message()}});
        return 1;
      }
      if (*claimed == nullptr) {
        std::cout << "Zembrane is already running for this data folder: its window is brought forward." << std::endl;
        return 0;
      }
      instance = std::move(*claimed);
    }
  }

  // The program's own states live in the data folder; the end-to-end server
  // (no window) keeps none and sends no usage reports.
  auto http = std::make_shared<transport::HttpClient>();
  std::optional<fs::path> data;
  if (options.open_window) {
    Setup setup(app, program_setup_services(*config, runtime, http));
    if (!run_startup(setup.steps())) return 1;
    data = setup.data_directory();
    // Chromium's profile folder; Chromium makes what is missing below it.
    std::error_code ec;
    fs::create_directories(*data / "browser", ec);
  }
  auto host = program_command_host();
  // After the browser's sign-in page, the window comes back to the front:
  // the main loop below raises it.
  std::atomic<bool> raise_requested{false};
  const WindowStart start{.as_root = ::geteuid() == 0,
                          .full_screen = data ? kept_full_screen(*data) : false,
                          .software_gl = !has_gpu()};
  // As root, and in a development run, the sign-in opens in a Chromium of
  // our own (see SignInBrowser); elsewhere in the rider's own browser.
  std::shared_ptr<SignInBrowser> sign_in_browser;
  const bool display = !process_environment("DISPLAY").value_or("").empty() ||
                       !process_environment("WAYLAND_DISPLAY").value_or("").empty();
  if (data && display && (start.as_root || dev_spki_list(process_environment))) {
    sign_in_browser = std::make_shared<SignInBrowser>(process_environment, *data, *config,
                                                      WindowStart{.as_root = start.as_root,
                                                                  .software_gl = start.software_gl});
  }
  host.sign_in = [&raise_requested, sign_in_browser] {
    auto h = identity::system_sign_in_host([&raise_requested] { raise_requested = true; });
    if (sign_in_browser) {
      h.open_browser = [sign_in_browser](std::string_view address)
          -> std::expected<void, platform::links::LinkError> {
        if (!platform::links::openable_link(address)) return platform::links::open_in_browser(address);
        auto opened = sign_in_browser->open(address);
        if (!opened) return std::unexpected(platform::links::LinkError(opened.error().message()));
        return {};
      };
    }
    return h;
  };
  // The ride report finds a ride's workout among the imported ones too, in
  // the folder set-up registered.
  if (auto workouts = app.states().take<workout::WorkoutsFolder>("workouts", "ride_report")) {
    host.store.library = plan::workout_library((*workouts)->path);
  }
  if (options.open_window) {
    host.feedback = [settings = feedback_settings(process_environment, config->identity.version_text),
                     http](shell::Registry& registry) {
      register_feedback_commands(registry, settings, [http](const transport::HttpRequest& r) { return http->send(r); });
    };
  }
  shell::Registry registry;
  register_program_commands(registry, host);
  auto table = command_table(registry);
  if (options.extend) options.extend(table);
  shell::Dispatcher dispatcher(std::move(table), app);

  std::atomic<bool> close_requested{false};
  shell::ShellOperations operations;
  operations["window:close"] = [&close_requested](const nlohmann::json&) -> shell::Outcome {
    close_requested = true;
    return nlohmann::json(nullptr);
  };
  operations["dialog:open"] = open_file_dialog;
  // The page's full-screen setting: kept for the next start, and asked of
  // the window manager by the main loop (the window is its). Answers whether
  // there is a window it can ask.
  std::atomic<int> full_screen_requested{-1};
  std::mutex keeping;
  operations["window:set_fullscreen"] = [&full_screen_requested, &data,
                                         &keeping](const nlohmann::json& args) -> shell::Outcome {
    if (!args.is_object() || !args.contains("on") || !args["on"].is_boolean()) {
      return std::unexpected(shell::CommandError("window:set_fullscreen takes {\"on\": true or false}"));
    }
    const bool on = args["on"].get<bool>();
    if (data) {
      std::lock_guard one_write(keeping);
      keep_full_screen(*data, on);
    }
    full_screen_requested = on ? 1 : 0;
    return nlohmann::json(data.has_value() && process_environment("DISPLAY").value_or("") != "");
  };

  // Every page load, the first one included, ends a ride its interface lost.
  shell::ServerOptions server_options;
  server_options.assets = &app.assets();
  if (options.open_window) server_options.on_page_load = [&app] { on_page_load(app); };
  // The launch file holds the one-time address: it goes the moment the
  // window has used it, and a window refused (another process used the
  // address first) is opened again at the fresh one the bridge made.
  const fs::path launch_folder = data ? *data / "launch" : fs::path();
  std::atomic<bool> relaunch_requested{false};
  if (options.open_window) {
    server_options.on_launch = [&launch_folder] {
      std::error_code ec;
      fs::remove(launch_folder / "launch.html", ec);
    };
    server_options.on_launch_refused = [&relaunch_requested] { relaunch_requested = true; };
  }
#ifdef QUILLMOST_DEV_UI
  server_options.development = true;
  logger(LogTarget::App).info("the interface comes from its development server", {{"address", config->dev_url}});
#endif
  auto server = shell::BridgeServer::start(*config, dispatcher, events, std::move(operations), server_options);
  if (!server) {
    logger(LogTarget::App).error("start-up stopped", {{"error", server.error().message()}});
    return 1;
  }

  // The address is the way in for a browser the rider opens: printed, never
  // logged.
  auto print_address = [&server] {
    std::cout << fmt::format("Open this address in a browser to show Zembrane: {}", (*server)->launch_url())
              << std::endl;
  };
  std::optional<BrowserWindow> window;
  auto window_opened = std::chrono::steady_clock::now();
  const auto open_window = [&] {
    auto page = write_launch_page(launch_folder, (*server)->launch_url(), *config);
    auto plan = page ? plan_window(process_environment, *page, *data / "browser", *config, start)
                     : std::expected<BrowserLaunch, shell::ShellError>(std::unexpected(page.error()));
    if (plan && start.as_root) {
      logger(LogTarget::App)
          .warn("Chromium runs without its sandbox: the program runs as root, and Chromium refuses root otherwise");
    }
    if (plan && start.software_gl) {
      logger(LogTarget::App).info("no GPU here: the window draws WebGL in software");
    }
    if (plan) {
      auto opened = BrowserWindow::open(*plan, *data / "browser.log");
      if (opened) {
        window.emplace(std::move(*opened));
        window_opened = std::chrono::steady_clock::now();
        logger(LogTarget::App).info("the window is open");
      } else {
        logger(LogTarget::App).warn("no window", {{"reason", opened.error().message()}});
      }
    } else {
      logger(LogTarget::App).info("no window", {{"reason", plan.error().message()}});
    }
  };
  if (options.open_window) open_window();
  if (!window) {
    print_address();
  }

  const timespec tick{.tv_sec = 0, .tv_nsec = 100'000'000};
  while (true) {
    int signal = sigtimedwait(&stop_signals, nullptr, &tick);
    if (signal == SIGINT || signal == SIGTERM) {
      logger(LogTarget::App).info("stopping on request");
      break;
    }
    if (close_requested) break;
    if (relaunch_requested.exchange(false) && options.open_window) {
      if (window) window->close();
      window.reset();
      open_window();
      if (!window) print_address();
      continue;
    }
    if (show_requested.exchange(false)) {
      if (window) {
        window->raise();
      } else {
        print_address();
      }
    }
    if (raise_requested.exchange(false) && window) window->raise();
    if (int on = full_screen_requested.exchange(-1); on >= 0 && window) window->set_full_screen(on == 1);
    if (auto ended = window ? window->ended() : std::nullopt) {
      // A browser that fails at once (a display it cannot reach) showed no
      // window: the rider gets the address instead.
      if (!ended->success() && std::chrono::steady_clock::now() - window_opened < std::chrono::seconds(5)) {
        auto log = json::read_whole_file(*data / "browser.log");
        logger(LogTarget::App)
            .warn("the window could not be shown",
                  {{"status", ended->text()},
                   {"reason", browser_failure_reason(log.value_or("")).value_or("the browser said nothing")}});
        window.reset();
        print_address();
        continue;
      }
      logger(LogTarget::App).info("the window was closed");
      break;
    }
  }
  // A sign-in waiting for the browser ends now rather than when its wait
  // runs out: the slow lane's threads are joined on the way out.
  if (auto identity = app.states().take<identity::IdentityState>("identity", "exit")) {
    identity::cancel_sign_in(**identity);
  }
  events.close();
  (*server)->stop();
  if (window) window->close();
  if (options.open_window) {
    std::error_code ec;
    fs::remove(launch_folder / "launch.html", ec);
  }
  // Usage reports get one second to go out; what is left is lost.
  if (auto footfall = app.states().take<FootfallSender>("footfall", "exit")) (*footfall)->flush(std::chrono::seconds(1));
  runtime.shutdown();
  // The social feed's threads reach the handle: they end before it goes.
  if (auto feed = app.states().take<social::SocialFeed>("feed", "exit")) social::end_social(**feed);
  return 0;
}

}  // namespace quillmost::app
