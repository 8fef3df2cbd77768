/*
 * Lets the rider choose one file and returns its path, nothing when the rider cancels, or an
 * error. The page's options are first checked and turned into a request, which choose_file answers
 * from a scripted variable, the desktop portal or zenity, in that order. Only the error text
 * no_file_dialog moves it on from the portal to zenity; another portal error, such as a wait that
 * ran out, is final. Each way of asking blocks its caller until the rider answers or the limit
 * passes.
 */
#include "app/file_dialog.hpp"

#include "app/logging.hpp"
#include "common/bytes.hpp"
#include "common/process.hpp"
#include "common/random.hpp"

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

namespace quillmost::app {

namespace {

// portal_path is both the object that takes the OpenFile call and the prefix of the request path
// on which the answer arrives.
constexpr const char* portal_service = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* file_chooser_interface = "org.freedesktop.portal.FileChooser";
constexpr const char* request_interface = "org.freedesktop.portal.Request";

// Glob patterns match case-sensitively; the page lists both cases where it
// wants both.
using PortalFilter = sdbus::Struct<std::string, std::vector<sdbus::Struct<std::uint32_t, std::string>>>;

}  // namespace

// Reads only the members it knows and stops at the first one it can't use. A missing or null title
// or filter list leaves the request's field empty, which the dialogs take as not given.
std::expected<OpenFileRequest, shell::CommandError> read_open_file_request(const nlohmann::json& options) {
  OpenFileRequest request;
  auto refuse = [](std::string_view why) {
    return std::unexpected(shell::CommandError(fmt::format("the file dialog's options are not usable: {}", why)));
  };
  if (!options.is_object()) return refuse("they are not an object");
  if (auto t = options.find("title"); t != options.end() && !t->is_null()) {
    if (!t->is_string()) return refuse("the title is not a text");
    request.title = t->get<std::string>();
  }
  for (const char* flag : {"multiple", "directory"}) {
    // Only a true flag is refused; a page may send false for either one.
    if (auto f = options.find(flag); f != options.end() && f->is_boolean() && f->get<bool>()) {
      return refuse(fmt::format("{} is not offered", flag));
    }
  }
  if (auto f = options.find("filters"); f != options.end() && !f->is_null()) {
    if (!f->is_array()) return refuse("the filters are not a list");
    for (const auto& item : *f) {
      FileFilter filter;
      // On a JSON value that is not an object, find gives end(), so these lookups may come before
      // the is_object check. That check is the first in the condition, so neither iterator is
      // dereferenced for such an item.
      auto name = item.find("name");
      auto extensions = item.find("extensions");
      if (!item.is_object() || name == item.end() || !name->is_string() || extensions == item.end() ||
          !extensions->is_array()) {
        return refuse("a filter is not {name, extensions}");
      }
      filter.name = name->get<std::string>();
      // The extension is later put after "*.", so "mp4" becomes "*.mp4". "fit gpx" would turn into
      // two patterns in zenity's blank-separated list, and an empty one would leave a bare "*.".
      for (const auto& e : *extensions) {
        // Glob characters, separators and blanks would change what the
        // dialogs' patterns match or split them.
        if (!e.is_string() || e.get<std::string>().empty() ||
            e.get<std::string>().find_first_of("/*?[]| \t\r\n") != std::string::npos) {
          return refuse("an extension is not a plain text");
        }
        filter.extensions.push_back(e.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  uri.remove_prefix(scheme.size());
  if (!uri.starts_with('/')) return std::nullopt;  // a remote host
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '\0') return std::nullopt;  // no path holds one
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // Two digits must follow the percent sign. In a text ending in "%2" the index i + 2 equals the
    // size, so the escape is cut short and the whole URI is refused.
    if (i + 2 >= uri.size()) return std::nullopt;
    const int hi = bytes::hex_digit_value(uri[i + 1]);
    const int lo = bytes::hex_digit_value(uri[i + 2]);
    // A negative value marks a character that is not a hex digit. "%00" is refused like a raw NUL,
    // because it would end the path early in C file calls.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    // Skips the two digits, and the loop's own increment skips the percent sign: "%20" gives 2 *
    // 16 + 0 = 32, a blank, and reading goes on after the 0.
    i += 2;
  }
  return path;
}

// Turns the portal's two-step answer into one blocking call. OpenFile returns only a request
// handle; the choice comes later as a Response signal, which a handler on the connection's event
// loop thread stores in locals here while this thread waits for it.
DialogAnswer portal_open_file(const OpenFileRequest& request, const std::string& bus_address,
                              std::chrono::milliseconds limit) {
  try {
    auto connection = bus_address.empty() ? sdbus::createSessionBusConnection()
                                          : sdbus::createSessionBusConnectionWithAddress(bus_address);
    // Eight random bytes give 16 hex digits, so that requests from one connection get different
    // paths.
    std::array<std::uint8_t, 8> token_bytes{};
    random::fill(token_bytes);
    std::string token = "quillmost_" + bytes::to_hex(token_bytes);
    // The portal answers on a request object whose path it derives from our
    // name and the token; listening there before the call leaves no gap.
    std::string sender = connection->getUniqueName().substr(1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    std::string request_path = fmt::format("{}/request/{}/{}", portal_path, sender, token);

    // The signal handler refers to these locals from the event loop's thread. They are declared
    // before the proxy that holds the handler, so the proxy is destroyed first.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::uint32_t> response;
    std::vector<std::string> uris;
    auto request_proxy = sdbus::createProxy(*connection, portal_service, request_path);
    request_proxy->uponSignal("Response").onInterface(request_interface).call(
        [&](std::uint32_t code, const std::map<std::string, sdbus::Variant>& results) {
          std::lock_guard lock(mutex);
          response = code;
          // A cancelled dialog may send no "uris". The type is checked before get, which throws on
          // a mismatch; without a usable list `uris` stays empty.
          if (auto it = results.find("uris"); it != results.end() && it->second.containsValueOfType<std::vector<std::string>>()) {
            uris = it->second.get<std::vector<std::string>>();
          }
          answered.notify_all();
        });
    request_proxy->finishRegistration();
    // The loop must run before OpenFile is called, so that the handler can take a Response at any
    // moment after it.
    connection->enterEventLoopAsync();

    std::vector<PortalFilter> filters;
    for (const auto& f : request.filters) {
      std::vector<sdbus::Struct<std::uint32_t, std::string>> globs;
      // The 0 marks the text as a glob pattern in the portal's filter format: "fit" becomes (0,
      // "*.fit").
      for (const auto& e : f.extensions) globs.emplace_back(0u, "*." + e);
      filters.emplace_back(f.name, std::move(globs));
    }
    std::map<std::string, sdbus::Variant> options{
        {"handle_token", sdbus::Variant(token)},
        {"multiple", sdbus::Variant(false)},
        {"directory", sdbus::Variant(false)},
        {"modal", sdbus::Variant(true)},
    };
    if (!filters.empty()) options.emplace("filters", sdbus::Variant(filters));
    auto portal = sdbus::createProxy(*connection, portal_service, portal_path);
    sdbus::ObjectPath handle;
    // The empty first argument is the parent window, so the dialog is tied to none.
    portal->callMethod("OpenFile")
        .onInterface(file_chooser_interface)
        .withArguments(std::string(), request.title, options)
        .storeResultsTo(handle);
    if (std::string(handle) != request_path) {
      logger(LogTarget::FileDialog).debug("the portal answers on another request path",
                                          {{"path", std::string(handle)}});
    }

    std::unique_lock lock(mutex);
    // The predicate also covers a Response that came before this wait began, whose notification
    // would otherwise be missed, and spurious wakeups.
    bool done = answered.wait_for(lock, limit, [&] { return response.has_value(); });
    // leaveEventLoop waits for the loop's thread to end, and a handler running there may still
    // need the mutex, so it is released first. With the thread gone, the results below are read
    // without a lock.
    lock.unlock();
    connection->leaveEventLoop();
    if (!done) return std::unexpected(shell::ShellError("the file dialog gave no answer"));
    // Code 0 means a choice was made and 1 that the rider cancelled. Other codes are errors, but
    // not no_file_dialog, so no second dialog follows.
    if (*response == 1) return std::optional<std::string>();
    if (*response != 0) return std::unexpected(shell::ShellError("the file dialog failed"));
    if (uris.empty()) return std::optional<std::string>();
    auto path = path_from_file_uri(uris.front());
    if (!path) return std::unexpected(shell::ShellError("the file dialog chose a file that is not on this machine"));
    return std::optional<std::string>(std::move(*path));
  } catch (const sdbus::Error& e) {
    // Errors thrown by the bus, from a failed connection to a refused OpenFile, all become
    // no_file_dialog, the one text that lets choose_file try zenity.
    logger(LogTarget::FileDialog).debug("the desktop portal did not answer", {{"error", e.getName()}});
    return std::unexpected(shell::ShellError(std::string(no_file_dialog)));
  } catch (const std::exception& e) {
    logger(LogTarget::FileDialog).debug("the desktop portal did not answer", {{"error", e.what()}});
    return std::unexpected(shell::ShellError(std::string(no_file_dialog)));
  }
}

// The arguments reach the program as a vector, so blanks in a title or filter name need no
// quoting.
std::vector<std::string> zenity_arguments(const OpenFileRequest& request) {
  // Each option and its value in one argument ("--title=…"), so that a value
  // beginning with "-" is never read as an option.
  std::vector<std::string> args{"--file-selection"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  for (const auto& f : request.filters) {
    std::string name = f.name;
    std::replace(name.begin(), name.end(), '|', '/');
    // The bar ends the name and each pattern adds its own leading blank: "Video" with mp4 and 360
    // gives "--file-filter=Video | *.mp4 *.360".
    std::string filter = "--file-filter=" + name + " |";
    for (const auto& e : f.extensions) filter += " *." + e;
    args.push_back(std::move(filter));
  }
  return args;
}

DialogAnswer gtk_open_file(const OpenFileRequest& request, const std::filesystem::path& program,
                           std::chrono::milliseconds limit) {
  process::Command command{.program = program, .args = zenity_arguments(request)};
  auto ran = process::run(std::move(command), limit);
  if (!ran) {
    logger(LogTarget::FileDialog).warn("the file dialog did not run", {{"error", ran.error().message()}});
    return std::unexpected(shell::ShellError("the file dialog failed"));
  }
  // Text on standard error is only logged; the exit status alone decides whether the dialog
  // failed.
  if (!ran->err.empty()) logger(LogTarget::FileDialog).debug("the file dialog said", {{"text", ran->err}});
  // zenity ends with 0 and the path on a line once a file is chosen, and with
  // 1 when the rider cancels or closes the dialog.
  if (ran->status.code() == 1) return std::optional<std::string>();
  // Exit code 1 has to be handled before this check, which would report a cancelled dialog as a
  // failure.
  if (!ran->status.success()) {
    logger(LogTarget::FileDialog).warn("the file dialog failed", {{"status", ran->status.text()}});
    return std::unexpected(shell::ShellError("the file dialog failed"));
  }
  std::string path = std::move(ran->out);
  // Only the one newline that ends zenity's output is removed. A newline still left after that
  // makes the answer unusable, as does a relative name such as "morning.fit".
  if (path.ends_with('\n')) path.pop_back();
  if (path.empty()) return std::optional<std::string>();
  if (!path.starts_with('/') || path.find('\n') != std::string::npos) {
    return std::unexpected(shell::ShellError("the file dialog gave an answer that is not a path"));
  }
  return std::optional<std::string>(std::move(path));
}

DialogAnswer choose_file(const OpenFileRequest& request, const DialogPlaces& places) {
  // A variable that is set but empty counts as a cancelled dialog; only an unset one goes on to
  // the portal. The scripted path is returned unchecked.
  if (auto scripted = places.env("QUILLMOST_FILE_DIALOG_ANSWER")) {
    if (scripted->empty()) return std::optional<std::string>();
    return std::optional<std::string>(*scripted);
  }
  auto chosen = portal_open_file(request, places.bus_address, places.limit);
  // Errors are told apart by their text, so portal_open_file must return exactly no_file_dialog
  // for zenity to get its turn.
  if (chosen || chosen.error() != shell::ShellError(std::string(no_file_dialog))) return chosen;
  auto has = [&](const char* name) {
    auto v = places.env(name);
    return v && !v->empty();
  };
  auto zenity = process::find_in_path("zenity");
  // zenity needs a display server. Without one, or without zenity, `chosen` still holds the
  // portal's no_file_dialog error, and that is the answer.
  if (!zenity || !(has("DISPLAY") || has("WAYLAND_DISPLAY"))) return chosen;
  logger(LogTarget::FileDialog).debug("no desktop portal answers; the GTK dialog is shown");
  return gtk_open_file(request, *zenity, places.limit);
}

shell::Outcome open_file_dialog(const nlohmann::json& options) {
  auto request = read_open_file_request(options);
  if (!request) return std::unexpected(request.error());
  // A rider may look for a file for a long while.
  auto chosen = choose_file(*request, {.bus_address = "", .env = process_environment, .limit = std::chrono::hours(1)});
  if (!chosen) return std::unexpected(shell::CommandError(chosen.error().message()));
  // `chosen` is an expected around an optional: the first level tells failure from an answer, the
  // second a cancelled dialog from a path.
  if (!*chosen) return nlohmann::json(nullptr);
  return nlohmann::json(**chosen);
}

}  // namespace quillmost::app
