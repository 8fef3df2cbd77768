// A request's Accept-Encoding header, as any browser or other local program
// sends it: the answer is total, and a brotli entry at the end decides it.

#include "shell/assets.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  (void)quillmost::shell::accepts_brotli(header);
  if (!quillmost::shell::accepts_brotli(header + ",br")) std::abort();
  if (quillmost::shell::accepts_brotli(header + ",br;q=0")) std::abort();
  if (header.find_first_of("bB*") == std::string::npos && quillmost::shell::accepts_brotli(header)) std::abort();
  return 0;
}
