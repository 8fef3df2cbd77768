#include "platform/links/open_link.hpp"

#include "common/bytes.hpp"
#include "common/process.hpp"

#include <thread>

namespace quillmost::platform::links {

namespace {
// Long enough for xdg-open to find and start a browser that fails at once.
constexpr std::chrono::milliseconds opener_wait{3000};
}  // namespace

bool openable_link(std::string_view address) {
  if (!address.starts_with("https://")) return false;
  if (!bytes::validate_utf8(address)) return false;
  for (std::size_t i = 0; i < address.size();) {
    const std::size_t n = bytes::utf8_sequence_length(address, i);
    const std::string_view character = address.substr(i, n);
    const auto b0 = static_cast<unsigned char>(character[0]);
    if (n == 1 && (b0 <= 0x20 || b0 == 0x7F)) return false;
    if (n == 2 && b0 == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F) return false;
    if (bytes::trim_unicode_whitespace(character).empty()) return false;
    i += n;
  }
  return true;
}

std::expected<void, LinkError> open_in_browser(std::string_view address) {
  if (!openable_link(address)) {
    return std::unexpected(LinkError(std::string(address) + " is not an https address, so it is not opened."));
  }
  process::Command command{.program = "xdg-open", .args = {std::string(address)}};
  command.stdout_to = process::Output::null();
  command.stderr_to = process::Output::null();
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(LinkError("xdg-open: " + child.error().reason()));
  // xdg-open hands the address on and ends at once on most desktops; when
  // no browser would start (Chromium as root, none installed) it ends with a
  // failure, which the caller must hear. A browser it runs itself keeps it
  // going: past the wait, the address is taken as opened.
  if (auto ended = child->wait_for(opener_wait)) {
    if (!ended->success()) return std::unexpected(LinkError("xdg-open found no browser that would open it (" + ended->text() + ")"));
    return {};
  }
  // Not waited for further; a thread of its own collects it when it ends.
  std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
  return {};
}

}  // namespace quillmost::platform::links
