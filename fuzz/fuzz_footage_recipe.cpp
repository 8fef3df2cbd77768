// Recipe text on arbitrary bytes: nothing may crash, and a recipe that reads
// writes text that reads back to the same recipe, in both written forms.

#include "footage/recipe/recipe.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto recipe = quillmost::footage::parse_recipe_value(text);
  if (!recipe) {
    (void)recipe.error().message();
    return 0;
  }
  (void)quillmost::footage::check_recipe_parts(*recipe);
  // Only a recipe in the array form reaches here with another version (an
  // object's version is checked before its members); it is refused when
  // checked, and its written text is refused by that version alone.
  if (recipe->version != quillmost::footage::recipe_version) return 0;
  // Not-a-number never reads, so equality holds for every recipe read.
  auto again = quillmost::footage::parse_recipe_value(quillmost::footage::write_recipe(*recipe));
  if (!again || !(*again == *recipe)) std::abort();
  auto compact = quillmost::footage::parse_recipe_value(quillmost::footage::serialize_recipe(*recipe));
  if (!compact || !(*compact == *recipe)) std::abort();
  return 0;
}
