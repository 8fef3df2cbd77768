#pragma once
// The ride engine's two errors. Their texts are the sentences the rider
// reads when a ride cannot start, ends early or cannot be finished.
//
// RideClientError: the life on a session server (connecting, joining, the
// reclaim's attempts, the running loop).
// SessionStartError: starting a ride (the start lock, the local server, route
// files, the road check, the ride's row) and ending one (recording it); it
// wraps a RideClientError as "ride client error: ...".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/errors.hpp"
#include "common/sentence_error.hpp"
#include "protocol/errors.hpp"

namespace quillmost::ride {

class RideClientError {
 public:
  enum class Kind : std::uint8_t { Connect, Transport, Protocol, Rejected, Incompatible, NoJoined, ServerClosed };

  // After the last of `attempts` connection attempts to `address`;
  // `last_error` is that attempt's frame-error text ("I/O error: ...").
  static RideClientError connect(std::string address, std::uint32_t attempts, std::string last_error);
  static RideClientError transport(protocol::ReadError error);
  static RideClientError protocol_error(protocol::DecodeError error);
  static RideClientError rejected(std::string server_text);
  static RideClientError incompatible(std::string server_text);
  static RideClientError no_joined();
  static RideClientError server_closed();

  Kind kind() const { return kind_; }
  // Rejected and Incompatible: the server's text as received.
  const std::string& server_text() const { return text_; }
  const std::optional<protocol::ReadError>& read_error() const { return read_; }

  std::string message() const;
  friend bool operator==(const RideClientError&, const RideClientError&) = default;

 private:
  explicit RideClientError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;     // Connect: address; Rejected, Incompatible: the server's text
  std::uint32_t attempts_ = 0;
  std::string last_error_;
  std::optional<protocol::ReadError> read_;
  std::optional<protocol::DecodeError> decode_;
};
static_assert(RiderFacingError<RideClientError>);

class SessionStartError {
 public:
  enum class Kind : std::uint8_t {
    ServerBinary,
    ListenTimeout,
    ServerExited,
    NoLocalPort,
    RouteFile,
    Client,
    AlreadyFinished,
    TaskEnded,
    Catalogue,
    UnknownRoad,
    WorldMissing,
    RoadVersion,
    DraftProfileUnreadable,
    ProfileUnreadable,
    AlreadyRunning,
    StartLockHeld,
    NotRunning,
    NoRideRow,
    Recording,
  };

  static SessionStartError server_binary(std::string path, std::string system_error);
  static SessionStartError listen_timeout(std::chrono::seconds limit);
  // `exit_status` is the platform's text of the exit status.
  static SessionStartError server_exited(std::string exit_status);
  static SessionStartError no_local_port(std::string system_error);
  // `route_file_error` is the RouteFileError's text, which repeats the path.
  static SessionStartError route_file(std::string path, std::string route_file_error);
  static SessionStartError client(RideClientError error);
  static SessionStartError already_finished();
  static SessionStartError task_ended(std::string report);
  static SessionStartError catalogue(std::string catalogue_error);
  static SessionStartError unknown_road(std::string road);
  static SessionStartError world_missing(std::string road);
  static SessionStartError road_version(std::string road);
  static SessionStartError draft_profile_unreadable(std::string path, std::string reason);
  static SessionStartError profile_unreadable(std::string path, std::string reason);
  static SessionStartError already_running();
  static SessionStartError start_lock_held(std::uint16_t port, std::chrono::seconds limit);
  static SessionStartError not_running();
  static SessionStartError no_ride_row();
  // `what_failed` says what was not recorded ("could not record a sample"),
  // `database_error` is the database's text.
  static SessionStartError recording(std::string what_failed, std::string database_error);

  Kind kind() const { return kind_; }
  const std::optional<RideClientError>& client_error() const { return client_; }

  std::string message() const;
  friend bool operator==(const SessionStartError&, const SessionStartError&) = default;

 private:
  explicit SessionStartError(Kind kind, std::string first = {}, std::string second = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}
  Kind kind_;
  std::string first_;
  std::string second_;
  std::chrono::seconds limit_{0};
  std::optional<RideClientError> client_;
};
static_assert(RiderFacingError<SessionStartError>);

// The failure of a ride command that steers, finishes or serves a ride: the
// sentence the page shows ("no ride is running").
struct RideCommandErrorTag;
using RideCommandError = SentenceError<RideCommandErrorTag>;
static_assert(RiderFacingError<RideCommandError>);

// The text every poisoned lock of the ride's state answers.
inline constexpr const char* ride_session_lock_poisoned = "the ride session lock was poisoned";

}  // namespace quillmost::ride
