#pragma once
// Numbers as the device code writes them in logs and in the device report:
// the shortest text that reads back to the same value, with an integral value
// keeping one decimal (5.0).

#include <string>

namespace quillmost::hardware {

std::string float_text(double value);
std::string float_text(float value);

}  // namespace quillmost::hardware
