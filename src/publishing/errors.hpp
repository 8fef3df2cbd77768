#pragma once
// The publishing commands' failures: the sentence or short code the
// interface receives. The server route commands answer codes ("sign_in",
// "unreachable", "unreadable", a refusal's reason) that the interface words;
// the others answer sentences.

#include <expected>
#include <string>
#include <utility>

#include "common/sentence_error.hpp"

namespace quillmost::publishing {

struct PublishingErrorTag;
using PublishingError = SentenceError<PublishingErrorTag>;
static_assert(RiderFacingError<PublishingError>);

inline std::unexpected<PublishingError> publishing_failure(std::string sentence) {
  return std::unexpected(PublishingError(std::move(sentence)));
}

// Every filmed-route command but the local submission answers this while the
// rider has not been found to hold the route-maker right.
inline constexpr std::string_view not_a_route_maker = "not_a_route_maker";

}  // namespace quillmost::publishing
