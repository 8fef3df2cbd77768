#pragma once
// The wire side of a footage upload: announcing the route ("filmed/create"),
// asking for piece addresses ("filmed/upload_urls"), declaring a part stored
// ("filmed/part_uploaded"), and each piece's own PUT with its Content-MD5.
// The directory's answers are read strictly: every listed member required,
// others ignored, a key twice or a number outside its width refused.
//
//   auto created = create_filmed_route(identity, base, name, recipe, parts);
//   auto urls = piece_urls(identity, base, created->route_id, part, from, count);
//   PieceOutcome sent = put_piece(http, urls->front().url, bytes);

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "online/errors.hpp"
#include "online/request.hpp"
#include "transport/http_client.hpp"

namespace quillmost::publishing {

struct PartToCreate {
  std::string file_name;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct CreatedPart {
  std::uint32_t part = 0;
  std::uint32_t pieces = 0;
  bool reused = false;
  friend bool operator==(const CreatedPart&, const CreatedPart&) = default;
};
constexpr auto json_record(json::Tag<CreatedPart>) {
  return json::record<CreatedPart>("CreatedPart", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                   json::field("part", &CreatedPart::part),
                                   json::field("pieces", &CreatedPart::pieces),
                                   json::field("reused", &CreatedPart::reused));
}

struct Created {
  std::string route_id;
  std::uint64_t piece_bytes = 0;
  std::vector<CreatedPart> parts;
  friend bool operator==(const Created&, const Created&) = default;
};
constexpr auto json_record(json::Tag<Created>) {
  return json::record<Created>("Created", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                               json::field("route_id", &Created::route_id),
                               json::field("piece_bytes", &Created::piece_bytes),
                               json::field("parts", &Created::parts));
}

struct PieceUrl {
  std::uint32_t number = 0;
  std::uint64_t bytes = 0;
  std::string url;
  friend bool operator==(const PieceUrl&, const PieceUrl&) = default;
};
constexpr auto json_record(json::Tag<PieceUrl>) {
  return json::record<PieceUrl>("PieceUrl", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                json::field("number", &PieceUrl::number), json::field("bytes", &PieceUrl::bytes),
                                json::field("url", &PieceUrl::url));
}

// The request of "filmed/create" (members in byte order, as every request).
nlohmann::json create_request(std::string_view name, const nlohmann::json& recipe,
                              const std::vector<PartToCreate>& parts);
// The answers as the directory gave them; Unreachable "the directory's
// {route|URLs} was unreadable: {why}" when they do not read.
std::expected<Created, online::DirectoryError> read_created(const nlohmann::json& answer);
std::expected<std::vector<PieceUrl>, online::DirectoryError> read_piece_urls(const nlohmann::json& answer);

std::expected<Created, online::DirectoryError> create_filmed_route(online::DirectoryIdentity& identity,
                                                                   std::string_view base, std::string_view name,
                                                                   const nlohmann::json& recipe,
                                                                   const std::vector<PartToCreate>& parts);
std::expected<std::vector<PieceUrl>, online::DirectoryError> piece_urls(online::DirectoryIdentity& identity,
                                                                        std::string_view base,
                                                                        std::string_view route_id, std::uint32_t part,
                                                                        std::uint32_t from, std::uint32_t count);
std::expected<void, online::DirectoryError> declare_part_uploaded(online::DirectoryIdentity& identity,
                                                                  std::string_view base, std::string_view route_id,
                                                                  std::uint32_t part);

// A piece has five minutes to reach storage.
inline constexpr std::chrono::seconds piece_timeout{300};

// Standard padded base64 of the body's MD5: always 24 characters.
std::string content_md5(std::string_view body);

namespace piece {
struct Stored {};
struct Refused { int status = 0; };
struct Failed { std::string description; };
}  // namespace piece
using PieceOutcome = std::variant<piece::Stored, piece::Refused, piece::Failed>;

// One PUT of the piece to its address, once; the answer's body is not read.
PieceOutcome put_piece(const transport::HttpClient& http, const std::string& url, const std::string& body);

}  // namespace quillmost::publishing
