#pragma once
// The directory stand-in's command line (see usage()).

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "common/sentence_error.hpp"
#include "transport/testing/stand_in_server.hpp"

namespace quillmost::directory_stand_in {

// What is wrong with the command line, as the sentence it prints.
struct DirectoryStandInErrorTag;
using DirectoryStandInError = SentenceError<DirectoryStandInErrorTag>;
static_assert(RiderFacingError<DirectoryStandInError>);

// Misbehaviour on purpose, for every call or for the one of --fault-path.
enum class Fault { NotSignedIn, Unavailable, Refused, Html500, NotJson, Redirect, Slow, Oversized };

std::string fault_name(Fault fault);
// The fault of a --fault name, or none for a name it does not know.
std::optional<Fault> fault_named(std::string_view name);

struct Options {
  bool help = false;
  // --port, and --tls-cert with --tls-key (no authority is made then).
  transport::testing::StandInOptions common;
  std::optional<std::string> ca_out;
  std::optional<std::string> record;
  std::string session_host = "127.0.0.1";
  std::uint16_t session_port = 3025;
  std::string road_id = "stand-in-road";
  std::string road_name = "Stand-in Road";
  // The roads granted after the first (--road given again), each with the
  // session server that rides it.
  struct OtherRoad {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
  };
  std::vector<OtherRoad> other_roads;
  std::string download_url = "https://zembrane.example/download";
  std::optional<nlohmann::json> profile;
  nlohmann::json numbers = nlohmann::json::object();
  nlohmann::json ftp_update = nullptr;
  nlohmann::json progress = {{"xp", 0}, {"rider_level", 1}, {"xp_to_next", 1000}, {"cols", 0},
                             {"owned", nlohmann::json::array()}, {"sets", nlohmann::json::array()}};
  nlohmann::json items = nlohmann::json::array();
  nlohmann::json ride = {{"xp", 120}, {"cols", 30}, {"boost_xp", 0}, {"ride_ons", 0},
                         {"capped", false}, {"paused", false}, {"feat_items", nlohmann::json::array()}};
  std::uint32_t ride_open_calls = 0;
  nlohmann::json plan = {{"week", 1}, {"summary", "Build your base: three rides this week."}};
  // --plan was given: the plan stays that answer, also after a goal is set.
  bool plan_given = false;
  nlohmann::json levels = {{"endurance", 2.0}, {"threshold", 3.0}, {"vo2max", nullptr}};
  nlohmann::json today = {{"workout_id", "builtin:sweet-spot-intervals"}, {"workout_name", "Sweet Spot Starter"},
                          {"focus", "threshold"}, {"difficulty", 1.0}, {"duration_s", 2700},
                          {"reason", "You rested yesterday: a steady threshold ride fits."}};
  bool route_maker = false;
  // A closed ride's numbers join the progress.
  bool credit_rides = false;
  // Where the filmed routes' pieces go, and their size.
  std::string storage = "https://127.0.0.1:9";
  std::uint64_t piece_bytes = 1024 * 1024;
  std::optional<Fault> fault;
  std::string fault_path;  // empty: every call
  std::chrono::milliseconds slow{15000};
  std::string refusal_reason = "client_too_old";
  std::string refusal_message = "This version of Zembrane is too old. Download the new one.";
};

std::expected<Options, DirectoryStandInError> parse_options(int argc, char** argv);
std::string usage();

}  // namespace quillmost::directory_stand_in
