// What a page sends the bridge: a command's argument body read key by key as
// the commands read it, and the video host setting made into a policy origin.
// Nothing crashes; a failure is always one of the bridge's sentences, and an
// origin that is admitted can never end or split a policy directive.

#include "common/json.hpp"
#include "shell/call.hpp"
#include "shell/config.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

template <class T>
void read_required(const quillmost::shell::Call& call, std::string_view key) {
  auto value = call.required<T>(key);
  if (!value && !value.error().message().starts_with("invalid args `")) std::abort();
}

template <class T>
void read_optional(const quillmost::shell::Call& call, std::string_view key) {
  auto value = call.optional<T>(key);
  if (!value && !value.error().message().starts_with("invalid args `")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto origin = quillmost::shell::video_host_origin(text)) {
    if (!origin->starts_with("http://") && !origin->starts_with("https://")) std::abort();
    if (origin->find_first_of(" \t\r\n;,'\"") != std::string::npos) std::abort();
  }

  auto parsed = quillmost::json::parse_value(text);
  if (!parsed) return 0;
  auto node = quillmost::json::from_value(*parsed);
  if (!node) return 0;
  auto call = quillmost::shell::Call::with_json("shift", std::move(*node));
  read_required<std::string>(call, "direction");
  read_required<nlohmann::json>(call, "value");
  read_required<bool>(call, "on");
  read_optional<std::int64_t>(call, "ride_id");
  read_optional<double>(call, "fraction");
  read_optional<std::vector<std::string>>(call, "tiles");
  return 0;
}
