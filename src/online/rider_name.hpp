#pragma once
// The rider's name as the directory holds it: given name, family name and a
// country code. A name is used only after it passed the check below; a reply
// carrying one that fails is unreadable as a whole.

#include "common/json_record.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmost::online {

struct RiderName {
  std::string given_name;   // trimmed
  std::string family_name;  // trimmed
  std::string country;      // exactly as received, one of country_codes()

  friend bool operator==(const RiderName&, const RiderName&) = default;
};

// The officially assigned ISO 3166-1 alpha-2 codes, capital letters, in
// alphabetical order.
const std::array<std::string_view, 249>& country_codes();

// The trimmed part (Unicode white space off both ends) when it holds 1 to 40
// Unicode scalar values and no control character (U+0000 to U+001F, U+007F to
// U+009F); text that is not UTF-8 fails too.
std::optional<std::string> validate_name_part(std::string_view part);

// The country first (an exact, byte-for-byte member of the table), then the
// given name, then the family name. Says nothing of which part failed.
std::optional<RiderName> validate_rider_name(std::string_view given_name, std::string_view family_name,
                                             std::string_view country);

// {given_name, family_name, country}: three required texts, other keys
// skipped; or an array of the three.
constexpr auto json_record(json::Tag<RiderName>) {
  return json::record<RiderName>("RiderName", {.unknown = json::UnknownMembers::Skip, .expecting = "struct Raw"},
                                 json::field("given_name", &RiderName::given_name),
                                 json::field("family_name", &RiderName::family_name),
                                 json::field("country", &RiderName::country));
}
// The declared reader, then the check: a name that fails it is the reading
// failure "not a valid rider name".
std::expected<RiderName, json::Error> json_read(json::Tag<RiderName>, const json::Node& node);
inline std::expected<RiderName, json::Error> read_rider_name(const json::Node& node) {
  return json_read(json::Tag<RiderName>{}, node);
}

// {given_name, family_name, country} in that order.
inline nlohmann::ordered_json to_json(const RiderName& name) { return json::to_ordered_json(name); }

}  // namespace quillmost::online
