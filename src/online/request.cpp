/*
 * Builds the calls to the directory and sorts their outcomes into answers and directory errors. A
 * call's address comes from the base address and a path, and its body is an envelope carrying the
 * sign-in token and client version beside the call's own members. Sending returns the raw response
 * for statuses below 400; anything else is read as a refusal and mapped to one of the three error
 * kinds. Parsing a successful answer is a separate step, whose failures count as the directory
 * being unreachable.
 */
#include "online/request.hpp"

#include <cstdlib>

#include "common/json_write.hpp"

#ifndef QUILLMOST_DIRECTORY_BASE_URL
#error "QUILLMOST_DIRECTORY_BASE_URL is set by the build"
#endif

namespace quillmost::online {

namespace {

// Unreadable JSON is reported as Unreachable, since the rider can do no more about it than about a
// missing answer; the text names which part failed and where.
DirectoryError unreadable(std::string_view what, const json::Error& error) {
  return DirectoryError::unreachable(std::string(what) + "Failed to read JSON: " + error.message());
}

struct PathTimeout {
  std::string_view path;
  std::chrono::seconds timeout;
};

constexpr std::chrono::seconds write_timeout{20};

// Lookup takes the first exact match, so each path needs its own entry; "items" doesn't cover
// "items/purchase".
constexpr PathTimeout path_timeouts[] = {
    {"session", ordinary_timeout},
    // the typed calls
    {"ride", ordinary_timeout}, {"items", ordinary_timeout}, {"progress", ordinary_timeout},
    {"items/purchase", ordinary_timeout}, {"account", ordinary_timeout},
    // social
    {"friends", ordinary_timeout}, {"friends/request", ordinary_timeout}, {"friends/respond", ordinary_timeout},
    {"friends/handle", ordinary_timeout}, {"friends/invite", ordinary_timeout}, {"friends/redeem", ordinary_timeout},
    {"friends/remove", ordinary_timeout}, {"friends/search", ordinary_timeout}, {"profile", ordinary_timeout},
    {"presence/hub", ordinary_timeout},
    // rider numbers and the pending threshold update
    {"numbers", ordinary_timeout}, {"numbers/set", ordinary_timeout}, {"ftp/pending", ordinary_timeout},
    // training plan and goals
    {"rides/felt", ordinary_timeout}, {"today", ordinary_timeout}, {"levels", ordinary_timeout},
    {"plan", ordinary_timeout}, {"goal", ordinary_timeout}, {"ftp/answer", ordinary_timeout},
    {"goal/set", write_timeout},
    // ride history and links
    {"rides/list", ordinary_timeout}, {"rides/delete", ordinary_timeout}, {"garmin/link", ordinary_timeout},
    {"garmin", ordinary_timeout}, {"strava/link", ordinary_timeout}, {"strava", ordinary_timeout},
    {"garmin/unlink", write_timeout}, {"strava/unlink", write_timeout},
    {"rides/get", long_timeout}, {"rides/import", long_timeout}, {"rides/upload", long_timeout},
    {"leaderboards", ordinary_timeout},
    // filmed-route publishing and footage uploads
    {"filmed/create", long_timeout}, {"filmed/upload_urls", long_timeout}, {"filmed/part_uploaded", long_timeout},
    {"filmed/video", long_timeout}, {"filmed/get", long_timeout}, {"filmed/list", long_timeout},
    {"filmed/update", long_timeout}, {"filmed/process", long_timeout}, {"filmed/stop", long_timeout},
    {"filmed/submit", long_timeout},
};

}  // namespace

std::optional<std::chrono::seconds> directory_call_timeout(std::string_view path) {
  for (const auto& entry : path_timeouts) {
    if (entry.path == path) return entry.timeout;
  }
  // An unlisted path has no default timeout, so the caller must handle the empty result.
  return std::nullopt;
}

std::string directory_base_url() {
  // A variable that is set but empty counts as unset and falls through to the address fixed at
  // build time.
  if (const char* url = std::getenv(directory_url_variable); url != nullptr && *url != '\0') return url;
  return QUILLMOST_DIRECTORY_BASE_URL;
}

std::string directory_call_url(std::string_view base, std::string_view path) {
  // Replaces whatever follows the last slash, so base "a/b/session" with path "items/purchase"
  // gives "a/b/items/purchase". A base ending in a slash is simply extended, and one without a
  // slash is dropped, leaving the path alone.
  const auto slash = base.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  std::string url(base.substr(0, slash + 1));
  url += path;
  return url;
}

std::string request_envelope(std::string_view id_token, std::string_view client_version,
                             const nlohmann::json& body) {
  // nlohmann::json keeps object keys in ascending byte order, nested ones too.
  nlohmann::json envelope = nlohmann::json::object();
  envelope["client_version"] = client_version;
  envelope["id_token"] = id_token;
  // Members of the call's body sit at the top level beside the two fixed ones, and are written
  // later, so one with the same name would replace the fixed value. A body that isn't an object,
  // such as null, adds nothing.
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) envelope[key] = value;
  }
  return json::write_compact(envelope);
}

std::expected<transport::HttpResponse, DirectoryError> post_to_directory(const transport::HttpClient& http,
                                                                         std::string_view url,
                                                                         std::string_view id_token,
                                                                         std::string_view client_version,
                                                                         const nlohmann::json& body,
                                                                         std::chrono::milliseconds timeout) {
  transport::HttpRequest request =
      transport::HttpRequest::post_json(std::string(url), request_envelope(id_token, client_version, body), timeout);
  request.max_answer_bytes = max_directory_answer_bytes;
  request.https_only = true;  // the ID token never travels unencrypted, not even to loopback
  auto answer = http.send(request);
  if (!answer) return std::unexpected(DirectoryError::unreachable("the directory could not be reached: " + answer.error().text));
  // The body is handed back unparsed, and any status below 400 takes this path, not just 200.
  if (answer->status < 400) return std::move(*answer);

  auto refusal = json::read_text<Refusal>(answer->body);
  if (!refusal) return std::unexpected(unreadable("the directory's refusal was unreadable: ", refusal.error()));
  // Two reasons are singled out before the general case: "unavailable" becomes Unreachable with
  // the directory's message as its text, and "not_signed_in" becomes SignIn, dropping the message.
  // Every other reason, such as "client_too_old", stays a refusal with its message and download
  // link.
  if (refusal->error.reason == "unavailable") return std::unexpected(DirectoryError::unreachable(refusal->error.message));
  if (refusal->error.reason == "not_signed_in") return std::unexpected(DirectoryError::sign_in());
  return std::unexpected(DirectoryError::refused(std::move(refusal->error.reason), std::move(refusal->error.message),
                                                 std::move(refusal->client_download_url)));
}

DirectoryError unreadable_answer(const json::Error& error) {
  return unreadable("the directory's answer was unreadable: ", error);
}

// Accepts any well-formed JSON value and doesn't look at the status, so it belongs after
// post_to_directory has sorted out refusals.
std::expected<nlohmann::json, DirectoryError> reply_as_json(const transport::HttpResponse& answer) {
  auto value = json::parse_value(answer.body);
  if (!value) return std::unexpected(unreadable_answer(value.error()));
  return std::move(*value);
}

}  // namespace quillmost::online
