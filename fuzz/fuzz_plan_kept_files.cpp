// The kept and cached answer files of the training plan: any bytes give the
// file's content or an error, never a crash, and content that reads writes
// back to the same content.

#include "plan/kept_answers.hpp"
#include "plan/records.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <class T>
void round_trip(std::string_view text) {
  using namespace quillmost;
  auto value = json::read_text<T>(text);
  if (!value) return;
  auto back = json::read_text<T>(json::write_pretty(*value));
  if (!back || !(*back == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<plan::PlanAnswer>(text);
  round_trip<plan::TodaysRideWire>(text);
  round_trip<plan::Answer>(text);
  if (auto entries = json::read_text<std::vector<plan::KeptEntry<plan::PlanAnswer>>>(text)) {
    auto back = json::read_text<std::vector<plan::KeptEntry<plan::PlanAnswer>>>(
        json::to_ordered_json(*entries).dump());
    if (!back || *back != *entries) std::abort();
  }
  if (auto answers = json::read_text<std::map<std::string, plan::Answer>>(text)) {
    auto back = json::read_text<std::map<std::string, plan::Answer>>(json::to_ordered_json(*answers).dump());
    if (!back || *back != *answers) std::abort();
  }
  return 0;
}
