/*
 * Builds the ride engine's two error values and turns them into the sentences the rider reads. A
 * factory fixes the kind and moves the details into the fields that kind uses; message() later
 * switches on the kind and reads those fields back, so a factory and its case must change
 * together. Fields a kind does not use keep their defaults, which matters because equality
 * compares them too. A RideClientError can travel inside a SessionStartError, whose message() then
 * calls the inner one.
 */
#include "ride/errors.hpp"

#include <fmt/format.h>

namespace quillmost::ride {

// The address lands in text_, the field that holds the server's words for Rejected and
// Incompatible, so server_text() on a Connect error answers the address.
RideClientError RideClientError::connect(std::string address, std::uint32_t attempts, std::string last_error) {
  RideClientError e(Kind::Connect);
  e.text_ = std::move(address);
  e.attempts_ = attempts;
  e.last_error_ = std::move(last_error);
  return e;
}
// Engages read_, which message() dereferences without a check for this kind. Another way of making
// a Transport error would have to fill it too.
RideClientError RideClientError::transport(protocol::ReadError error) {
  RideClientError e(Kind::Transport);
  e.read_ = std::move(error);
  return e;
}
// Fills decode_ and leaves read_ empty, so read_error() holds no value for a Protocol error.
RideClientError RideClientError::protocol_error(protocol::DecodeError error) {
  RideClientError e(Kind::Protocol);
  e.decode_ = std::move(error);
  return e;
}
// An empty server text is accepted as it is; the sentence then ends right after "join: ".
RideClientError RideClientError::rejected(std::string server_text) {
  return RideClientError(Kind::Rejected, std::move(server_text));
}
RideClientError RideClientError::incompatible(std::string server_text) {
  return RideClientError(Kind::Incompatible, std::move(server_text));
}
RideClientError RideClientError::no_joined() { return RideClientError(Kind::NoJoined); }
RideClientError RideClientError::server_closed() { return RideClientError(Kind::ServerClosed); }

std::string RideClientError::message() const {
  // Every case returns and there is no default label, so a compiler that warns about unhandled
  // enumerators can point at a kind added without a sentence.
  switch (kind_) {
    case Kind::Connect: return fmt::format("could not connect to {} after {} attempts: {}", text_, attempts_, last_error_);
    case Kind::Transport: return "transport error: " + read_->message();
    case Kind::Protocol: return "protocol error: " + decode_->message();
    case Kind::Rejected: return "the server rejected the join: " + text_;
    case Kind::Incompatible: return "this build cannot talk to the server: " + text_;
    case Kind::NoJoined: return "expected a Joined message from the server, got something else";
    case Kind::ServerClosed: return "the server closed the connection before the ride finished";
  }
  // The count in this text is written by hand and has to follow the enum.
  QUILLMOST_INVARIANT(false, "a ride client error is one of its seven kinds");
}

// The path goes to first_ and the system's text to second_, the order in which message() prints
// them.
SessionStartError SessionStartError::server_binary(std::string path, std::string system_error) {
  return SessionStartError(Kind::ServerBinary, std::move(path), std::move(system_error));
}
// The limit is kept in whole seconds and printed as a bare count with "s" behind it, so 30 reads
// as "30s".
SessionStartError SessionStartError::listen_timeout(std::chrono::seconds limit) {
  SessionStartError e(Kind::ListenTimeout);
  e.limit_ = limit;
  return e;
}
SessionStartError SessionStartError::server_exited(std::string exit_status) {
  return SessionStartError(Kind::ServerExited, std::move(exit_status));
}
SessionStartError SessionStartError::no_local_port(std::string system_error) {
  return SessionStartError(Kind::NoLocalPort, std::move(system_error));
}
SessionStartError SessionStartError::route_file(std::string path, std::string route_file_error) {
  return SessionStartError(Kind::RouteFile, std::move(path), std::move(route_file_error));
}
// Keeps the whole client error, not just its text, so callers can still ask for its kind through
// client_error().
SessionStartError SessionStartError::client(RideClientError error) {
  SessionStartError e(Kind::Client);
  e.client_ = std::move(error);
  return e;
}
// The kind alone selects a fixed sentence, and with the other fields at their defaults two such
// errors compare equal.
SessionStartError SessionStartError::already_finished() { return SessionStartError(Kind::AlreadyFinished); }
SessionStartError SessionStartError::task_ended(std::string report) {
  return SessionStartError(Kind::TaskEnded, std::move(report));
}
SessionStartError SessionStartError::catalogue(std::string catalogue_error) {
  return SessionStartError(Kind::Catalogue, std::move(catalogue_error));
}
// UnknownRoad, WorldMissing and RoadVersion all carry the road in first_; the kind alone decides
// which explanation the rider reads.
SessionStartError SessionStartError::unknown_road(std::string road) {
  return SessionStartError(Kind::UnknownRoad, std::move(road));
}
SessionStartError SessionStartError::world_missing(std::string road) {
  return SessionStartError(Kind::WorldMissing, std::move(road));
}
SessionStartError SessionStartError::road_version(std::string road) {
  return SessionStartError(Kind::RoadVersion, std::move(road));
}
// Takes the same two texts as profile_unreadable(); the separate kind lets the sentence say that
// the draft's profile is the one that failed.
SessionStartError SessionStartError::draft_profile_unreadable(std::string path, std::string reason) {
  return SessionStartError(Kind::DraftProfileUnreadable, std::move(path), std::move(reason));
}
SessionStartError SessionStartError::profile_unreadable(std::string path, std::string reason) {
  return SessionStartError(Kind::ProfileUnreadable, std::move(path), std::move(reason));
}

SessionStartError SessionStartError::already_running() { return SessionStartError(Kind::AlreadyRunning); }
SessionStartError SessionStartError::start_lock_held(std::uint16_t port, std::chrono::seconds limit) {
  SessionStartError e(Kind::StartLockHeld, std::to_string(port));
  e.limit_ = limit;
  return e;
}
SessionStartError SessionStartError::not_running() { return SessionStartError(Kind::NotRunning); }
SessionStartError SessionStartError::no_ride_row() { return SessionStartError(Kind::NoRideRow); }
// what_failed opens the sentence and the database's text follows after a colon, so it has to read
// well as a beginning.
SessionStartError SessionStartError::recording(std::string what_failed, std::string database_error) {
  return SessionStartError(Kind::Recording, std::move(what_failed), std::move(database_error));
}

std::string SessionStartError::message() const {
  switch (kind_) {
    case Kind::ServerBinary: return fmt::format("could not start the server binary {}: {}", first_, second_);
    case Kind::ListenTimeout: return fmt::format("the server did not start listening within {}s", limit_.count());
    case Kind::ServerExited: return "the server exited before it started listening: " + first_;
    case Kind::NoLocalPort: return "could not allocate a local port for the server: " + first_;
    case Kind::RouteFile: return fmt::format("invalid route file {}: {}", first_, second_);
    // client() engages client_ for this kind, which makes the dereference valid.
    case Kind::Client: return "ride client error: " + client_->message();
    case Kind::AlreadyFinished: return "the ride has already finished";
    case Kind::TaskEnded: return "the ride task ended unexpectedly: " + first_;
    case Kind::Catalogue: return "could not read the world catalogue: " + first_;
    case Kind::UnknownRoad: return fmt::format("this server is riding \"{}\", which is not a road you have", first_);
    case Kind::WorldMissing:
      return fmt::format("this server is riding \"{}\", but its world has not been downloaded", first_);
    case Kind::RoadVersion:
      return fmt::format("this server is riding a different version of \"{}\" than you have", first_);
    case Kind::DraftProfileUnreadable:
      return fmt::format("the draft's ride profile at {} could not be read: {}", first_, second_);
    case Kind::ProfileUnreadable: return fmt::format("the ride profile at {} could not be read: {}", first_, second_);
    case Kind::AlreadyRunning: return "a ride is already running";
    case Kind::StartLockHeld:
      return fmt::format("another ride start held 127.0.0.1:{} for {}s; no local server was started", first_,
                         limit_.count());
    case Kind::NotRunning: return "no ride is running";
    case Kind::NoRideRow: return "internal error: no ride id was recorded for this ride";
    case Kind::Recording: return fmt::format("{}: {}", first_, second_);
  }
  QUILLMOST_INVARIANT(false, "a session start error is one of its nineteen kinds");
}

}  // namespace quillmost::ride
