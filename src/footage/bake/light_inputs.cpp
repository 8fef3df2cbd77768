/*
 * Reads and writes LightInputs through its json_record, so both directions follow the one field
 * list in the header.
 */
#include "footage/bake/light_inputs.hpp"

#include <utility>

namespace quillmost::footage {

std::expected<LightInputs, json::Error> read_light_inputs_text(std::string_view text) {
  return json::read_text<LightInputs>(text);
}

nlohmann::ordered_json light_inputs_to_json(const LightInputs& x) { return json::to_ordered_json(x); }

}  // namespace quillmost::footage
