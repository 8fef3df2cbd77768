#pragma once
// The route editor's failures: the text the interface shows as it is (a
// sentence, a code such as "not_a_route_maker", or a library's own text).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "common/sentence_error.hpp"

namespace quillmost::route_editor {

struct RouteEditorErrorTag;
using RouteEditorError = SentenceError<RouteEditorErrorTag>;
static_assert(RiderFacingError<RouteEditorError>);

// The gate of the route-maker's commands.
inline constexpr std::string_view not_a_route_maker = "not_a_route_maker";
// The answer of the commands of the development editor, which this build
// does not have (the bake controls, the recipe preview and track report, and
// the world editor's layer commands).
inline constexpr std::string_view editor_absent_text =
    "The editor is a development tool, and this build does not have it.";

inline std::unexpected<RouteEditorError> editor_failure(std::string text) {
  return std::unexpected(RouteEditorError(std::move(text)));
}

}  // namespace quillmost::route_editor
