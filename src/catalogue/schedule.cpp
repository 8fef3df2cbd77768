/*
 * Works out which pacers ride a road. pacers_today turns a moment into a day, the day into a turn,
 * and asks group_pacers_on_turn who is on the road then; pacers_of_road ignores the turn. Both
 * return ids in the built-in table's order.
 */
#include "catalogue/schedule.hpp"

#include "sim/pacer.hpp"

namespace quillmost::catalogue {

namespace {

// Rounds down where plain division rounds towards zero: -1 by 7 gives -1, so the day before the
// start is not in turn 0. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Ids that the table lacks are dropped.
std::vector<std::string> in_table_order(const std::set<std::string>& ids) {
  std::vector<std::string> out;
  for (const sim::PacerIdentity& pacer : sim::built_in_pacers()) {
    if (ids.contains(std::string(pacer.id))) out.emplace_back(pacer.id);
  }
  return out;
}

}  // namespace

std::set<std::string> group_pacers_on_turn(const std::vector<GroupEntry>& groups, std::string_view route_id,
                                           std::int64_t turn) {
  std::set<std::string> pacers;
  for (const GroupEntry& group : groups) {
    if (group.roads.empty()) continue;  // refused by the load's checks
    const auto k = static_cast<std::int64_t>(group.roads.size());
    // Keeps the index in range for negative turns: with k = 3, turn -1 gives (-1 + 3) % 3 = 2, the
    // last road.
    const std::int64_t index = ((turn % k) + k) % k;
    if (group.roads[static_cast<std::size_t>(index)] == route_id) pacers.insert(group.pacer);
  }
  return pacers;
}

std::vector<std::string> pacers_today(const WorldCatalogue& catalogue, std::string_view route_id,
                                      std::chrono::system_clock::time_point moment) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  // Counts whole UTC days since 1970; earlier moments count as day 0.
  const std::int64_t today = seconds < 0 ? 0 : seconds / 86400;
  const Schedule& schedule = catalogue.manifest.schedule;
  const std::int64_t start = parse_schedule_date(schedule.from).value_or(0);
  // A length of zero is taken as one day, which keeps the division below defined.
  const std::int64_t length = schedule.days_per_turn == 0 ? 1 : schedule.days_per_turn;
  return in_table_order(group_pacers_on_turn(catalogue.manifest.groups, route_id, floor_div(today - start, length)));
}

std::vector<std::string> pacers_of_road(const WorldCatalogue& catalogue, std::string_view route_id) {
  std::set<std::string> pacers;
  for (const GroupEntry& group : catalogue.manifest.groups) {
    for (const std::string& road : group.roads) {
      if (road == route_id) pacers.insert(group.pacer);
    }
  }
  return in_table_order(pacers);
}

}  // namespace quillmost::catalogue
