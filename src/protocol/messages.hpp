#pragma once
// The messages of a ride session: what the client says to a session server
// (ClientMessage) and what the server says back (ServerMessage), with the
// records they carry. These are plain values; their JSON forms live in
// protocol/json_codec.hpp and the binary snapshot in protocol/snapshot.hpp.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillmost::protocol {

// T is one of the alternatives of the variant V.
template <class T, class V>
struct is_alternative_of : std::false_type {};
template <class T, class... A>
struct is_alternative_of<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {};
template <class T, class V>
concept AlternativeOf = is_alternative_of<std::remove_cvref_t<T>, V>::value;

// The protocol version this client speaks, sent in every Join.
inline constexpr std::uint32_t current_protocol_version = 23;

// The rider's chosen items: 1-based lines of the shipped item list.
struct KitChoiceWire {
  std::uint16_t jersey = 0;
  std::uint16_t shorts = 0;
  std::uint16_t sock = 0;
  std::uint16_t shoe = 0;
  std::uint16_t helmet = 0;
  std::uint16_t glasses = 0;
  std::uint16_t skin = 0;
  std::uint16_t frame = 0;
  std::uint16_t bike = 0;
  friend bool operator==(const KitChoiceWire&, const KitChoiceWire&) = default;
};

// The rider and bike as Join sends them: the rider model's seven fields
// followed by the kit. Built by the engine from a validated rider model; the
// server side reads it back without further checks.
struct RiderWire {
  std::string name;
  double rider_kg = 0.0;
  double bike_kg = 0.0;
  double cda = 0.0;
  double crr = 0.0;
  double drivetrain_eff = 0.0;
  std::optional<std::uint16_t> ftp_w;
  KitChoiceWire kit;
  friend bool operator==(const RiderWire&, const RiderWire&) = default;
};

struct ClientMessage {
  struct Join {
    RiderWire rider;
    std::string route;
    std::optional<std::string> pacer_id;
    std::uint32_t protocol_version = current_protocol_version;
    std::optional<std::string> session_token;  // credential: never logged
    std::optional<std::string> ticket;         // credential: never logged
    std::optional<std::uint64_t> tow_to;
    friend bool operator==(const Join&, const Join&) = default;
  };
  struct Input {
    std::uint16_t power_w = 0;
    std::uint8_t cadence_rpm = 0;
    std::uint64_t tick = 0;
    friend bool operator==(const Input&, const Input&) = default;
  };
  struct RideOn {
    std::uint64_t target = 0;
    friend bool operator==(const RideOn&, const RideOn&) = default;
  };
  struct Go {
    friend bool operator==(const Go&, const Go&) = default;
  };
  struct Leave {
    friend bool operator==(const Leave&, const Leave&) = default;
  };

  using Variant = std::variant<Join, Input, RideOn, Go, Leave>;
  Variant value;

