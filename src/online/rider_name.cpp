/*
 * Turns two name parts and a country code into a checked RiderName, or refuses them as a whole.
 * When reading JSON, json_read first takes the three texts as they stand and then passes them to
 * validate_rider_name, which looks up the country and puts both parts through validate_name_part.
 * A refusal is an empty optional until json_read turns it into an error at the node. RiderName
 * itself enforces nothing, so a struct filled by hand is unchecked.
 */
#include "online/rider_name.hpp"

#include "common/bytes.hpp"

#include <algorithm>

namespace quillmost::online {

// Callers use binary search, so the table must stay sorted. One code too many does not compile;
// one too few leaves an empty entry at the end, which breaks the order.
const std::array<std::string_view, 249>& country_codes() {
  static constexpr std::array<std::string_view, 249> codes = {
      "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA",
      "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS", "BT", "BV",
      "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CU",
      "CV", "CW", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES",
      "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM",
      "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE",
      "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM",
      "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY",
      "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT",
      "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU",
      "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA",
      "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM",
      "SN", "SO", "SR", "SS", "ST", "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL",
      "TM", "TN", "TO", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE",
      "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "ZA", "ZM", "ZW"};
  return codes;
}

std::optional<std::string> validate_name_part(std::string_view part) {
  // Has to come first: the loop steps by sequence length and reads trimmed[i + 1], which stays in
  // bounds only for whole sequences.
  if (!bytes::validate_utf8(part)) return std::nullopt;
  // Trimming precedes the control check, so "\nAnn\n" passes as "Ann" while "An\nn" is refused.
  const std::string_view trimmed = bytes::trim_unicode_whitespace(part);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t n = bytes::utf8_sequence_length(trimmed, i);
    const auto b0 = static_cast<unsigned char>(trimmed[i]);
    // C0 controls and DEL are one byte; C1 controls U+0080..U+009F are C2 80..C2 9F.
    if (n == 1 && (b0 < 0x20 || b0 == 0x7F)) return std::nullopt;
    if (n == 2 && b0 == 0xC2 && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F) return std::nullopt;
    // Counts characters, not bytes: forty "é" take 80 bytes and still pass.
    ++characters;
    i += n;
  }
  if (characters < 1 || characters > 40) return std::nullopt;
  return std::string(trimmed);
}

std::optional<RiderName> validate_rider_name(std::string_view given_name, std::string_view family_name,
                                             std::string_view country) {
  const auto& codes = country_codes();
  if (!std::binary_search(codes.begin(), codes.end(), country)) return std::nullopt;
  auto given = validate_name_part(given_name);
  if (!given) return std::nullopt;
  auto family = validate_name_part(family_name);
  if (!family) return std::nullopt;
  return RiderName{std::move(*given), std::move(*family), std::string(country)};
}

std::expected<RiderName, json::Error> json_read(json::Tag<RiderName>, const json::Node& node) {
  // Reads by the declared fields without the name check; calling json_read here would recurse into
  // this function.
  auto raw = json::read_record<RiderName>(node);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto name = validate_rider_name(raw->given_name, raw->family_name, raw->country);
  if (!name) return std::unexpected(json::custom(node, "not a valid rider name"));
  return std::move(*name);
}

}  // namespace quillmost::online
