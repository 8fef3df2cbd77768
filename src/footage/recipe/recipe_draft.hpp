#pragma once
// The first recipe of a route, the name of a new route's folder, the recipe
// kept in a route's folder, and whether an edited recipe may be saved over
// the stored one.
//
//   auto draft = footage::make_draft_recipe(reading);   // parts not hashed yet
//   auto name = footage::recipe_name_from_file("GX010123.MP4", "2024-05-01");  // "gx010123-2024-05-01"
//   auto saved = footage::save_checked_recipe(edited_value, stored_text, /*parts_may_be_unhashed=*/true);

#include "footage/errors.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage/camera/video.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

// What a draft takes from a video reading: the chapter files' names in
// order, the video's length, the stretch with a GPS lock when there is one,
// and the sentences of the refusals that keep the video from being a route.
struct DraftFacts {
  std::vector<std::string> file_names;
  double duration_s = 0;
  std::optional<TimeRange> gps_lock;
  std::vector<std::string> refusals;
};

// The draft recipe with the given hash per part, checked as a whole and
// required to be hashed. Refusals give Footage with their sentences joined
// by spaces; a count of hashes other than the parts', or a file name that is
// not one plain name (footage/names.hpp), gives Footage too.
std::expected<Recipe, FootageError> build_draft_recipe(const DraftFacts& facts, const std::vector<std::string>& hashes);
// The draft as it is stored: built with placeholder hashes (so it passes the
// check as if hashed), then every part marked not hashed yet.
std::expected<Recipe, FootageError> make_draft_recipe(const DraftFacts& facts);

// The facts of a video reading that a draft takes.
DraftFacts draft_facts(const VideoReading& reading);
std::expected<Recipe, FootageError> build_draft_recipe(const VideoReading& reading,
                                                       const std::vector<std::string>& hashes);
std::expected<Recipe, FootageError> make_draft_recipe(const VideoReading& reading);
// A reading as the interface sends it back (its own reader's refusal becomes
// Unreadable), drafted.
std::expected<Recipe, FootageError> draft_recipe_from_video(const nlohmann::json& reading);

// "{stem}-{second}" in lower-case ASCII letters, digits and single dashes,
// with no dash at either end; may be empty.
std::string recipe_name_from_file(std::string_view file_name, std::string_view second);

// A route folder's recipe text, read and checked; every part hashed unless
// `parts_may_be_unhashed` (a hashing record lies beside the recipe).
std::expected<Recipe, FootageError> read_route_folder_recipe(std::string_view text, bool parts_may_be_unhashed);

// The recipe to write when the interface saves `edited` over the stored
// recipe text (none when there is no stored recipe): the edited recipe read
// as text and checked; a stored recipe that reads and passes must name the
// same footage files, and gives its hashes to the edited recipe's unhashed
// parts; a stored recipe that does not read or pass is ignored.
std::expected<Recipe, FootageError> save_checked_recipe(const nlohmann::json& edited,
                                                        std::optional<std::string_view> stored_text,
                                                        bool parts_may_be_unhashed);

}  // namespace quillmost::footage
