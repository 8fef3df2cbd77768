// quillmost-installer: puts an unpacked release in place of the installed
// program folder and starts the program again.
//
//   quillmost-installer --wait-pid PID --current FOLDER --staged FOLDER
//                       --program NAME [--wait-ms N] [--grace-ms N] -- ARGS...
//
// 1. Waits until the process PID has ended (at most --wait-ms, 60 s by
//    default; past that nothing is touched and it ends with status 3).
// 2. Renames FOLDER to FOLDER.previous and the staged folder, a sibling, to
//    FOLDER.
// 3. Starts FOLDER/NAME with ARGS (an argument vector; no shell) and gives it
//    --grace-ms (2 s by default) to fail: a program that ends with a failure
//    within it is taken out again and the previous folder put back and
//    started (status 1). Otherwise the previous folder is removed (status 0).

#include "common/process.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmost::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often the old process is looked for while it ends.
constexpr auto poll_interval = 50ms;

struct Options {
  pid_t wait_pid = 0;
  fs::path current;
  fs::path staged;
  std::string program;
  std::chrono::milliseconds wait{60s};
  std::chrono::milliseconds grace{2s};
  std::vector<std::string> args;
};

void usage(std::ostream& out) {
  out << "usage: quillmost-installer --wait-pid PID --current FOLDER --staged FOLDER --program NAME\n"
         "                           [--wait-ms N] [--grace-ms N] -- ARGS...\n";
}

std::optional<long long> number(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long n = std::stoll(text, &used);
    if (used != text.size() || n < 0) return std::nullopt;
    return n;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string v = argv[++i];
    if (a == "--wait-pid") {
      auto n = number(v);
      if (!n || *n == 0) return std::nullopt;
      o.wait_pid = static_cast<pid_t>(*n);
    } else if (a == "--current") {
      o.current = v;
    } else if (a == "--staged") {
      o.staged = v;
    } else if (a == "--program") {
      o.program = v;
    } else if (a == "--wait-ms") {
      auto n = number(v);
      if (!n) return std::nullopt;
      o.wait = std::chrono::milliseconds(*n);
    } else if (a == "--grace-ms") {
      auto n = number(v);
      if (!n) return std::nullopt;
      o.grace = std::chrono::milliseconds(*n);
    } else {
      return std::nullopt;
    }
  }
  for (; i < argc; ++i) o.args.emplace_back(argv[i]);
  if (o.wait_pid == 0 || o.current.empty() || o.staged.empty() || o.program.empty()) return std::nullopt;
  return o;
}

std::string checked(const Options& o) {
  const fs::path current = o.current.lexically_normal();
  const fs::path staged = o.staged.lexically_normal();
  if (!current.has_filename() || !staged.has_filename()) return "the folders must be named folders";
  if (current.parent_path() != staged.parent_path()) return "the staged folder must stand beside the current one";
  if (o.program.find('/') != std::string::npos || o.program == "." || o.program == "..") {
    return "the program must be a name inside the folder";
  }
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(current, ec))) return "the current folder is not a folder";
  if (!fs::is_directory(fs::symlink_status(staged, ec))) return "the staged folder is not a folder";
  return {};
}

std::optional<process::Child> start(const fs::path& folder, const Options& o) {
  process::Command command{.program = folder / o.program, .args = o.args, .working_folder = folder};
  command.stdout_to = process::Output::null();
  command.stderr_to = process::Output::null();
  auto child = process::Child::spawn(command);
  if (!child) {
    std::cerr << "quillmost-installer: " << child.error().message() << "\n";
    return std::nullopt;
  }
  return std::move(*child);
}

// The program runs on after we end: its handle is let go without stopping it.
void let_run(process::Child child) { (void)new process::Child(std::move(child)); }

int run(const Options& o) {
  if (auto why = checked(o); !why.empty()) {
    std::cerr << "quillmost-installer: " << why << "\n";
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + o.wait;
  while (process::is_alive(o.wait_pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "quillmost-installer: process " << o.wait_pid << " did not end; nothing was changed\n";
      return 3;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  const fs::path current = o.current.lexically_normal();
  const fs::path staged = o.staged.lexically_normal();
  fs::path previous = current;
  previous += ".previous";
  std::error_code ec;
  fs::remove_all(previous, ec);
  fs::rename(current, previous, ec);
  if (ec) {
    std::cerr << "quillmost-installer: the installed folder cannot be moved aside: " << ec.message() << "\n";
    return 1;
  }
  fs::rename(staged, current, ec);
  if (ec) {
    std::cerr << "quillmost-installer: the new release cannot be put in place: " << ec.message() << "\n";
    fs::rename(previous, current, ec);
    if (auto old = start(current, o)) let_run(std::move(*old));
    return 1;
  }
  auto started = start(current, o);
  std::optional<process::ExitStatus> ended;
  if (started) ended = started->wait_for(o.grace);
  if (started && (!ended || ended->success())) {
    if (!ended) let_run(std::move(*started));
    fs::remove_all(previous, ec);
    return 0;
  }
  // The new release does not start: the previous one comes back.
  std::cerr << "quillmost-installer: the new release did not start ("
            << (ended ? ended->text() : std::string("not started")) << "); the previous one is put back\n";
  fs::path failed = current;
  failed += ".failed";
  fs::remove_all(failed, ec);
  fs::rename(current, failed, ec);
  fs::rename(previous, current, ec);
  if (!ec) {
    if (auto old = start(current, o)) let_run(std::move(*old));
  }
  fs::remove_all(failed, ec);
  return 1;
}

}  // namespace
}  // namespace quillmost::installer

int main(int argc, char** argv) {
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      quillmost::installer::usage(std::cout);
      return 0;
    }
  }
  auto options = quillmost::installer::parse(argc, argv);
  if (!options) {
    quillmost::installer::usage(std::cerr);
    return 2;
  }
  return quillmost::installer::run(*options);
}
