// The workout control the page sends with `workout_control`, read from
// arbitrary text. Reading never crashes and a refusal always has a message;
// an accepted control names one of the player's six kinds, carries steps only
// with "step_intensity", and its own plain form reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ride/commands.hpp"

using namespace quillmost;

namespace {

constexpr std::string_view kind_names[] = {"toggle_erg",     "step_intensity", "accept_easier",
                                           "decline_easier", "skip_block",     "end_effort"};

std::string plain_form(const ride::WorkoutControlWire& control) {
  std::string text = "{\"kind\":\"";
  text += kind_names[static_cast<std::size_t>(control.kind)];
  text += '"';
  if (control.kind == ride::WorkoutControlKind::StepIntensity) {
    text += ",\"steps\":" + std::to_string(control.steps);
  }
  text += '}';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto control = json::read_text<ride::WorkoutControlWire>(text);
  if (!control) {
    if (control.error().message().empty()) std::abort();
    return 0;
  }
  if (static_cast<std::size_t>(control->kind) >= std::size(kind_names)) std::abort();
  if (control->kind != ride::WorkoutControlKind::StepIntensity && control->steps != 0) std::abort();
  const auto again = json::read_text<ride::WorkoutControlWire>(plain_form(*control));
  if (!again || *again != *control) std::abort();
  return 0;
}
