// The kept and cached answer files of the training plan: any bytes give the
// file's content or an error, never a crash, and content that reads writes
// back to the same content.

#include "plan/felt_effort.hpp"
#include "plan/goal.hpp"
#include "plan/kept_answers.hpp"
#include "plan/records.hpp"
#include "plan/ride_answers.hpp"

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

// The content members of the files, written as their owners write them.
template <class T>
void round_trip_tree(std::string_view text) {
  using namespace quillmost;
  auto value = json::read_text<T>(text);
  if (!value) return;
  auto back = json::read_text<T>(json::to_ordered_json(*value).dump());
  if (!back || !(*back == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<plan::PlanAnswer>(text);
  round_trip<plan::TodaysRideWire>(text);
  round_trip<plan::Answer>(text);
  round_trip<plan::PendingGoal>(text);
  round_trip<store::UploadAnswer>(text);
  round_trip_tree<std::vector<plan::KeptEntry<plan::PlanAnswer>>>(text);
  round_trip_tree<std::vector<plan::KeptEntry<store::UploadAnswer>>>(text);
  round_trip_tree<std::map<std::string, plan::Answer>>(text);
  round_trip_tree<std::map<std::string, plan::PendingGoal>>(text);
  round_trip_tree<std::vector<plan::PendingAnswer>>(text);
  return 0;
}
