/*
 * Builds a unit's record from the scheduler's own times, then improves it with the record file
 * from the store when that file can be read, parsed and used.
 */
#include "footage_bake/unit_record.hpp"

#include <algorithm>
#include <cmath>


namespace quillmost::footage_bake {

std::expected<RecordFile, FootageBakeError> parse_record_file(std::string_view bytes) {
  auto file = json::read_text<RecordFile>(bytes);
  if (!file) return bake_failure(file.error().message());
  return std::move(*file);
}

namespace {

bool usable(const RecordFile& file) {
  if (!std::isfinite(file.start_s) || !std::isfinite(file.end_s)) return false;
  if (file.cpu_s && !std::isfinite(*file.cpu_s)) return false;
  // A single step with a number that is not finite makes the whole file unusable; nothing is
  // salvaged from it.
  return std::all_of(file.steps.begin(), file.steps.end(), [](const auto& s) { return std::isfinite(s.s); });
}

double at_least_zero(double seconds) { return seconds > 0 ? seconds : 0; }  // NaN too

}  // namespace

footage::UnitRecord read_unit_record(const UnitStore& store, const footage::WorkUnit& unit, std::string_view executor,
                                     double start_s, double end_s) {
  // The fallback is filled in first, so every early return below already hands back a complete
  // record.
  footage::UnitRecord record{.kind = unit.kind,
                             .what = unit.what,
                             .executor = std::string(executor),
                             .start_s = start_s,
                             .end_s = end_s,
                             .wall_s = at_least_zero(end_s - start_s)};
  auto path = store.path_of(footage::unit_record_path(unit.key));
  if (!path) return record;
  auto text = read_file_text(*path);
  if (!text) return record;
  auto file = parse_record_file(*text);
  if (!file || !usable(*file)) return record;
  // Only the length is taken, since the file may count from another epoch: scheduler times 100 to
  // 103.5 with a file saying 10 to 12 keep 100 and 103.5 but give 2.
  record.wall_s = at_least_zero(file->end_s - file->start_s);
  record.cpu_s = file->cpu_s;
  record.steps = std::move(file->steps);
  return record;
}

}  // namespace quillmost::footage_bake
