/*
 * Classifies error reasons and renders messages as one-line text for logs. Each message overload
 * of debug_text visits the variant and formats the alternative it holds, while Join has an
 * overload of its own that the client one calls. Credentials are reduced to a present-or-absent
 * flag before formatting, and long lists appear only as counts.
 */
#include "protocol/messages.hpp"

#include <fmt/format.h>

#include "common/log_text.hpp"
#include "common/overload.hpp"
#include "protocol/errors.hpp"

namespace quillmost::protocol {

ErrorReason ErrorReason::from_text(std::string text) {
  ErrorReason reason;
  // The match is exact and case-sensitive, so "Protocol_Mismatch" would be Other. It has to come
  // before the move below, which leaves text unspecified.
  reason.kind = text == "protocol_mismatch" ? Kind::ProtocolMismatch : Kind::Other;
  reason.text = std::move(text);
  return reason;
}

namespace {

using log::optional_text;
using log::quoted;

// Takes only a bool, so the credential itself cannot reach the output through here.
std::string secret(bool present) { return present ? "<redacted>" : "none"; }

}  // namespace

std::string debug_text(const ClientMessage::Join& j) {
  // Doubled braces print as single ones in fmt. The placeholders are filled by position, so a new
  // field needs its argument at the matching place. The kit is not printed.
  return fmt::format(
      "Join {{ rider: {{ name: {}, rider_kg: {}, bike_kg: {}, cda: {}, crr: {}, drivetrain_eff: {}, "
      "ftp_w: {} }}, route: {}, pacer_id: {}, protocol_version: {}, session_token: {}, ticket: {}, "
      "tow_to: {} }}",
      quoted(j.rider.name), float_text(j.rider.rider_kg), float_text(j.rider.bike_kg),
      float_text(j.rider.cda), float_text(j.rider.crr), float_text(j.rider.drivetrain_eff),
      optional_text(j.rider.ftp_w), quoted(j.route), optional_text(j.pacer_id), j.protocol_version,
      secret(j.session_token.has_value()), secret(j.ticket.has_value()), optional_text(j.tow_to));
}

std::string debug_text(const ClientMessage& message) {
  // A missing lambda for an alternative is a compile error. The Join lambda picks the exact
  // overload above; without that one, Join would convert to ClientMessage and recurse.
  return std::visit(
      Overload{
          [](const ClientMessage::Join& j) { return debug_text(j); },
          [](const ClientMessage::Input& i) {
            // fmt prints the 8-bit cadence as a number, not as a character.
            return fmt::format("Input {{ power_w: {}, cadence_rpm: {}, tick: {} }}", i.power_w,
                               i.cadence_rpm, i.tick);
          },
          [](const ClientMessage::RideOn& r) { return fmt::format("RideOn {{ target: {} }}", r.target); },
          [](const ClientMessage::Go&) { return std::string("Go"); },
          [](const ClientMessage::Leave&) { return std::string("Leave"); },
      },
      message.value);
}

std::string debug_text(const ServerMessage& message) {
  return std::visit(
      Overload{
          [](const ServerMessage::Joined& j) {
            // An empty session_token counts as absent, since this field is not optional. Points
            // and pacers are given as counts to keep the line short.
            return fmt::format(
                "Joined {{ rider_id: {}, route: {} ({} points), pacers: {}, session_token: {}, "
                "rider_count: {}, ride_sha256: {}, tow_refused: {}, admin: {} }}",
                j.rider_id, quoted(j.route.name), j.route.points.size(), j.pacers.size(),
                secret(!j.session_token.empty()), j.rider_count, quoted(j.ride_sha256),
                !j.tow_refused ? "none" : (*j.tow_refused == TowRefusal::Gone ? "gone" : "not_a_rider"),
                j.admin);
          },
          [](const ServerMessage::Snapshot& s) {
            // Riders appear as a count only, and progress is left out.
            return fmt::format("Snapshot {{ tick: {}, riders: {}, draft_cut: {}, draft_saved_w: {} }}",
                               s.tick, s.riders.size(), s.draft_cut, s.draft_saved_w);
          },
          [](const ServerMessage::Finished& f) {
            return fmt::format("Finished {{ rider_id: {} }}", f.rider_id);
          },
          [](const ServerMessage::RideOnReceived& r) {
            return fmt::format("RideOnReceived {{ from: {} }}", r.from);
          },
          [](const ServerMessage::RiderLevelReached& r) {
            return fmt::format("RiderLevelReached {{ level: {} }}", r.level);
          },
          [](const ServerMessage::SegmentTimed& s) {
            return fmt::format("SegmentTimed {{ segment: {}, name: {}, elapsed_ms: {} }}",
                               quoted(s.segment), quoted(s.name), s.elapsed_ms);
          },
          [](const ServerMessage::Error& e) {
            // Prints the reason's original text and not its kind, so an unknown reason stays
            // readable.
            return fmt::format("Error {{ message: {}, reason: {} }}", quoted(e.message),
                               e.reason ? quoted(e.reason->text) : std::string("none"));
          },
      },
      message.value);
}

}  // namespace quillmost::protocol
