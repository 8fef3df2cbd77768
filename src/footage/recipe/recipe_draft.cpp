/*
 * Makes a route's first recipe from a video reading and decides what is written when an edited
 * recipe is saved. A reading is reduced to DraftFacts, built into a recipe with fixed starting
 * keyframes and put through check_recipe; the stored draft then has its digests emptied. Saving
 * reads the edited value as a file would be read, compares its footage with a usable stored recipe
 * and takes over the digests it lacks. Nothing here touches the disk: texts and values come in,
 * and recipes or errors go out.
 */
#include "footage/recipe/recipe_draft.hpp"

#include "common/json_write.hpp"
#include "footage/camera/names.hpp"

#include <string>

namespace quillmost::footage {

namespace {

// The separator goes between entries only, so one text comes back unchanged and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& texts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += between;
    out += texts[i];
  }
  return out;
}

std::vector<std::string> part_names(const Recipe& recipe) {
  std::vector<std::string> names;
  names.reserve(recipe.footage.parts.size());
  for (const FootagePart& p : recipe.footage.parts) names.push_back(p.file_name);
  return names;
}

// A stored recipe counts only when it reads and passes the check.
std::optional<Recipe> usable_stored(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto stored = parse_recipe_value(*text);
  // Uses check_recipe, which ignores digests, so a stored recipe that is only partly hashed still
  // counts and can pass on the digests it has.
  if (!stored || !check_recipe(*stored)) return std::nullopt;
  return std::move(*stored);
}

}  // namespace

std::expected<Recipe, FootageError> build_draft_recipe(const DraftFacts& facts, const std::vector<std::string>& hashes) {
  if (!facts.refusals.empty()) return std::unexpected(FootageError::Footage{joined(facts.refusals, " ")});
  // Guards the loop below that reads hashes[i] for every file name. Two names with one hash end
  // here with "2 parts were read and 1 hashed".
  if (hashes.size() != facts.file_names.size()) {
    return std::unexpected(FootageError::Footage{std::to_string(facts.file_names.size()) + " parts were read and " +
                                                 std::to_string(hashes.size()) + " hashed"});
  }
  // The names come back from the interface with the reading: a recipe only
  // ever names files of the video's own folder.
  for (const std::string& name : facts.file_names) {
    if (!is_plain_file_name(name)) {
      return std::unexpected(FootageError::Footage{"\"" + name + "\" is not the name of a file in the video's folder"});
    }
  }
  Recipe r;
  r.version = recipe_version;
  // front() needs the guard on an empty list. Such a draft carries on without parts and is refused
  // by check_recipe with NoParts.
  r.footage.source = facts.file_names.empty() ? std::string() : facts.file_names.front();
  for (std::size_t i = 0; i < facts.file_names.size(); ++i) r.footage.parts.push_back({facts.file_names[i], hashes[i]});
  r.footage.projection = Projection::Rectilinear;
  // Without a GPS lock the whole video is kept. A duration of 0 then gives the range {0, 0}, which
  // check_recipe refuses as empty.
  r.keep = {facts.gps_lock ? *facts.gps_lock : TimeRange{0, facts.duration_s}};
  r.keep_side = KeepSide::Right;
  // This and the next two lists start with one keyframe at 0 s, even when the GPS lock begins
  // later. The values are positional, so they depend on the field order of the keyframe types.
  r.road = {{0, 0, 2.5}};
  r.lighting = {{0, 180, 30, 2.6, 0.5, 5500, 1.4}};
  r.draw_range = {{0, 60, 8}};
  // The whole check runs before the digest test, so an empty hash is reported as PartNotHashed
  // only when everything else is in order.
  if (auto ok = check_recipe(r); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_parts_hashed(r.footage); !ok) return std::unexpected(std::move(ok.error()));
  return r;
}

