/*
 * Runs the session server as a child process and learns from its standard output when it can be
 * used. start spawns the program with a pipe and reads lines until one says "ready", keeping the
 * port that port_of_line found on the way; other outcomes become a RehearsalError. The
 * ServerProcess it returns owns the child, and stop, which the destructor also calls, ends it.
 */
#include "tools/rehearsal/server_process.hpp"

#include <fmt/format.h>

#include <charconv>

namespace quillmost::rehearsal {

std::optional<std::uint16_t> port_of_line(std::string_view line) {
  constexpr std::string_view prefix = "tcp_port=";
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  // value is wider than 16 bits, so 65536 is seen and refused here instead of wrapping to 0 in the
  // cast below.
  if (line.empty() || ec != std::errc{} || ptr != line.data() + line.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<ServerProcess, RehearsalError> ServerProcess::start(const std::string& program,
                                                               const std::vector<std::string>& args,
                                                               std::chrono::milliseconds limit) {
  auto child = process::Child::spawn(process::Command{
      .program = program, .args = args, .stdout_to = process::Output::pipe()});
  if (!child) {
    return std::unexpected(RehearsalError(fmt::format("could not start the session server {}: {}", program, child.error().reason())));
  }
  // A child that never gets ready is killed and collected as `child` goes.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  process::LineReader lines(child->stdout_fd());
  std::optional<std::uint16_t> port;
  for (;;) {
    auto line = lines.next(deadline);
    if (line) {
      // The port, then "ready".
      if (auto found = port_of_line(*line)) port = found;
      if (*line != "ready") continue;
      if (!port) return std::unexpected(RehearsalError("the session server said it was ready without saying its port"));
      return ServerProcess(std::move(*child), *port);
    }
    switch (line.error()) {
      case process::LineReader::End::Closed: {
        // Its output ended before "ready": it has exited (or is about to).
        const auto status = child->wait_for(std::chrono::seconds(2));
        if (!status) return std::unexpected(RehearsalError("the session server closed its output before it was ready"));
        return std::unexpected(RehearsalError(fmt::format("the session server exited before it was ready ({})", status->text())));
      }
      case process::LineReader::End::TimedOut:
        return std::unexpected(RehearsalError(fmt::format("the session server was not ready within {} ms", limit.count())));
      case process::LineReader::End::TooLong:
        return std::unexpected(RehearsalError("the session server printed too much before it was ready"));
      case process::LineReader::End::Failed:
        return std::unexpected(RehearsalError("could not read from the session server"));
    }
  }
}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::stop(std::chrono::milliseconds grace) {
  // With no process there is no ending to report. The destructor comes through here as well, also
  // for an object that has been moved from.
  if (child_.pid() < 0) return "";
  return child_.terminate(grace).text();
}

}  // namespace quillmost::rehearsal
