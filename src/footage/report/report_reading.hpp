#pragma once
// What the readers of the bake's reports (the light report, the track report
// inside it and the review sheet) share: the heavy tool writes these files
// and this program only reads them, in three steps: the text parsed whole
// into a generic value (members in byte order of their names, a name given
// twice keeping its later value), the format version tested, and the whole
// value converted into records. The first fault ends the reading.

#include "common/json.hpp"
#include "footage/errors.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace quillmost::footage::report_reading {

// Step 1: only white space may follow the value; nesting is bounded by the
// JSON layer's depth limit, so a hostile file cannot exhaust the stack.
std::expected<json::Node, FootageError> parse_report(std::string_view text);

// An integer written without sign, fraction or exponent, held to at most
// 4294967295; none for anything else (absent, null, negative, 1.0, "1").
std::optional<std::uint32_t> plain_count(const json::Node* node);

// The version test of documents that refuse every other version before
// their members: the member `version` of an object must be exactly
// `expected`; otherwise Version with that count, or 0 when it is no plain
// count or the document is no object.
std::optional<FootageError> require_version(const json::Node& document, std::uint32_t expected);

// A conversion's refusal as the reports' error.
FootageError unreadable(const json::Error& error);

}  // namespace quillmost::footage::report_reading
