/*
 * Gives the report readers their shared parsing, count reading and version test, with JSON faults
 * turned into the reports' error type.
 */
#include "footage/report/report_reading.hpp"

#include <algorithm>
#include <limits>

namespace quillmost::footage::report_reading {

std::expected<json::Node, FootageError> parse_report(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(unreadable(value.error()));
  auto node = json::from_value(*value);
  if (!node) return std::unexpected(unreadable(node.error()));
  return std::move(*node);
}

std::optional<std::uint32_t> plain_count(const json::Node* node) {
  if (node == nullptr || node->kind() != json::Kind::UnsignedInteger) return std::nullopt;
  constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  // The value is clamped before the cast, because 4294967296 would otherwise wrap to 0.
  return static_cast<std::uint32_t>(std::min(node->unsigned_value(), most));
}

std::optional<FootageError> require_version(const json::Node& document, std::uint32_t expected) {
  // A document that is no object is treated like one without a version, so both are refused below.
  const json::Node* version = document.kind() == json::Kind::Object ? document.find("version") : nullptr;
  const std::optional<std::uint32_t> found = plain_count(version);
  // 4294967295 may stand for a larger number, so only an exact literal passes.
  if (found == expected && version->unsigned_value() == expected) return std::nullopt;
  // With 1 expected, a version of 2 gives Version{2, 1}, and the string "1" gives Version{0, 1}.
  return FootageError::Version{found.value_or(0), expected};
}

FootageError unreadable(const json::Error& error) { return FootageError::Unreadable{error.message()}; }

}  // namespace quillmost::footage::report_reading
