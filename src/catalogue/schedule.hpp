#pragma once
// The pacer schedule: the built-in pacers ride the catalogue's roads in
// turns of `days_per_turn` days counted from the schedule's `from` day (days
// change at midnight UTC). Answers list pacer ids in the built-in table's
// order, each once, whatever the order of the manifest's groups.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/world_catalogue.hpp"

namespace quillmost::catalogue {

// The pacers whose group rides this road on the turn of `moment`'s UTC day.
std::vector<std::string> pacers_today(const WorldCatalogue& catalogue, std::string_view route_id,
                                      std::chrono::system_clock::time_point moment);
// The pacers whose group lists this road on any turn.
std::vector<std::string> pacers_of_road(const WorldCatalogue& catalogue, std::string_view route_id);
// The pacers of the groups that ride this road on this turn (negative turns
// count back from the last road).
std::set<std::string> group_pacers_on_turn(const std::vector<GroupEntry>& groups, std::string_view route_id,
                                           std::int64_t turn);

}  // namespace quillmost::catalogue