std::expected<Recipe, FootageError> make_draft_recipe(const DraftFacts& facts) {
  // A placeholder digest per part lets the draft pass the whole check; it is
  // stored with its parts marked not hashed, for route publishing to hash.
  const std::vector<std::string> placeholders(facts.file_names.size(), std::string(64, '0'));
  auto draft = build_draft_recipe(facts, placeholders);
  if (!draft) return draft;
  // Emptying the digests makes check_parts_hashed refuse the draft until real ones are filled in.
  for (FootagePart& p : draft->footage.parts) p.sha256.clear();
  return draft;
}

DraftFacts draft_facts(const VideoReading& reading) {
  DraftFacts facts;
  for (const VideoPart& part : reading.parts) facts.file_names.push_back(part.file_name);
  facts.duration_s = reading.duration_s;
  facts.gps_lock = reading.gps_lock;
  for (const Refused& refused : reading.refusals) facts.refusals.push_back(refused.reason);
  return facts;
}

std::expected<Recipe, FootageError> build_draft_recipe(const VideoReading& reading,
                                                       const std::vector<std::string>& hashes) {
  return build_draft_recipe(draft_facts(reading), hashes);
}

std::expected<Recipe, FootageError> make_draft_recipe(const VideoReading& reading) {
  return make_draft_recipe(draft_facts(reading));
}

std::expected<Recipe, FootageError> draft_recipe_from_video(const nlohmann::json& value) {
  QUILLMOST_TRY(reading, parse_video_reading(value));
  return make_draft_recipe(reading);
}

// "Col  du_Test!.mp4" with an empty second text loses its extension and becomes "Col  du_Test!-".
// Each run of other characters turns into one dash, giving "col-du-test-", and the loop at the end
// strips the last dash.
std::string recipe_name_from_file(std::string_view file_name, std::string_view second) {
  const std::size_t dot = file_name.rfind('.');
  // Only the last extension is cut, so "a.b.c" keeps "a.b". A dot in first place is not taken for
  // an extension, or ".hidden" would leave nothing.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  const std::string text = std::string(stem) + "-" + std::string(second);
  std::string out;
  // Every byte of a character outside ASCII is outside the kept set, so the
  // bytes of one such character add at most the one dash it stands for.
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      // Skipped while the name is empty or already ends in a dash, which rules out leading and
      // doubled dashes.
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Empty when no ASCII letter or digit was found, so the caller has to handle a name of no
  // length.
  return out;
}

std::expected<Recipe, FootageError> read_route_folder_recipe(std::string_view text, bool parts_may_be_unhashed) {
  return parts_may_be_unhashed ? check_recipe_for_hashing(text) : read_recipe_file(text);
}

std::expected<Recipe, FootageError> save_checked_recipe(const nlohmann::json& edited_value,
                                                        std::optional<std::string_view> stored_text,
                                                        bool parts_may_be_unhashed) {
  // Read as text, as a file would be: a wrong version is refused as such.
  auto edited = check_recipe_for_hashing(json::write_compact(edited_value));
  if (!edited) return edited;
  // With no usable stored recipe there is nothing to compare or copy, and the edited recipe stands
  // on its own.
  if (auto stored = usable_stored(stored_text)) {
    const auto names = part_names(*edited);
    const auto stored_names = part_names(*stored);
    // Order counts: the same files in another order are refused. Equality also means equal length,
    // which keeps the index into the stored parts below in range.
    if (names != stored_names) {
      return std::unexpected(FootageError::OtherFootage{joined(names, ", "), joined(stored_names, ", ")});
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string& digest = edited->footage.parts[i].sha256;
      // Fills gaps only; a digest that the edited recipe already has is kept, even if the stored
      // one differs.
      if (digest.empty()) digest = stored->footage.parts[i].sha256;
    }
  }
  // The edited recipe passed check_recipe when it was read, and filling in digests changes nothing
  // that check looks at.
  if (parts_may_be_unhashed) return edited;
  if (auto ok = check_recipe_parts(*edited); !ok) return std::unexpected(std::move(ok.error()));
  return edited;
}

}  // namespace quillmost::footage
