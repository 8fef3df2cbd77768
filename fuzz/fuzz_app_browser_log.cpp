// The browser's log, read when the window could not open: whatever Chromium
// (or another program named as the browser) wrote there, the reason is one
// line of it, never empty and never with a line break.

#include "app/browser.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  auto reason = quillmost::app::browser_failure_reason(log);
  if (reason) {
    if (reason->empty() || reason->find('\n') != std::string::npos) std::abort();
    if (log.find(*reason) == std::string_view::npos) std::abort();
  }
  return 0;
}
