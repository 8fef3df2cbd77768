#pragma once
// Whether a recipe's route package is current, and what the route status
// says of it: the freshness sentence, the package state, the nine check
// rows, the size limit of each package file by its name, and the sentence
// for a package file that cannot be read.
//
//   auto why = footage::package_freshness(recipe_digest, state, inputs);   // none: current
//   auto ps = footage::package_state(recipe_digest, log_text, state, inputs, running);
//   auto rows = footage::route_status::check_rows(finish_rows, ps, segments, track_row);

#include "common/json_record.hpp"
#include "common/json_tagged.hpp"
#include "footage/bake/bake_state.hpp"
#include "footage/editor/editor_section.hpp"
#include "footage/report/finish_checklist.hpp"
#include "footage/bake/light_inputs.hpp"
#include "common/sentence_error.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmost::footage {

// Why the package is not current, or none when it is.
std::optional<std::string> package_freshness(std::string_view recipe_sha256, const std::optional<BakeState>& state,
                                             const std::optional<LightInputs>& inputs);

// How many lines of the bake log a failed package shows.
inline constexpr std::size_t log_tail_lines = 40;

struct PackageState {
  struct UpToDate {
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
  };
  struct OutOfDate {
    friend bool operator==(const OutOfDate&, const OutOfDate&) = default;
  };
  struct Updating {
    std::optional<double> fraction;  // the light stage's, when it runs with one
    friend bool operator==(const Updating&, const Updating&) = default;
  };
  struct Failed {
    std::string reason;
    std::vector<std::string> log_tail;  // oldest first
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<UpToDate, OutOfDate, Updating, Failed> value;
  friend bool operator==(const PackageState&, const PackageState&) = default;
};

// The members beside the tag of the states that have any.
constexpr auto json_record(json::Tag<PackageState::Updating>) {
  using U = PackageState::Updating;
  return json::record<U>("PackageUpdating", {}, json::field("fraction", &U::fraction));
}
constexpr auto json_record(json::Tag<PackageState::Failed>) {
  using F = PackageState::Failed;
  return json::record<F>("PackageFailed", {},  //
                         json::field("reason", &F::reason),
                         json::field("log_tail", &F::log_tail));
}
// A union tagged by its "state".
inline constexpr std::array<std::string_view, 4> package_state_names = {"up_to_date", "out_of_date", "updating",
                                                                        "failed"};
void json_write(json::ValueWriter& w, const PackageState& state);
std::string json_typescript(json::Tag<PackageState>);
constexpr json::RefersTo<decltype(PackageState::value)> json_typescript_refers(json::Tag<PackageState>) { return {}; }

PackageState package_state(std::string_view recipe_sha256, std::string_view bake_log,
                           const std::optional<BakeState>& state, const std::optional<LightInputs>& inputs,
                           bool running);

// {"state": "updating", "fraction": 0.5}, ...
nlohmann::ordered_json package_state_to_json(const PackageState& state);

// The lines of a text, split after each line feed, without line feeds and a
// carriage return before them; no empty last line.
std::vector<std::string> text_lines(std::string_view text);

// The largest size of a package file by its name; 0 for no package file.
std::uint64_t package_file_limit(std::string_view file_name);

// Why a file offered as part of a route package (by a server or the video
// host) is not taken: "\"{name}\" ...".
struct PackageFileRefusalTag;
using PackageFileRefusal = SentenceError<PackageFileRefusalTag>;
static_assert(RiderFacingError<PackageFileRefusal>);

// The one way a package file is accepted: a file of this name and (so far)
// this many bytes is accepted when its name is a package file's and the size
// is within that file's limit; otherwise the refusal. A download asks again
// as its bytes arrive and stops at the first refusal.
std::expected<void, PackageFileRefusal> accept_package_file(std::string_view file_name, std::uint64_t size);

// "{path}: {system message}; the light stage has not made the package yet":
// a package file that could not be read (errno `error`), as a route that has
// not been processed yet has none.
std::string package_file_unreadable(const std::filesystem::path& path, int error);

namespace route_status {

// A row speaks of one section of the route editor.
using CheckSection = EditorSection;
enum class CheckState : std::uint8_t { Ok, Warning, Failure, Later };

struct CheckRow {
  CheckSection section = CheckSection::StartFinish;
  CheckState state = CheckState::Ok;
  std::optional<std::uint64_t> count;
  bool updating = false;
  friend bool operator==(const CheckRow&, const CheckRow&) = default;
};

constexpr auto json_enum(json::Tag<CheckState>) {
  using S = CheckState;
  return json::enumeration<S>("CheckState",
                              {{"ok", S::Ok}, {"warning", S::Warning}, {"failure", S::Failure}, {"later", S::Later}});
}
// {"section": "segments", "state": "ok", "count": 3, "updating": false}, the
// count left out when none.
constexpr auto json_record(json::Tag<CheckRow>) {
  return json::record<CheckRow>("SectionRow", {},  //
                                json::field("section", &CheckRow::section),
                                json::field("state", &CheckRow::state),
                                json::field("count", &CheckRow::count, json::omit_none),
                                json::field("updating", &CheckRow::updating));
}

// `track_report`: ok or warning as the caller judged the track report, none
// without a readable one.
// `summary`: the light report's summary, which is the route's finish
// checklist; its stops, heights and lane rows give their sections' states
// and every failed row counts in the summary row.
std::array<CheckRow, 9> check_rows(std::span<const finish::CheckRow> summary, const PackageState& package,
                                   std::uint64_t segment_count, std::optional<CheckState> track_report);

nlohmann::ordered_json check_row_to_json(const CheckRow& row);

}  // namespace route_status

}  // namespace quillmost::footage
