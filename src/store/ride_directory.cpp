/*
 * Turns each ride operation into one call through the stored function and reads the JSON answer
 * into the store's types. A failure of the call itself is passed on as it came, while an answer
 * that cannot be read becomes an Unreachable failure whose text names the part at fault, so
 * callers handle a single failure type. Listing and fetching read their answers strictly, a delete
 * reads its answer leniently, and an import hands it back untouched.
 */
#include "store/ride_directory.hpp"

#include "common/errors.hpp"
#include "common/json_record.hpp"

#include <fmt/format.h>

namespace quillmost::store {

namespace {

using namespace std::chrono_literals;

// The body of "rides/list": the rides before an id, newest first, at most `limit`.
struct ListRequest {
  std::optional<std::int64_t> before;
  std::uint32_t limit = 0;
};

// Without a before the key is left out altogether, not sent as null.
constexpr auto json_record(json::Tag<ListRequest>) {
  return json::record<ListRequest>("ListRequest", {.omit_none = true}, json::field("before", &ListRequest::before),
                                   json::field("limit", &ListRequest::limit));
}

DirectoryFailure unreadable(std::string_view what, const json::Error& error) {
  return DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable,
                          .text = fmt::format("the directory's {} was unreadable: {}", what, error.message())};
}

}  // namespace

std::string DirectoryFailure::message() const {
  switch (kind) {
    case Kind::SignIn: return "SignIn";
    case Kind::Unreachable: return fmt::format("Unreachable({})", text);
    case Kind::Refused: return fmt::format("Refused({}: {})", reason, text);
  }
  return "Unreachable";
}

DirectoryResult<std::vector<StoredRideEntry>> DirectoryRides::list(std::uint32_t limit,
                                                                   std::optional<std::int64_t> before) {
  const nlohmann::json request(json::to_ordered_json(ListRequest{.before = before, .limit = limit}));
  QUILLMOST_TRY(answer, call_("rides/list", request, 10s));
  auto rides = answer.find("rides");
  // On an answer that is not an object, find gives end(), so an array or a null is also reported
  // as the missing field.
  if (!answer.is_object() || rides == answer.end()) {
    return std::unexpected(unreadable("rides", json::Error("missing field `rides`")));
  }
  if (!rides->is_array()) {
    auto node = json::from_value(*rides);
    return std::unexpected(unreadable("rides", node ? json::invalid_type(*node, "a sequence") : node.error()));
  }
  std::vector<StoredRideEntry> entries;
  entries.reserve(rides->size());
  for (const nlohmann::json& element : *rides) {
    auto entry = read_stored_ride_entry(element);
    // One bad ride fails the whole list; the entries read so far are dropped, so callers never get
    // a partial list.
    if (!entry) return std::unexpected(unreadable("rides", entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

DirectoryResult<StoredRide> DirectoryRides::get(std::string_view uid) {
  QUILLMOST_TRY(answer, call_("rides/get", {{"uid", uid}}, 60s));
  auto ride = read_stored_ride(answer);
  if (!ride) return std::unexpected(unreadable("ride", ride.error()));
  return std::move(*ride);
}

DirectoryResult<bool> DirectoryRides::delete_ride(std::string_view uid) {
  QUILLMOST_TRY(answer, call_("rides/delete", {{"uid", uid}}, 10s));
  if (!answer.is_object()) return false;
  auto deleted = answer.find("deleted");
  // Only a JSON true counts: a missing key or the text "true" gives false, which is still a
  // success and not a failure.
  return deleted != answer.end() && deleted->is_boolean() && deleted->get<bool>();
}

DirectoryResult<nlohmann::json> DirectoryRides::import_ride(std::string_view file_name, std::string_view file_b64) {
  return call_("rides/import", {{"file_name", file_name}, {"file_b64", file_b64}}, 60s);
}

}  // namespace quillmost::store
