// quillmost-directory: our stand-in for the directory API, a real HTTPS
// server on loopback. It answers the calls the client makes of the directory
// (the session admission, rider numbers, the pending threshold update, the
// account, the training plan with today's ride, the weekly goal and felt
// efforts, ride uploads, the filmed routes with their pieces addressed at
// --storage, friends and leaderboards), records what it was sent, and can misbehave on
// purpose (--fault with --fault-path plays one call refused, unreachable or
// unreadable).

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
#include "progression/items.hpp"
#include "progression/levels.hpp"
#include "tools/directory-stand-in/filmed.hpp"
#include "tools/directory-stand-in/links.hpp"
#include "tools/directory-stand-in/options.hpp"
#include "tools/directory-stand-in/social.hpp"
#include "transport/testing/stand_in_server.hpp"

namespace quillmost::directory_stand_in {
namespace {

// The oversized answer: well past the client's cap on an answer's size.
constexpr std::size_t oversized_bytes = 32 * 1024 * 1024;
// The largest request body it reads.
constexpr std::size_t most_request_bytes = 1024 * 1024;

// Turns true on SIGTERM or SIGINT, before the server stops, so that a slow
// answer lets go.
std::atomic<bool> stopping{false};
constexpr auto stop_poll = std::chrono::milliseconds(20);

std::string refusal(std::string_view reason, std::string_view message, std::string_view download_url = {}) {
  nlohmann::json body{{"error", {{"reason", reason}, {"message", message}}}};
  if (!download_url.empty()) body["client_download_url"] = download_url;
  return body.dump();
}

// An ID token the directory no longer takes: missing, empty, or JWT-shaped
// with an `exp` in the past. Tokens of any other shape are taken as they are.
bool token_refused(const nlohmann::json& request) {
  const auto token = request.find("id_token");
  if (token == request.end() || !token->is_string() || token->get<std::string>().empty()) return true;
  const std::string text = token->get<std::string>();
  const auto first = text.find('.');
  const auto second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  if (second == std::string::npos) return false;
  const auto payload = quillmost::bytes::base64url_decode(std::string_view(text).substr(first + 1, second - first - 1));
  if (!payload) return false;
  const auto claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number_integer()) return false;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return claims["exp"].get<std::int64_t>() <= now;
}

class Directory {
 public:
  explicit Directory(const Options& options)
      : options_(options),
        fault_(options.fault),
        fault_path_(options.fault_path),
        numbers_(options.numbers),
        progress_(options.progress),
        levels_(options.levels),
        filmed_(options.storage, options.piece_bytes),
        social_(options.session_host, options.road_id, options.road_name) {}

