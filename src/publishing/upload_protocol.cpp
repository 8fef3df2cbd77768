/*
 * Builds the JSON requests of a footage upload, sends them through the directory caller, and turns
 * the answers into typed records or a DirectoryError. A route is created first, which yields the
 * route id that the address requests and the part declarations carry. The pieces themselves bypass
 * the directory: each goes by a plain HTTP PUT to the address it was given, and the result is
 * sorted into stored, refused or failed.
 */
#include "publishing/upload_protocol.hpp"

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "online/calls.hpp"

namespace quillmost::publishing {

nlohmann::json create_request(std::string_view name, const nlohmann::json& recipe,
                              const std::vector<PartToCreate>& parts) {
  // nlohmann's objects keep their members in byte order of the names, which
  // is the order every request is written in.
  nlohmann::json listed = nlohmann::json::array();
  // Each entry is a list of name and value pairs, which nlohmann turns into an object rather than
  // an array.
  for (const auto& part : parts)
    listed.push_back({{"file_name", part.file_name}, {"bytes", part.bytes}, {"sha256", part.sha256}});
  return nlohmann::json{{"name", name}, {"recipe", recipe}, {"parts", std::move(listed)}};
}

namespace {

// An answer that arrived but does not read is reported as Unreachable, so callers treat it like a
// directory that gave no answer.
std::unexpected<online::DirectoryError> unreadable(std::string_view what, const json::Error& why) {
  return std::unexpected(
      online::DirectoryError::unreachable("the directory's " + std::string(what) + " was unreadable: " + why.message()));
}

}  // namespace

std::expected<Created, online::DirectoryError> read_created(const nlohmann::json& answer) {
  auto created = json::read_value<Created>(answer);
  if (!created) return unreadable("route", created.error());
  return std::move(*created);
}

std::expected<std::vector<PieceUrl>, online::DirectoryError> read_piece_urls(const nlohmann::json& answer) {
  // A missing "urls" or an answer that is no object leaves null here, so both go through the same
  // reader and its error. The lookup uses find because operator[] on a const object with an absent
  // key is undefined behaviour.
  nlohmann::json urls = nullptr;
  if (answer.is_object()) {
    if (const auto found = answer.find("urls"); found != answer.end()) urls = *found;
  }
  auto read = json::read_value<std::vector<PieceUrl>>(urls);
  if (!read) return unreadable("URLs", read.error());
  return std::move(*read);
}

std::expected<Created, online::DirectoryError> create_filmed_route(online::DirectoryIdentity& identity,
                                                                   std::string_view base, std::string_view name,
                                                                   const nlohmann::json& recipe,
                                                                   const std::vector<PartToCreate>& parts) {
  auto answer = online::call_directory_long(identity, base, "filmed/create", create_request(name, recipe, parts));
  // The directory's own error passes on unchanged; only an answer that does not read gets a new
  // one.
  if (!answer) return std::unexpected(std::move(answer).error());
  return read_created(*answer);
}

// Asks for a run of consecutive piece numbers: from 2 with count 5 means pieces 2 to 6.
std::expected<std::vector<PieceUrl>, online::DirectoryError> piece_urls(online::DirectoryIdentity& identity,
                                                                        std::string_view base,
                                                                        std::string_view route_id, std::uint32_t part,
                                                                        std::uint32_t from, std::uint32_t count) {
  const nlohmann::json request{{"route_id", route_id}, {"part", part}, {"from", from}, {"count", count}};
  auto answer = online::call_directory_long(identity, base, "filmed/upload_urls", request);
  if (!answer) return std::unexpected(std::move(answer).error());
  return read_piece_urls(*answer);
}

std::expected<void, online::DirectoryError> declare_part_uploaded(online::DirectoryIdentity& identity,
                                                                  std::string_view base, std::string_view route_id,
                                                                  std::uint32_t part) {
  const nlohmann::json request{{"route_id", route_id}, {"part", part}};
  // Only success or failure matters here; the content of the answer is ignored.
  auto answer = online::call_directory_long(identity, base, "filmed/part_uploaded", request);
  if (!answer) return std::unexpected(std::move(answer).error());
  return {};
}

std::string content_md5(std::string_view body) {
  const auto digest = digest::md5(body);
  // The raw 16 digest bytes are encoded, not their hex text, which would give 44 characters and a
  // header that does not match.
  return bytes::base64_encode(bytes::ByteView(digest.data(), digest.size()));
}

PieceOutcome put_piece(const transport::HttpClient& http, const std::string& url, const std::string& body) {
  constexpr int first_refusal = 400;
  constexpr int first_server_failure = 500;
  transport::HttpRequest request;
  request.method = transport::HttpMethod::Put;
  request.url = url;
  request.headers.push_back({"Content-MD5", content_md5(body)});
  // The piece goes with no content type: a pre-signed address covers the
  // headers it was signed for, and a type it did not name may be refused.
  request.body = transport::HttpBody{"", body};
  request.timeout = piece_timeout;
  auto answer = http.send(request);
  // No HTTP answer at all, such as a timeout, is Failed with the transport's message; 403 is
  // Refused and keeps its status, while 503 is Failed with the status only in its text.
  if (!answer) return piece::Failed{answer.error().message()};
  if (answer->status < first_refusal) return piece::Stored{};
  if (answer->status < first_server_failure) return piece::Refused{answer->status};
  return piece::Failed{"the storage answered with status " + std::to_string(answer->status)};
}

}  // namespace quillmost::publishing
