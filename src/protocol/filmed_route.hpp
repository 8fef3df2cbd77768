#pragma once
// Route ids of filmed roads: "filmed/" followed by the filmed route's id
// (1 to 64 bytes of a-z, 0-9 and "-").

#include <string>
#include <string_view>

namespace quillmost::protocol {

inline constexpr std::string_view filmed_route_prefix = "filmed/";
inline constexpr std::size_t filmed_route_id_max_bytes = 64;

// "filmed/" followed by `id`; the id is not checked.
std::string filmed_route_id(std::string_view id);

struct FilmedRouteId {
  enum class Kind {
    NotFilmed,  // does not begin with "filmed/"
    Valid,      // "filmed/" and a valid id
    Invalid,    // "filmed/" and an empty, too long or otherwise-lettered id
  };
  Kind kind = Kind::NotFilmed;
  std::string_view id;  // for Valid: the part after the prefix, a view into the given text

  friend bool operator==(const FilmedRouteId&, const FilmedRouteId&) = default;
};

FilmedRouteId parse_filmed_route_id(std::string_view route_id);

}  // namespace quillmost::protocol
