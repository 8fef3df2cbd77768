#pragma once
// The record file a unit run leaves in the store, "records/{key}.json": when
// the heavy tool began and finished the unit (in any epoch of its own), the
// processor time and the unit's steps. The scheduler turns it, with its own
// clock readings, into the unit record the bake state keeps. The file is the
// heavy tool's (or a remote machine's), so it is outside input: without a
// usable one the record is made from the scheduler's times alone.
//
//   auto file = parse_record_file(bytes);            // or the reader's message
//   footage::UnitRecord r = read_unit_record(store, unit, "this machine", start_s, end_s);

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "footage/bake/bake_state.hpp"
#include "footage/bake/heavy_plan.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {

struct RecordFile {
  double start_s = 0;
  double end_s = 0;
  std::optional<double> cpu_s;  // absent or null: none
  std::vector<footage::UnitStep> steps;
  friend bool operator==(const RecordFile&, const RecordFile&) = default;
};
constexpr auto json_record(json::Tag<RecordFile>) {
  return json::record<RecordFile>("RecordFile", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                  json::field("start_s", &RecordFile::start_s),
                                  json::field("end_s", &RecordFile::end_s),
                                  json::field("cpu_s", &RecordFile::cpu_s),
                                  json::field("steps", &RecordFile::steps, json::defaulted));
}

// One JSON object, only white space after it; `start_s` and `end_s`
// required, other members ignored, each step exactly `step` and `s`.
std::expected<RecordFile, FootageBakeError> parse_record_file(std::string_view bytes);

// Never fails: `wall_s` is the file's end minus start, or without a usable
// file (missing, unreadable, malformed, a number not finite) the scheduler's,
// at least 0; `cpu_s` and `steps` only from a usable file.
footage::UnitRecord read_unit_record(const UnitStore& store, const footage::WorkUnit& unit, std::string_view executor,
                                     double start_s, double end_s);

}  // namespace quillmost::footage_bake
