// The directory's record of a filmed route on arbitrary bytes: nothing may
// crash, and the view written from a record that reads is read again as a
// record that writes the same view.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "publishing/server_route.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto node = json::parse_document(bytes);
  if (!node) return 0;
  auto record = publishing::route_view_in_from_node(*node);
  if (!record) return 0;
  const auto facts = publishing::status_facts(record->status);
  const publishing::ServerRouteView view{*record, std::nullopt, facts.opens, facts.freshness, facts.rideable};
  const auto written = publishing::server_route_view_json(view);
  auto again = publishing::server_route_view(nlohmann::json::parse(written.dump()), std::nullopt);
  // A number beyond a double reads as infinity and writes as null, which need not read again.
  if (again && publishing::server_route_view_json(*again) != written) std::abort();
  return 0;
}
