#pragma once
// One session of the stand-in: the riders on its road, the pacers, the tick
// that moves them 20 times a second (scaled by --time-scale) and sends every
// joined connection a snapshot, and the faults the options ask for.
//
// Everything runs on one thread (one io_context), so nothing is locked.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/session-server/options.hpp"
#include "protocol/messages.hpp"
#include "tools/session-server/road.hpp"
#include "transport/session_stream.hpp"

namespace quillmost::session_server {

namespace protocol = quillmost::protocol;
namespace transport = quillmost::transport;

class Session {
 public:
  Session(asio::io_context& io, Options options, Road road);

  // Starts the tick.
  void start();
  // Serves one accepted connection until it ends; `first` is a frame the
  // caller has already read from it (the Join that chose this session).
  asio::awaitable<void> serve(transport::SessionStream stream, std::optional<transport::Received> first = std::nullopt);
  const Road& road() const { return road_; }

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    bool close_after = false;
    bool snapshot = false;
  };

  struct Connection {
    explicit Connection(asio::io_context& io) : wake(io) {}
    std::uint64_t number = 0;
    bool faulty = false;
    bool fault_fired = false;
    bool stalled = false;
    bool dribble = false;
    bool closed = false;
    bool mid_ride_sent = false;
    std::uint64_t snapshots_sent = 0;
    std::optional<std::uint64_t> rider_id;
    std::deque<Outgoing> outbox;
    asio::steady_timer wake;
    std::optional<transport::SessionWriter> writer;
  };

  struct Rider {
    std::uint64_t id = 0;
    std::string name;
    Body body;
    std::optional<std::uint16_t> ftp_w;
    protocol::KitChoiceWire kit;
    bool pacer = false;
    std::string catalogue_id;  // pacers
    double power_w = 0.0;
    std::uint8_t cadence_rpm = 0;
    double distance_m = 0.0;  // on the road
    double speed_ms = 0.0;
    double ridden_m = 0.0;
    bool started = false;
    bool finished = false;
    std::string token;
    std::shared_ptr<Connection> connection;
    std::optional<std::chrono::steady_clock::time_point> lingering_since;
  };

  asio::awaitable<void> tick_loop();
  asio::awaitable<void> write_loop(std::shared_ptr<Connection> connection);
  void step(double dt_s);
  void send_snapshots();
  void handle_frame(const std::shared_ptr<Connection>& connection, const protocol::ClientMessage& message);
  void handle_join(const std::shared_ptr<Connection>& connection, const protocol::ClientMessage::Join& join);
  asio::awaitable<void> delayed_join(std::shared_ptr<Connection> connection, protocol::ClientMessage::Join join);
  void join_now(const std::shared_ptr<Connection>& connection, const protocol::ClientMessage::Join& join);
  // Plays the connection's join fault, if it has one: answers whether the
  // fault took the Join.
  bool join_taken_by_fault(const std::shared_ptr<Connection>& connection);
  // Why a Join is refused before any rider is looked at, or nothing.
  std::optional<protocol::ServerMessage::Error> join_refusal(const protocol::ClientMessage::Join& join) const;
  // The rider the session token names (its old connection given up), a new
  // rider without a token, or the refusal of an expired token.
  std::expected<Rider*, protocol::ServerMessage::Error> seat_rider(const std::shared_ptr<Connection>& connection,
                                                                   const protocol::ClientMessage::Join& join);
  // Puts the rider beside the rider it asked to be towed to, or says why not.
  std::optional<protocol::TowRefusal> tow(Rider& rider, std::uint64_t to);
  void connection_lost(const std::shared_ptr<Connection>& connection);
  void queue(const std::shared_ptr<Connection>& connection, Outgoing outgoing);
  void queue_message(const std::shared_ptr<Connection>& connection, const protocol::ServerMessage& message);
  void fire_stream_fault(const std::shared_ptr<Connection>& connection);
  // The messages of --mid-ride-after.
  void send_mid_ride_messages(const std::shared_ptr<Connection>& connection);
  protocol::ServerMessage::Snapshot snapshot_for(const Connection& connection) const;
  std::vector<std::uint8_t> snapshot_frame(const Connection& connection) const;
  std::vector<protocol::PacerRosterEntryWire> roster() const;
  std::size_t rider_count() const;

  asio::io_context& io_;
  Options options_;
  Road road_;
  std::uint64_t tick_ = 0;
  std::uint64_t next_rider_id_ = 1;
  std::uint64_t connections_ = 0;
  std::map<std::uint64_t, Rider> riders_;
  std::vector<protocol::RiderStateWire> tick_riders_;
};

}  // namespace quillmost::session_server
