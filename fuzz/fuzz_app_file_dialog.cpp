// What the page asks of the open-file dialog and what a dialog answers: the
// options are read or refused, an admitted filter never reaches zenity with a
// pattern that globs or splits, and a file URI becomes a path without a NUL.

#include "app/file_dialog.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto path = quillmost::app::path_from_file_uri(text)) {
    if (!path->starts_with('/') || path->find('\0') != std::string::npos) std::abort();
  }

  auto options = nlohmann::json::parse(text, nullptr, false);
  if (options.is_discarded()) return 0;
  auto request = quillmost::app::read_open_file_request(options);
  if (!request) return 0;
  for (const auto& filter : request->filters) {
    for (const auto& e : filter.extensions) {
      if (e.empty() || e.find_first_of("/*?[]| \t\r\n") != std::string::npos) std::abort();
    }
  }
  auto args = quillmost::app::zenity_arguments(*request);
  if (args.empty() || args.front() != "--file-selection") std::abort();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].starts_with("--title=") && !args[i].starts_with("--file-filter=")) std::abort();
  }
  return 0;
}