  void handle(const httplib::Request& req, httplib::Response& res, const std::string& base) {
    const std::string path = req.matches[1];
    record(path, req.body);
    {
      std::lock_guard lock(mutex_);
      base_ = base;
    }
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex_);
      if (fault_ && (fault_path_.empty() || fault_path_ == path)) fault = fault_;
    }
    if (fault) {
      answer_fault(*fault, res, base);
      return;
    }
    const auto request = nlohmann::json::parse(req.body, nullptr, false);
    if (!request.is_object()) {
      res.status = 400;
      res.set_content(refusal("bad_request", "The request is not a JSON object."), "application/json");
      return;
    }
    if (token_refused(request)) {
      res.status = 401;
      res.set_content(refusal("not_signed_in", "Sign in again."), "application/json");
      return;
    }
    if (path.starts_with("filmed/")) {
      std::lock_guard lock(mutex_);
      auto filmed = filmed_.answer(path.substr(std::string_view("filmed/").size()), request);
      res.status = filmed.status;
      res.set_content(filmed.body.dump(), "application/json");
      return;
    }
    std::optional<nlohmann::json> answer = answer_call(path, request);
    if (!answer) {
      res.status = 404;
      res.set_content(refusal("unknown_call", "The directory has no call " + path + "."), "application/json");
      return;
    }
    if (const auto refused = answer->find("refused"); answer->size() == 1 && refused != answer->end()) {
      res.status = refused->value("status", 403);
      res.set_content(refusal(refused->value("reason", ""), refused->value("message", "")), "application/json");
      return;
    }
    res.set_content(answer->dump(), "application/json");
  }

  // POST /stand-in/filmed: the server's work on a filmed route moves on
  // (FilmedRoutes::move), as a test drives it.
  void move_filmed(const httplib::Request& req, httplib::Response& res) {
    const auto asked = nlohmann::json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex_);
    auto moved = filmed_.move(asked);
    res.status = moved.status;
    res.set_content(moved.body.dump(), "application/json");
  }

  // GET /stand-in/link/<service>: the service's consent, given.
  void authorise_link(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!links_.authorise(req.matches[1])) {
      res.status = 404;
      return;
    }
    res.set_content("<!doctype html><title>Connected</title><p>Connected. You can go back to Zembrane.</p>", "text/html");
  }

  // POST /stand-in/fault {"fault": KIND, "path": PATH}: from now on the
  // stand-in misbehaves as --fault KIND --fault-path PATH; an empty KIND ends
  // it. A test turns the directory unreachable and back within one run.
  void switch_fault(const httplib::Request& req, httplib::Response& res) {
    const auto asked = nlohmann::json::parse(req.body, nullptr, false);
    const auto kind = asked.is_object() ? asked.value("fault", std::string()) : std::string();
    std::optional<Fault> fault;
    if (!kind.empty()) {
      fault = fault_named(kind);
      if (!fault) {
        res.status = 400;
        res.set_content(refusal("bad_request", "unknown fault " + kind + " (see --help)"), "application/json");
        return;
      }
    }
    std::lock_guard lock(mutex_);
    fault_ = fault;
    fault_path_ = asked.is_object() ? asked.value("path", std::string()) : std::string();
    res.set_content("{}", "application/json");
  }

 private:
  // A closed ride counts once: its XP and cols join the rider's progress,
  // with the level they reach, and its feat items are the rider's.
  void credit(const nlohmann::json& earned) {
    const std::uint64_t xp = progress_.value("xp", std::uint64_t{0}) + earned.value("xp", std::uint64_t{0});
    const std::uint8_t level = progression::level_for_xp(xp);
    progress_["xp"] = xp;
    progress_["cols"] = progress_.value("cols", std::uint64_t{0}) + earned.value("cols", std::uint64_t{0});
    progress_["rider_level"] = level;
    progress_["xp_to_next"] = level < progression::highest_rider_level
                                  ? nlohmann::json(progression::xp_for_level(level + 1) - xp)
                                  : nlohmann::json();
    auto& owned = progress_["owned"];
    for (const auto& item : earned.value("feat_items", nlohmann::json::array())) {
      if (std::find(owned.begin(), owned.end(), item) == owned.end()) owned.push_back(item);
    }
  }

  // The price of an item: its --items entry, else the shipped catalogue's.
  std::optional<std::uint64_t> price_of(const std::string& item) const {
    for (const auto& listed : options_.items) {
      if (listed.is_object() && listed.value("id", std::string()) == item) return listed.value("price", std::uint64_t{0});
    }
    for (const auto& shipped : progression::load_shipped_items()) {
      if (shipped.id == item) return shipped.price;
    }
    return std::nullopt;
  }

  // A purchase as the directory answers it: an item the rider owns already,
  // an unknown item or one the rider's cols do not cover is refused, else
  // its price leaves the cols and the owned list grows by it.
  nlohmann::json sell(const std::string& item) {
    const auto refused = [](std::string_view reason, std::string message) {
      return nlohmann::json{{"refused", {{"status", 409}, {"reason", reason}, {"message", std::move(message)}}}};
    };
    auto& owned = progress_["owned"];
    if (!owned.is_array()) owned = nlohmann::json::array();
    if (std::find(owned.begin(), owned.end(), item) != owned.end()) return refused("owned", "You already have this item.");
    const auto price = price_of(item);
    if (!price) return refused("unknown_item", "There is no such item.");
    const std::uint64_t cols = progress_.value("cols", std::uint64_t{0});
    if (cols < *price) {
      return refused("not_enough_cols", "This item costs " + std::to_string(*price) + " Cols; you have " +
                                       std::to_string(cols) + ".");
    }
    progress_["cols"] = cols - *price;
    owned.push_back(item);
    return nlohmann::json{{"item_id", item}, {"cols", cols - *price}, {"owned", owned}};
  }

  std::optional<nlohmann::json> answer_call(const std::string& path, const nlohmann::json& request) {
    std::lock_guard lock(mutex_);
    if (path == "session") {
      ++admissions_;
      const nlohmann::json road{{"id", options_.road_id},
                                {"name", options_.road_name},
                                {"host", options_.session_host},
                                {"port", options_.session_port}};
      nlohmann::json roads = nlohmann::json::array({road});
      for (const auto& other : options_.other_roads) {
        roads.push_back({{"id", other.id}, {"name", other.name}, {"host", other.host}, {"port", other.port}});
      }
      nlohmann::json granted{{"ticket", "ticket-" + std::to_string(admissions_)},
                             {"roads", std::move(roads)},
                             {"client_download_url", options_.download_url},
                             {"lease", "lease-" + std::to_string(admissions_)}};
      // The name the rider saved last, else the one it started with.
      if (auto saved = social_.saved_profile()) {
        granted["profile"] = *saved;
      } else if (options_.profile) {
        granted["profile"] = *options_.profile;
      }
      if (const auto friend_id = request.find("join_friend"); friend_id != request.end())
        granted["join_friend"] = {{"road", road}, {"rider_id", 4242}, {"name", "Friend " + friend_id->dump()}};
      return granted;
    }
    if (path == "numbers") return nlohmann::json{{"current", numbers_}};
    if (path == "numbers/set") {
      const auto set_at = request.value("set_at", nlohmann::json());
      if (request.contains("ftp_w")) {
        numbers_["ftp_w"] = request["ftp_w"];
        numbers_["ftp_set_at"] = set_at;
        numbers_["ftp_source"] = request.value("source", nlohmann::json());
      }
      if (request.contains("rider_kg")) {
        numbers_["rider_kg"] = request["rider_kg"];
        numbers_["rider_kg_set_at"] = set_at;
      }
      return nlohmann::json{{"current", numbers_}};
    }
    if (path == "ftp/pending") return nlohmann::json{{"update", options_.ftp_update}};
    if (path == "progress") return progress_;
    if (path == "items") return nlohmann::json{{"items", options_.items}};
    if (path == "ride") {
      nlohmann::json earned = options_.ride;
      earned["lease"] = request.value("lease", std::string());
      earned["closed"] = ++ride_calls_ > options_.ride_open_calls;
      if (options_.credit_rides && earned["closed"] && credited_.insert(earned["lease"].get<std::string>()).second) credit(earned);
      return earned;
    }
    if (path == "items/purchase") return sell(request.value("item_id", std::string()));
    if (path == "account") return nlohmann::json{{"account", {{"route_maker", options_.route_maker}}}};
    if (auto answer = answer_training_call(path, request)) return answer;
    if (auto answer = links_.answer(path, base_)) return answer;
    return social_.answer(path, request);
  }

  nlohmann::json current_plan() const { return built_plan_ ? *built_plan_ : options_.plan; }

  // The plan a set goal builds, as the directory builds one: twelve weeks
  // from the week of the answer, base then build, rides on Tuesdays,
  // Thursdays and Saturdays, the threshold check at the start of the build.
  static nlohmann::json built_plan(const nlohmann::json& goal, const nlohmann::json& answered_at) {
    constexpr std::int64_t weeks = 12;
    constexpr std::int64_t seconds_per_day = 86400;
    const std::int64_t day = answered_at.get<std::int64_t>() / seconds_per_day;
    // Day 4 after 1970-01-01 was a Monday.
    const std::int64_t monday = day - ((day + 3) % 7);
    nlohmann::json list = nlohmann::json::array();
    for (std::int64_t w = 0; w < weeks; ++w) {
      const std::int64_t start = monday + 7 * w;
      nlohmann::json rides = nlohmann::json::array();
      for (const std::int64_t offset : {1, 3, 5}) rides.push_back({{"day", start + offset}});
      list.push_back({{"start_day", start}, {"end_day", start + 6}, {"phase", w < weeks / 2 ? "base" : "build"},
                      {"rides", std::move(rides)}});
    }
    return {{"planned", true},
            {"goal", goal},
            {"road_goal", nullptr},
            {"weeks", std::move(list)},
            {"milestones", {{{"kind", "week1"}, {"day", monday}}, {{"kind", "ftp_check"}, {"day", monday + 7 * weeks / 2}}}},
            {"progress", {{"rides_done", 0}, {"rides_planned_total", 3 * weeks}}},
            {"fatigue", {{"light", "green"}, {"form", 0}}},
            {"fitness", nullptr}};
  }

  // The training plan's calls and the ride uploads they follow. The goal,
  // the uploaded rides and the felt answers are kept for the run, so that a
  // test can see what reached the directory.
  std::optional<nlohmann::json> answer_training_call(const std::string& path, const nlohmann::json& request) {
    if (path == "plan") return current_plan();
    if (path == "levels") return nlohmann::json{{"levels", levels_}};
    if (path == "today") {
      nlohmann::json today = options_.today;
      const auto adjust = request.value("adjust", nlohmann::json());
      if (adjust.is_string()) {
        today["workout_name"] = today.value("workout_name", std::string()) + " (" + adjust.get<std::string>() + ")";
      }
      return today;
    }
    if (path == "goal/set") {
      goal_ = {{"answered", true},
               {"goal", request.value("none", false) ? nlohmann::json("none") : request.value("goal", nlohmann::json())},
               {"availability", request.value("availability", nlohmann::json())},
               {"answered_at", unix_now()}};
      if (!options_.plan_given) {
        built_plan_ = goal_["goal"] == "none" || goal_["goal"].is_null()
                          ? std::nullopt
                          : std::optional<nlohmann::json>(built_plan(goal_["goal"], goal_["answered_at"]));
      }
      return nlohmann::json{{"answered_at", goal_["answered_at"]}, {"plan", current_plan()}};
    }
    if (path == "goal") return goal_;
    if (path == "ftp/answer") {
      // "used" takes the offered threshold power; "kept" leaves the numbers.
      if (request.value("answer", std::string()) == "used" && options_.ftp_update.is_object() &&
          options_.ftp_update.contains("ftp_w")) {
        numbers_["ftp_w"] = options_.ftp_update["ftp_w"];
        numbers_["ftp_set_at"] = unix_now();
        numbers_["ftp_source"] = "estimate";
      }
      return nlohmann::json{{"current", numbers_}};
    }
    if (path == "rides/upload") {
      const auto ride = request.value("ride", nlohmann::json::object());
      uploaded_.push_back(ride.value("uid", std::string()));
      return nlohmann::json{{"progress", progress_},
                            {"ftp_update", options_.ftp_update},
                            {"analysis", "A steady ride."}};
    }
    if (path == "rides/felt") {
      const auto uid = request.value("uid", std::string());
      if (std::find(uploaded_.begin(), uploaded_.end(), uid) == uploaded_.end()) {
        // The directory takes a felt answer only for a ride it has.
        return nlohmann::json{{"refused", {{"status", 409}, {"reason", "ride_not_uploaded"},
                                           {"message", "That ride has not reached the directory yet."}}}};
      }
      const double from = levels_.value("threshold", 3.0);
      levels_["threshold"] = from + 0.1;
      return nlohmann::json{
          {"change", {{"focus", "threshold"}, {"from", from}, {"to", from + 0.1}, {"reason", "You said it felt right."}}},
          {"recomputed", true}};
    }
    return std::nullopt;
  }

  static std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void answer_fault(Fault fault, httplib::Response& res, const std::string& base) {
    switch (fault) {
      case Fault::NotSignedIn:
        res.status = 401;
        res.set_content(refusal("not_signed_in", "Sign in again."), "application/json");
        return;
      case Fault::Unavailable:
        res.status = 503;
        res.set_content(refusal("unavailable", options_.refusal_message), "application/json");
        return;
      case Fault::Refused:
        res.status = 403;
        res.set_content(refusal(options_.refusal_reason, options_.refusal_message, options_.download_url),
                        "application/json");
        return;
      case Fault::Html500:
        res.status = 500;
        res.set_content("<html><head><title>500 Internal Server Error</title></head>"
                        "<body><h1>Internal Server Error</h1></body></html>",
                        "text/html");
        return;
      case Fault::NotJson:
        res.status = 200;
        res.set_content("Welcome to the directory!", "text/plain");
        return;
      case Fault::Redirect:
        res.status = 302;
        res.set_header("Location", base + "/v1/moved");
        res.set_content("<html><body>Moved</body></html>", "text/html");
        return;
      case Fault::Slow: {
        const auto until = std::chrono::steady_clock::now() + options_.slow;
        while (!stopping.load() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
              stop_poll, until - std::chrono::steady_clock::now()));
        }
        res.set_content("{}", "application/json");
        return;
      }
      case Fault::Oversized:
        res.set_content_provider(oversized_bytes, "application/json",
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   const std::string chunk(std::min<std::size_t>(length, 64 * 1024), ' ');
                                   (void)offset;
                                   return sink.write(chunk.data(), chunk.size());
                                 });
        return;
    }
  }

  // One JSON line per call: the call's path and the body exactly as sent.
  void record(const std::string& path, const std::string& body) {
    if (!options_.record) return;
    std::lock_guard lock(mutex_);
    std::ofstream out(*options_.record, std::ios::app | std::ios::binary);
    out << nlohmann::json{{"path", path}, {"body", body}}.dump() << '\n';
  }

  const Options& options_;
  std::mutex mutex_;
  std::optional<Fault> fault_;
  std::string fault_path_;
  nlohmann::json numbers_;
  nlohmann::json progress_;
  nlohmann::json levels_;
  nlohmann::json goal_ = {{"answered", false}, {"goal", nullptr}, {"availability", nullptr}};
  std::vector<std::string> uploaded_;
  std::uint32_t ride_calls_ = 0;
  std::set<std::string> credited_;  // the leases whose ride is in the progress
  std::uint64_t admissions_ = 0;
  FilmedRoutes filmed_;
  SocialWorld social_;
  std::optional<nlohmann::json> built_plan_;  // after a goal was set, without --plan
  AccountLinks links_{"Stand-in Rider"};
  std::string base_;
};

