/*
 * Reads the machine's memory from Linux's meminfo text, and answers for the measurement mode,
 * which has no plan. A file that cannot be opened or understood leaves the memory empty.
 */
#include "app/machine.hpp"

#include "app/browser.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

namespace quillmost::app {

std::optional<double> memory_gb_of_meminfo(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    auto end = meminfo.find('\n', at);
    auto line = meminfo.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Steps past the newline, or to the end when the last line has none, which ends the loop.
    at = end == std::string_view::npos ? meminfo.size() : end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    auto first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    line.remove_prefix(first);
    std::uint64_t kib = 0;
    auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    // What follows the digits must be exactly " kB": "12x kB" leaves "x kB" and is refused.
    if (ec != std::errc{} || std::string_view(rest, line.data() + line.size()) != " kB" || kib == 0) {
      return std::nullopt;
    }
    return static_cast<double>(kib) / (1024.0 * 1024.0);
  }
  return std::nullopt;
}

MachineSignals read_machine_signals(const std::filesystem::path& proc_meminfo) {
  MachineSignals signals;
  std::ifstream in(proc_meminfo, std::ios::binary);
  if (in) {
    // Read to the end of the stream, because files under /proc report a size of zero.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    signals.memory_gb = memory_gb_of_meminfo(text);
  }
  return signals;
}

const std::optional<MeasurePlan>& measure_plan() {
  // Set up once, on the first call, so the returned reference stays valid afterwards.
  static const std::optional<MeasurePlan> plan = [] {
    // The variables are read and set aside: the mode is off in this program.
    (void)process_environment("QUILLMOST_MEASURE");
    (void)process_environment("QUILLMOST_MEASURE_OUT");
    return std::optional<MeasurePlan>();
  }();
  return plan;
}

}  // namespace quillmost::app
