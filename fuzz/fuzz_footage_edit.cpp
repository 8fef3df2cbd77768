// A recipe edit read and applied on arbitrary bytes: the input is split at
// its first NUL into a recipe and an edit, both parsed as JSON values.
// Nothing may crash, and a refused edit leaves the recipe as it was.

#include "common/json.hpp"
#include "footage/recipe/edit.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  const std::string_view recipe_text = cut == std::string_view::npos ? std::string_view("{}") : all.substr(0, cut);
  const std::string_view edit_text = cut == std::string_view::npos ? all : all.substr(cut + 1);
  auto edit_value = quillmost::json::parse_value(edit_text);
  if (!edit_value) return 0;
  auto edit = quillmost::footage::read_recipe_edit(*edit_value);
  auto recipe_value = quillmost::json::parse_value(recipe_text);
  if (!recipe_value) return 0;
  auto result = quillmost::footage::edit_recipe_json(*recipe_value, *edit_value);
  if (result) (void)quillmost::footage::serialize_recipe(*result);
  auto recipe = quillmost::footage::parse_recipe(*recipe_value);
  if (recipe && edit) {
    const auto before = *recipe;
    (void)quillmost::footage::apply_recipe_edit(*recipe, *edit);
    if (!(*recipe == before)) std::abort();
  }
  return 0;
}