int run_program(int argc, char** argv) {
  auto parsed = quillmost::directory_stand_in::parse_options(argc, argv);
  if (!parsed) {
    std::cerr << "quillmost-directory: " << parsed.error().message() << "\n\n" << quillmost::directory_stand_in::usage();
    return 2;
  }
  if (parsed->help) {
    std::cout << quillmost::directory_stand_in::usage();
    return 0;
  }
  const Options& options = *parsed;

  namespace stand_in = quillmost::transport::testing;
  stand_in::StandInProgram program{.name = "quillmost-directory", .word = "address", .usage = usage()};
  // Its users read "address=<the session call>" and "ca=<authority>", the
  // latter naming --ca-out's copy when there is one.
  program.announce = [&](const std::string& base, const std::filesystem::path& authority)
      -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> said = {"address=" + base + "/v1/session"};
    if (authority.empty()) return said;
    std::filesystem::path ca = authority;
    if (options.ca_out) {
      std::error_code failed;
      std::filesystem::copy_file(authority, *options.ca_out, std::filesystem::copy_options::overwrite_existing, failed);
      if (failed) return std::unexpected("could not write " + *options.ca_out);
      ca = *options.ca_out;
    }
    said.push_back("ca=" + ca.string());
    return said;
  };
  Directory directory(options);
  return stand_in::serve_stand_in(
      program, options.common,
      [&](httplib::SSLServer& server, const std::string& base) {
        server.set_payload_max_length(most_request_bytes);
        server.Post(R"(/v1/(.+))", [&directory, base](const httplib::Request& req, httplib::Response& res) {
          directory.handle(req, res, base);
        });
        server.Post("/stand-in/filmed", [&directory](const httplib::Request& req, httplib::Response& res) {
          directory.move_filmed(req, res);
        });
        server.Get(R"(/stand-in/link/(\w+))", [&directory](const httplib::Request& req, httplib::Response& res) {
          directory.authorise_link(req, res);
        });
        server.Post("/stand-in/fault", [&directory](const httplib::Request& req, httplib::Response& res) {
          directory.switch_fault(req, res);
        });
        std::cerr << "quillmost-directory: listening on " << base << "/v1/session; roads point at "
                  << options.session_host << ":" << options.session_port
                  << (options.fault ? "; fault " + fault_name(*options.fault) : "") << " (Ctrl-C stops it)"
                  << std::endl;
        return std::vector<std::string>{};
      },
      &stopping);
}

}  // namespace
}  // namespace quillmost::directory_stand_in

int main(int argc, char** argv) { return quillmost::directory_stand_in::run_program(argc, argv); }
