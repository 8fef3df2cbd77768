// An asset address as the page (or any local program holding the session)
// asks for it: decoding is total, never yields a relative path, a byte 0 or
// a ".." part, and gives back every path that asset_url wrote.

#include "shell/asset_scope.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using quillmost::shell::asset_path_of;
  for (const std::string& target : {text, std::string(quillmost::shell::asset_prefix) + text}) {
    const auto path = asset_path_of(target);
    if (!path) continue;
    if (!path->is_absolute() || path->native().find('\0') != std::string::npos) std::abort();
    for (const auto& part : *path) {
      if (part == "..") std::abort();
    }
  }
  // What the encoder writes of an absolute UTF-8 path without ".." decodes
  // back to it.
  if (!text.starts_with('/') || text.find('\0') != std::string::npos) return 0;
  const std::filesystem::path original(text);
  for (const auto& part : original) {
    if (part == "..") return 0;
  }
  const auto url = quillmost::shell::asset_url(original);
  const auto back = asset_path_of(url);
  // Bytes that are not UTF-8 were replaced on the way: no round trip then.
  if (url.find("%EF%BF%BD") != std::string::npos) return 0;
  if (!back || back->native() != text) std::abort();
  return 0;
}