  template <AlternativeOf<Variant> T>
  ClientMessage(T v) : value(std::move(v)) {}  // NOLINT: each variant is a message

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

// One rider of a snapshot.
struct RiderStateWire {
  std::uint64_t id = 0;
  double distance_m = 0.0;
  double speed_ms = 0.0;
  double elevation_m = 0.0;
  float gradient = 0.0F;
  std::uint16_t power_w = 0;
  std::uint8_t cadence_rpm = 0;
  bool dropped = false;
  float offset = 0.0F;
  std::optional<std::string> name;
  std::optional<std::uint16_t> ftp_w;
  std::optional<KitChoiceWire> kit;
  std::optional<std::uint8_t> rider_level;
  std::optional<std::array<std::uint8_t, 2>> country;
  std::optional<std::uint8_t> w_per_kg_tenths;
  std::optional<std::uint32_t> distance_ridden_m;
  std::optional<std::uint8_t> set_mark;
  friend bool operator==(const RiderStateWire&, const RiderStateWire&) = default;
};

// The receiving rider's earnings and boosts in the ride.
struct RideProgressWire {
  std::uint32_t ride_xp = 0;
  std::uint32_t ride_cols = 0;
  std::uint8_t boost_percent = 0;
  std::uint16_t boost_remaining_s = 0;
  bool earning_paused = false;
  bool earning_capped = false;
  std::uint8_t tow_remaining_s = 0;
  friend bool operator==(const RideProgressWire&, const RideProgressWire&) = default;
  // Every field zero or false (the interface's view then leaves it out).
  bool is_empty() const { return *this == RideProgressWire{}; }
};

struct RoutePointWire {
  double distance_m = 0.0;
  double elevation_m = 0.0;
  double lat = 0.0;
  double lon = 0.0;
  friend bool operator==(const RoutePointWire&, const RoutePointWire&) = default;
};

struct RouteWire {
  std::string name;
  std::vector<RoutePointWire> points;
  bool loops = false;
  friend bool operator==(const RouteWire&, const RouteWire&) = default;
};

struct PacerRosterEntryWire {
  std::uint64_t id = 0;
  std::string catalogue_id;
  std::string name;
  double w_per_kg = 0.0;
  double lap_duration_s = 0.0;
  friend bool operator==(const PacerRosterEntryWire&, const PacerRosterEntryWire&) = default;
};

enum class TowRefusal { Gone, NotARider };

// The machine-readable reason of a server Error. Any text other than
// "protocol_mismatch" is Other; the text is kept so that it can be written
// back out unchanged.
struct ErrorReason {
  enum class Kind { ProtocolMismatch, Other };
  Kind kind = Kind::Other;
  std::string text;

  static ErrorReason from_text(std::string text);
  static ErrorReason protocol_mismatch() { return from_text("protocol_mismatch"); }
  friend bool operator==(const ErrorReason&, const ErrorReason&) = default;
};

struct ServerMessage {
  struct Joined {
    std::uint64_t rider_id = 0;
    RouteWire route;
    std::vector<PacerRosterEntryWire> pacers;
    std::string session_token;
    std::uint32_t rider_count = 0;
    std::string ride_sha256;
    std::optional<TowRefusal> tow_refused;
    bool admin = false;
    friend bool operator==(const Joined&, const Joined&) = default;
  };
  struct Snapshot {
    std::uint64_t tick = 0;
    std::vector<RiderStateWire> riders;
    std::uint8_t draft_cut = 0;
    std::uint16_t draft_saved_w = 0;
    RideProgressWire progress;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  struct Finished {
    std::uint64_t rider_id = 0;
    friend bool operator==(const Finished&, const Finished&) = default;
  };
  struct RideOnReceived {
    std::uint64_t from = 0;
    friend bool operator==(const RideOnReceived&, const RideOnReceived&) = default;
  };
  struct RiderLevelReached {
    std::uint8_t level = 0;
    friend bool operator==(const RiderLevelReached&, const RiderLevelReached&) = default;
  };
  struct SegmentTimed {
    std::string segment;
    std::string name;
    std::uint64_t elapsed_ms = 0;
    friend bool operator==(const SegmentTimed&, const SegmentTimed&) = default;
  };
  struct Error {
    std::string message;
    std::optional<ErrorReason> reason;
    friend bool operator==(const Error&, const Error&) = default;
  };

  using Variant =
      std::variant<Joined, Snapshot, Finished, RideOnReceived, RiderLevelReached, SegmentTimed, Error>;
  Variant value;

  template <AlternativeOf<Variant> T>
  ServerMessage(T v) : value(std::move(v)) {}  // NOLINT: each variant is a message

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

// A text form of a message for logs and test output. The credentials (the
// session token and the ticket of Join, the session token of Joined) appear
// only as "<redacted>" when present.
std::string debug_text(const ClientMessage& message);
std::string debug_text(const ClientMessage::Join& join);
std::string debug_text(const ServerMessage& message);

}  // namespace quillmost::protocol
