/*
 * Formats floating-point numbers through one template on fmt's shortest round-trip form.
 */
#include "hardware/number_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace quillmost::hardware {
namespace {

template <class F>
std::string shortest(F value) {
  std::string text = fmt::format("{}", value);
  // 5 prints as "5" and becomes "5.0", while "1e+20", "inf" and "nan" stay unchanged.
  if (std::isfinite(value) && text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string float_text(double value) { return shortest(value); }
std::string float_text(float value) { return shortest(value); }

}  // namespace quillmost::hardware
