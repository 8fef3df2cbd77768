// The directory's answer records on arbitrary bodies: the first byte picks the
// record, the rest is the body. Reading never crashes and an unreadable body
// is always a message; a body read as a generic value never yields a
// non-finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "online/records.hpp"
#include "online/request.hpp"

using namespace quillmost;
using namespace quillmost::online;

namespace {

template <class T>
void read_as(std::string_view body) {
  auto record = json::read_text<T>(body);
  if (!record) (void)record.error().message();
}

bool finite_everywhere(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!finite_everywhere(item)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 11) {
    case 0: read_as<Refusal>(body); break;
    case 1: read_as<Granted>(body); break;
    case 2: read_as<RideEarning>(body); break;
    case 3: read_as<Progress>(body); break;
    case 4: read_as<ItemsReply>(body); break;
    case 5: read_as<Purchased>(body); break;
    case 6: read_as<AccountReply>(body); break;
    case 7: read_as<std::vector<SegmentKind>>(body); break;
    case 8: read_as<std::optional<Metric>>(body); break;
    case 9: read_as<Window>(body); break;
    default: {
      auto value = reply_as_json(transport::HttpResponse{200, {}, std::string(body)});
      if (value && !finite_everywhere(*value)) __builtin_trap();
      if (!value) (void)value.error().message();
    }
  }
  return 0;
}
