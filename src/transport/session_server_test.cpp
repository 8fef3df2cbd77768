// A client on the transport talking to the session-server stand-in, a child
// process, over real loopback TCP: the join, snapshots in both forms, inputs
// that move the rider, ride-ons, refusals, and the server's faults.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "common/testing/files.hpp"
#include "protocol/frame.hpp"
#include "transport/session_stream.hpp"
#include "transport/tcp.hpp"
#include "transport/testing/support.hpp"

namespace quillmost::transport {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using protocol::ClientMessage;
using protocol::ServerMessage;
using testing::run_async;
using testing::ServerProcess;

// Gives a Join that a server on its default road accepts. Callers get their own copy and change
// single fields, so a refusal can be put down to the field that was changed.
ClientMessage::Join ada_join() {
  ClientMessage::Join join;
  join.rider = protocol::RiderWire{.name = "Ada", .rider_kg = 62, .bike_kg = 8, .cda = 0.28, .crr = 0.004,
                                   .drivetrain_eff = 0.975, .ftp_w = 240, .kit = {.jersey = 3}};
  join.route = "default-loop";
  return join;
}

// Waits on the calling coroutine's executor without blocking it, so a read racing against the
// pause can go on meanwhile.
asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

// A failed connect is thrown, not returned, so callers use the stream without a check. The tests
// start the server with --port 0, which lets the system choose a free port, so the number has to
// come from tcp_port().
asio::awaitable<SessionStream> connect_to(const ServerProcess& server) {
  auto stream = co_await connect_tcp({asio::ip::address_v4::loopback(), server.tcp_port()});
  if (!stream) throw std::runtime_error(stream.error().message());
  co_return std::move(*stream);
}

// Sends Join and gives the first message that is not a snapshot.
asio::awaitable<ServerMessage> join(SessionStream& stream, const ClientMessage::Join& message) {
  auto sent = co_await send_frame(stream, protocol::encode_client_message(message));
  if (!sent) throw std::runtime_error(sent.error().message());
  for (;;) {
    auto frame = co_await recv_frame(stream);
    // A read error and a clean end of the stream both land here, since after either no answer can
    // follow.
    if (!frame || !*frame) throw std::runtime_error("no answer to Join");
    auto decoded = protocol::decode_frame((*frame)->bytes());
    if (!decoded) throw std::runtime_error(decoded.error().message());
    // Joined and Error both leave the loop here, so the caller must ask with as<> which one came.
    // The loop has no limit of its own: it ends with such a message, a frame that can't be decoded
    // or the end of the stream.
    if (!decoded->as<ServerMessage::Snapshot>()) co_return std::move(*decoded);
  }
}

// The next frame, or nothing if none comes within `span`.
asio::awaitable<std::optional<Received>> next_within(SessionStream& stream, std::chrono::milliseconds span) {
  // Whichever finishes first cancels the other, and the result is a variant with the read at index
  // 0. A read cancelled halfway through a frame must leave its bytes for the next call;
  // DribbledFramesSurviveAbandonedReads depends on that.
  auto outcome = co_await (recv_frame(stream) || pause(span));
  // The result has three layers: no outer value means the time ran out, an error inside means the
  // read failed, and an empty optional inside that means the peer closed between frames.
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return std::nullopt;
}

// The pointer looks into the snapshot's own list, so it is valid only while the caller keeps the
// decoded message alive. Null means the rider is not in this snapshot.
const protocol::RiderStateWire* find_rider(const ServerMessage::Snapshot& snapshot, std::uint64_t id) {
  for (const auto& rider : snapshot.riders)
    if (rider.id == id) return &rider;
  return nullptr;
}

TEST(SessionServer, JoinThenInputsMoveTheRider) {
  ServerProcess server({"--port", "0", "--time-scale", "5", "--pacers", "steady"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_to(server);
    auto reply = co_await join(stream, ada_join());
    // as<> gives a pointer into reply, or null when another kind of message came, so reply has to
    // outlive joined.
    const auto* joined = reply.as<ServerMessage::Joined>();
    // Google Test's own ASSERT macros leave with a plain return, which a coroutine may not
    // contain, so the coroutine bodies use this macro wherever later lines dereference what was
    // checked.
    QUILLMOST_CO_ASSERT(joined);
    EXPECT_EQ(joined->route.name, "default-loop");
    EXPECT_TRUE(joined->route.loops);
    EXPECT_FALSE(joined->route.points.empty());
    EXPECT_FALSE(joined->session_token.empty());
    // Only Ada is counted: the steady pacer is listed under pacers and does not raise the rider
    // count.
    EXPECT_EQ(joined->rider_count, 1U);
    QUILLMOST_CO_ASSERT(joined->pacers.size() == 1U);
    EXPECT_EQ(joined->pacers[0].catalogue_id, "steady");
    const auto own = joined->rider_id;

    // The stream is moved from here, so from now on reads go through reader and writes through
    // writer.
    auto [reader, writer] = split_session_stream(std::move(stream));
    auto go = co_await send_frame(writer, protocol::encode_client_message(ClientMessage::Go{}));
    QUILLMOST_CO_ASSERT(go.has_value());
    std::optional<protocol::RiderStateWire> first;
    std::optional<protocol::RiderStateWire> last;
    std::uint64_t last_tick = 0;
    // Sixty snapshots for three seconds make 50 ms of session time each, or 10 ms of real time at
    // time scale 5, so the loop lasts about 0.6 seconds. A message of another kind uses up a turn
    // as well.
    for (int i = 0; i < 60; ++i) {  // three seconds of session time
      auto frame = co_await recv_frame(reader);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto message = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(message.has_value());
      const auto* snapshot = message->as<ServerMessage::Snapshot>();
      if (!snapshot) continue;
      // last_tick starts at 0, so the first snapshot must already carry tick 1 or later, and a
      // repeated or reordered one fails.
      EXPECT_GT(snapshot->tick, last_tick);
      last_tick = snapshot->tick;
      const auto* mine = find_rider(*snapshot, own);
      QUILLMOST_CO_ASSERT(mine);
      EXPECT_EQ(mine->name, "Ada");
      EXPECT_EQ(mine->kit->jersey, 3);
      // first keeps the earliest state while last is overwritten by each snapshot, so the distance
      // check after the loop spans the whole ride.
      if (!first) first = *mine;
      last = *mine;
      auto sent = co_await send_frame(
          writer, protocol::encode_client_message(ClientMessage::Input{300, 90, snapshot->tick}));
      QUILLMOST_CO_ASSERT(sent.has_value());
    }
    EXPECT_EQ(last->power_w, 300);
    EXPECT_EQ(last->cadence_rpm, 90);
    EXPECT_GT(last->speed_ms, 3.0);
    EXPECT_GT(last->distance_m, first->distance_m);
  });
}

// A straight, flat road of about `metres` heading north, as GPX.
std::string straight_gpx(double metres) {
  std::string gpx = R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>)";
  // Five points split the span of latitude into four equal steps. For 400 metres the span is 400 /
  // 111195, about 0.0036 degrees, so the last point lies near 47.0036. The fixed longitude keeps
  // the road straight and the fixed elevation keeps it flat.
  for (int i = 0; i <= 4; ++i) {
    const double lat = 47.0 + (metres / 111195.0) * i / 4.0;
    gpx += fmt::format(R"(<trkpt lat="{}" lon="8.0"><ele>400</ele></trkpt>)", lat);
  }
  return gpx + "</trkseg></trk></gpx>";
}

// Joined by the name expected for its file, each route must be accepted and reported under that
// name. A ".draft" part is dropped when a start distance is given and kept when it is not, so the
// same file is "hill" in one case and "hill.draft" in another.
TEST(SessionServer, RouteFilesNameTheRoadAsTheClientDoes) {
  // Declared before the servers that read from it, so it is destroyed after them.
  testing::TempDir dir;
  quillmost::testing::write_text(dir.path() / "track.gpx", straight_gpx(400));
  const std::string profile =
      R"({"points":[{"distance_m":0,"elevation_m":1,"lat":47,"lon":8,"width_m":6},)"
      R"({"distance_m":500,"elevation_m":2,"lat":47.0045,"lon":8,"width_m":6}],"loops":false})";
  quillmost::testing::write_text(dir.path() / "hill.ride.json", profile);
  quillmost::testing::write_text(dir.path() / "hill.draft.ride.json", profile);
  struct Case {
    std::vector<std::string> args;
    std::string name;
    double start_m;
  };
  const std::vector<Case> cases = {
      {{"--route", (dir.path() / "track.gpx").string()}, "track", 0.0},
      {{"--route", (dir.path() / "hill.ride.json").string()}, "hill", 0.0},
      {{"--route", (dir.path() / "hill.draft.ride.json").string(), "--start-distance-m", "120"}, "hill", 120.0},
      {{"--route", (dir.path() / "hill.draft.ride.json").string()}, "hill.draft", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerProcess server(args);
    ASSERT_TRUE(server.ready());
    run_async([&]() -> asio::awaitable<void> {
      auto stream = co_await connect_to(server);
      auto message = ada_join();
      message.route = c.name;
      auto reply = co_await join(stream, message);
      const auto* joined = reply.as<ServerMessage::Joined>();
      QUILLMOST_CO_ASSERT(joined);
      EXPECT_EQ(joined->route.name, c.name);
      EXPECT_FALSE(joined->route.loops);
      EXPECT_GE(joined->route.points.size(), 2U);
      // The first frame after Joined has to be a snapshot. No Go has been sent, so the rider must
      // still stand at the start distance, 120 metres in the third case and 0 in the others.
      auto frame = co_await recv_frame(stream);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto snapshot = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(snapshot.has_value() && snapshot->as<ServerMessage::Snapshot>());
      const auto* mine = find_rider(*snapshot->as<ServerMessage::Snapshot>(), joined->rider_id);
      QUILLMOST_CO_ASSERT(mine);
      EXPECT_NEAR(mine->distance_m, c.start_m, 1e-9);
    });
  }
}

// A filmed route rides its newest package (by number: v10 after v2), in a
// session of its own beside the server's own road; a route with no package,
// or an id that could name a path, is refused as any other road is.
TEST(SessionServer, FilmedRoutesRideTheirNewestPackage) {
  testing::TempDir dir;
  // The braces are doubled because fmt reads the text as a format string. The length goes into the
  // last point's distance, which lets the test tell from Joined which package was loaded.
  const auto profile = [](int length_m) {
    return fmt::format(R"({{"points":[{{"distance_m":0,"elevation_m":1,"lat":47,"lon":8,"width_m":6}},)"
                       R"({{"distance_m":{},"elevation_m":2,"lat":47.0045,"lon":8,"width_m":6}}],"loops":false}})",
                       length_m);
  };
  // The lengths differ so that a wrong choice shows. Sorting the names as text would put v9 last
  // and give 300 metres, while comparing the numbers picks v10 and gives 800. The newest is also
  // not the last one written.
  for (const auto& [version, length_m] : std::vector<std::pair<std::string, int>>{{"v2", 500}, {"v10", 800}, {"v9", 300}}) {
    std::filesystem::create_directories(dir.path() / "abc" / version);
    quillmost::testing::write_text(dir.path() / "abc" / version / "ride.json", profile(length_m));
  }
  std::filesystem::create_directories(dir.path() / "x" / "v1");
  quillmost::testing::write_text(dir.path() / "x" / "v1" / "ride.json", profile(400));
  ServerProcess server({"--port", "0", "--filmed-packages", dir.path().string()});
  ASSERT_TRUE(server.ready());
  struct Case {
    std::string route;
    std::optional<double> length_m;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"filmed/abc", 800.0},
      {"default-loop", 4000.0},
      {"filmed/abc", 800.0},  // the session already open
      {"filmed/nope", std::nullopt},
      {"filmed/../x", std::nullopt},
      {"filmed/", std::nullopt},
  };
  run_async([&]() -> asio::awaitable<void> {
    // Holds the accepted streams open. A stream left in the loop body would close at the end of
    // its turn, and its rider could be gone before the shared session is looked at.
    std::vector<SessionStream> riding;
    std::set<std::uint64_t> filmed_riders;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.route);
      auto stream = co_await connect_to(server);
      auto message = ada_join();
      message.route = c.route;
      auto reply = co_await join(stream, message);
      // A refused route gets the same sentence as an unknown road, naming the server's own road
      // and the route that was asked for. Nothing is added to riding here, so its last entry stays
      // the second filmed rider.
      if (!c.length_m) {
        const auto* error = reply.as<ServerMessage::Error>();
        QUILLMOST_CO_ASSERT(error);
        EXPECT_EQ(error->message, "this session rides default-loop, not " + c.route);
        continue;
      }
      const auto* joined = reply.as<ServerMessage::Joined>();
      QUILLMOST_CO_ASSERT(joined);
      EXPECT_EQ(joined->route.name, c.route);
      QUILLMOST_CO_ASSERT(!joined->route.points.empty());
      EXPECT_NEAR(joined->route.points.back().distance_m, *c.length_m, 1e-9);
      // A set, so the size check below also shows that the two joins got different rider ids.
      if (c.route == "filmed/abc") filmed_riders.insert(joined->rider_id);
      riding.push_back(std::move(stream));
    }
    // Both riders of the filmed route share its session; the home road's
    // rider is not on it.
    EXPECT_EQ(filmed_riders.size(), 2U);
    // riding.back() is the later of the two filmed riders. Its snapshots start after both have
    // joined, whereas the first rider's stream may still hold some from when that rider was alone.
    for (;;) {
      auto frame = co_await recv_frame(riding.back());
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto decoded = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(decoded.has_value());
      const auto* snapshot = decoded->as<ServerMessage::Snapshot>();
      if (!snapshot) continue;
      std::set<std::uint64_t> seen;
      for (const auto& rider : snapshot->riders) seen.insert(rider.id);
      // Equality, not inclusion: a rider from the home road in this snapshot would fail the test
      // too.
      EXPECT_EQ(seen, filmed_riders);
      break;
    }
  });
}

// Leaving the option out must mean the same as "false". Each case needs its own server, because
// the right is set on the command line.
TEST(SessionServer, JoinedCarriesTheAdministratorRightOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> args;
    bool admin;
  };
  for (const auto& c : std::vector<Case>{{{}, false}, {{"--admin", "false"}, false}, {{"--admin", "true"}, true}}) {
    SCOPED_TRACE(c.admin);
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerProcess server(args);
    ASSERT_TRUE(server.ready());
    run_async([&]() -> asio::awaitable<void> {
      auto stream = co_await connect_to(server);
      auto reply = co_await join(stream, ada_join());
      const auto* joined = reply.as<ServerMessage::Joined>();
      QUILLMOST_CO_ASSERT(joined);
      EXPECT_EQ(joined->admin, c.admin);
    });
  }
  // Any other word stops the program with exit code 2 and a message, so it is run to its end with
  // a ten-second limit instead of being started as a server.
  auto wrong = process::run(
      process::Command{.program = testing::session_server_program(), .args = {"--port", "0", "--admin", "yes"}}, 10s);
  ASSERT_TRUE(wrong.has_value()) << wrong.error().message();
  EXPECT_EQ(wrong->status.code(), 2);
  // Inside this namespace a plain testing:: does not reach Google Test's namespace, hence the
  // leading colons.
  EXPECT_THAT(wrong->err, ::testing::StartsWith("session-server: --admin takes true or false\n"));
}

TEST(SessionServer, HelpNamesEveryFaultAndAWrongCommandLineShowsIt) {
  auto help = process::run(process::Command{.program = testing::session_server_program(), .args = {"--help"}}, 10s);
  ASSERT_TRUE(help.has_value()) << help.error().message();
  EXPECT_TRUE(help->status.success()) << help->status.text();
  for (const char* fault : {"stall", "close", "close-mid-frame", "close-mid-header", "oversized-header", "huge-header",
                            "limit-header-stall", "deep-json", "rider-count-overflow", "dribble", "reject-join",
                            "protocol-mismatch", "silent-join", "snapshots-first"}) {
    // The two spaces before and the one after pin the whole name at the start of a line. Without
    // the trailing space, "close" would be found in "close-mid-frame" even if its own entry were
    // gone.
    EXPECT_THAT(help->out, ::testing::HasSubstr(fmt::format("\n  {} ", fault))) << fault;
  }

  auto wrong = process::run(
      process::Command{.program = testing::session_server_program(), .args = {"--port", "0", "--fault", "gremlins"}},
      10s);
  ASSERT_TRUE(wrong.has_value()) << wrong.error().message();
  EXPECT_EQ(wrong->status.code(), 2);
  EXPECT_THAT(wrong->err, ::testing::StartsWith("session-server: unknown fault gremlins\n\nUsage: "));
}

// The file is well-formed JSON but has no points, so there is no road to ride. The server must
// fail at start, before a client could join, and ready() reports that as false.
TEST(SessionServer, UnreadableRouteFileStopsTheServer) {
  testing::TempDir dir;
  quillmost::testing::write_text(dir.path() / "broken.ride.json", R"({"points":[]})");
  ServerProcess server({"--port", "0", "--route", (dir.path() / "broken.ride.json").string()});
  EXPECT_FALSE(server.ready());
}

TEST(SessionServer, ReachingTheEndOfAnOpenRoadFinishesTheRider) {
  testing::TempDir dir;
  quillmost::testing::write_text(dir.path() / "sprint.gpx", straight_gpx(40));
  // The road is only 40 metres long and the session runs at 20 times real pace, which keeps the
  // ride to the finish short.
  ServerProcess server({"--port", "0", "--time-scale", "20", "--route", (dir.path() / "sprint.gpx").string()});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_to(server);
    auto message = ada_join();
    message.route = "sprint";
    auto reply = co_await join(stream, message);
    const auto* joined = reply.as<ServerMessage::Joined>();
    QUILLMOST_CO_ASSERT(joined);
    const auto own = joined->rider_id;
    auto go = co_await send_frame(stream, protocol::encode_client_message(ClientMessage::Go{}));
    QUILLMOST_CO_ASSERT(go.has_value());
    // A bound, so that a rider who never arrives fails the test instead of hanging it. At 50 ms of
    // session time a snapshot, 2000 frames are about 100 seconds, in which 0.4 m/s is enough for
    // 40 metres.
    for (int i = 0; i < 2000; ++i) {
      auto frame = co_await recv_frame(stream);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto decoded = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(decoded.has_value());
      // Finished may come between snapshots at any point, so each frame is tested for it first.
      // The co_return skips the failure after the loop.
      if (const auto* finished = decoded->as<ServerMessage::Finished>()) {
        EXPECT_EQ(finished->rider_id, own);
        co_return;
      }
      // Each snapshot is answered with fresh power and cadence and its own tick, which keeps the
      // rider pedalling to the end.
      if (const auto* snapshot = decoded->as<ServerMessage::Snapshot>()) {
        auto sent = co_await send_frame(
            stream, protocol::encode_client_message(ClientMessage::Input{400, 95, snapshot->tick}));
        QUILLMOST_CO_ASSERT(sent.has_value());
      }
    }
    ADD_FAILURE() << "the rider never finished";
  });
}

TEST(SessionServer, SnapshotsArriveAsJsonAndBinaryFrames) {
  ServerProcess server({"--port", "0", "--time-scale", "5", "--snapshots", "both"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_to(server);
    auto reply = co_await join(stream, ada_join());
    QUILLMOST_CO_ASSERT(reply.as<ServerMessage::Joined>());
    // A set, because the order and number of each form do not matter, only that both turn up
    // within six frames.
    std::set<std::uint8_t> kinds;
    for (int i = 0; i < 6; ++i) {
      auto frame = co_await recv_frame(stream);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      const auto bytes = (*frame)->bytes();
      // The kind is read from the raw frame, since decode_frame gives the same Snapshot type for
      // both forms and the difference would be lost.
      kinds.insert(bytes[4]);
      auto message = protocol::decode_frame(bytes);
      QUILLMOST_CO_ASSERT(message.has_value() && message->as<ServerMessage::Snapshot>());
    }
    EXPECT_EQ(kinds, (std::set<std::uint8_t>{0, 1}));
  });
}

// The giver's message names only the receiver. The sender's id in what arrives must therefore come
// from the server, which has to know whose connection it was.
TEST(SessionServer, RideOnReachesTheOtherRider) {
  ServerProcess server({"--port", "0", "--time-scale", "5"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto giver = co_await connect_to(server);
    auto taker = co_await connect_to(server);
    auto giver_joined = co_await join(giver, ada_join());
    auto taker_join = ada_join();
    taker_join.rider.name = "Bo";
    auto taker_joined = co_await join(taker, taker_join);
    // Both replies are checked before the next lines dereference them.
    QUILLMOST_CO_ASSERT(giver_joined.as<ServerMessage::Joined>() && taker_joined.as<ServerMessage::Joined>());
    const auto from = giver_joined.as<ServerMessage::Joined>()->rider_id;
    const auto to = taker_joined.as<ServerMessage::Joined>()->rider_id;
    auto sent = co_await send_frame(giver, protocol::encode_client_message(ClientMessage::RideOn{to}));
    QUILLMOST_CO_ASSERT(sent.has_value());
    // The taker's stream carries snapshots as well, so up to 100 frames are read and anything but
    // a ride-on is passed over.
    for (int i = 0; i < 100; ++i) {
      auto frame = co_await recv_frame(taker);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto message = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(message.has_value());
      if (const auto* ride_on = message->as<ServerMessage::RideOnReceived>()) {
        EXPECT_EQ(ride_on->from, from);
        co_return;
      }
    }
    ADD_FAILURE() << "no ride-on arrived";
  });
}

// Each case alters either the server's arguments or one field of a valid Join, then expects an
// Error with the exact sentence.
TEST(SessionServer, JoinRefusals) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(ClientMessage::Join&)> change;
    std::string message;
    bool mismatch;
  };
  // Only the first two cases are version mismatches. The first is forced by the fault although the
  // client's version is right; the second comes from a client that really sends 22 where the
  // server speaks 23.
  const std::vector<Case> cases = {
      {"protocol fault", {"--fault", "protocol-mismatch"}, [](auto&) {}, "this server speaks protocol version 22", true},
      {"older client", {}, [](auto& j) { j.protocol_version = 22; }, "this server speaks protocol version 23, not 22", true},
      {"full session", {"--fault", "reject-join", "--reject-message", "no room"}, [](auto&) {}, "no room", false},
      {"unknown token", {}, [](auto& j) { j.session_token = "feed"; }, "the session token has expired", false},
      {"other road", {}, [](auto& j) { j.route = "alpine"; }, "this session rides default-loop, not alpine", false},
      {"bad rider", {}, [](auto& j) { j.rider.rider_kg = 0; }, "the rider record is not valid", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerProcess server(args);
    ASSERT_TRUE(server.ready());
    run_async([&]() -> asio::awaitable<void> {
      auto stream = co_await connect_to(server);
      auto message = ada_join();
      c.change(message);
      auto reply = co_await join(stream, message);
      const auto* error = reply.as<ServerMessage::Error>();
      QUILLMOST_CO_ASSERT(error);
      EXPECT_EQ(error->message, c.message);
      // The reason is optional. A missing one counts as no mismatch, so the other refusals may
      // carry none or one of another kind.
      EXPECT_EQ(error->reason && error->reason->kind == protocol::ErrorReason::Kind::ProtocolMismatch, c.mismatch);
    });
  }
}

TEST(SessionServer, SnapshotsBeforeJoinedAreSkipped) {
  ServerProcess server({"--port", "0", "--fault", "snapshots-first", "--fault-after", "2"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_to(server);
    // Sent directly and not through join(), which would skip the very snapshots this test has to
    // see.
    auto sent = co_await send_frame(stream, protocol::encode_client_message(ada_join()));
    QUILLMOST_CO_ASSERT(sent.has_value());
    std::vector<std::size_t> order;
    for (int i = 0; i < 3; ++i) {
      auto frame = co_await recv_frame(stream);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto message = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(message.has_value());
      order.push_back(message->value.index());
    }
    // The numbers are positions in the message variant, so reordering its alternatives changes
    // what this line expects.
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 1, 0}));  // Snapshot, Snapshot, Joined
  });
}

// After three good snapshots the server breaks the stream in different ways. A close between
// frames must read as a clean end, while a close inside a header or a body is an error. The
// oversized header announces 4194305 bytes, one more than the maximum of 4194304.
TEST(SessionServer, BrokenStreamsEndTheRead) {
  struct Case {
    const char* fault;
    std::optional<protocol::ReadError::Kind> error;  // none: a clean end of the stream
    std::string text;
  };
  const std::vector<Case> cases = {
      {"close", std::nullopt, ""},
      {"close-mid-frame", protocol::ReadError::Kind::PeerClosed, "the peer closed the connection"},
      {"close-mid-header", protocol::ReadError::Kind::PeerClosed, "the peer closed the connection"},
      {"oversized-header", protocol::ReadError::Kind::FrameTooLarge,
       "frame of 4194305 bytes exceeds the 4194304 byte maximum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ServerProcess server({"--port", "0", "--time-scale", "5", "--fault", c.fault, "--fault-after", "3"});
    ASSERT_TRUE(server.ready());
    run_async([&]() -> asio::awaitable<void> {
      auto stream = co_await connect_to(server);
      auto reply = co_await join(stream, ada_join());
      QUILLMOST_CO_ASSERT(reply.as<ServerMessage::Joined>());
      int snapshots = 0;
      for (;;) {
        auto frame = co_await recv_frame(stream);
        if (!frame) {
          // Fails the case that expected a clean end, and guards the dereference of c.error on the
          // next line.
          QUILLMOST_CO_ASSERT(c.error.has_value());
          EXPECT_EQ(frame.error().kind(), *c.error);
          EXPECT_EQ(frame.error().message(), c.text);
          break;
        }
        if (!*frame) {
          EXPECT_FALSE(c.error.has_value()) << "ended cleanly";
          break;
        }
        ++snapshots;
      }
      // Frames sent before the fault must all be delivered, and the broken one must not be
      // counted.
      EXPECT_EQ(snapshots, 3);
    });
  }
}

// The frames trickle in slowly and the client gives up on each read after 3 ms, so many reads are
// cancelled partway through a frame. If a cancelled read lost the bytes it had taken, the next one
// would start in the middle of a frame and fail to decode.
TEST(SessionServer, DribbledFramesSurviveAbandonedReads) {
  ServerProcess server({"--port", "0", "--fault", "dribble"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_to(server);
    auto reply = co_await join(stream, ada_join());
    QUILLMOST_CO_ASSERT(reply.as<ServerMessage::Joined>());
    int snapshots = 0;
    int abandoned = 0;
    while (snapshots < 3) {
      auto got = co_await next_within(stream, 3ms);
      if (!got) {
        ++abandoned;
        continue;
      }
      // The read must have succeeded and must not be the end of the stream; the second test is
      // valid only after the first.
      QUILLMOST_CO_ASSERT(got->has_value() && got->value().has_value());
      auto message = protocol::decode_frame(got->value()->bytes());
      QUILLMOST_CO_ASSERT(message.has_value());
      if (message->as<ServerMessage::Snapshot>()) ++snapshots;
    }
    // Proves that reads really were cut short. Had every frame come within 3 ms, the loop would
    // pass without testing anything.
    EXPECT_GT(abandoned, 3);
  });
}

TEST(SessionServer, ADribbledConnectionKeepsUpWithTheTicks) {
  // A frame sent a byte at a time takes longer than a tick. The connection
  // must still carry fresh snapshots for as long as the client reads, not
  // pile them up until the server takes the client for one that stopped
  // reading and closes it (at 50 times the session's pace that pile would
  // fill within two seconds).
  ServerProcess server({"--port", "0", "--time-scale", "50", "--fault", "dribble", "--fault-after", "20"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_to(server);
    auto reply = co_await join(stream, ada_join());
    QUILLMOST_CO_ASSERT(reply.as<ServerMessage::Joined>());
    // Four seconds is twice the time in which the pile would fill, so a server that queued each
    // tick would have closed the connection before the loop ends.
    const auto until = std::chrono::steady_clock::now() + 4s;
    int snapshots = 0;
    std::uint64_t last_tick = 0;
    while (std::chrono::steady_clock::now() < until) {
      auto frame = co_await recv_frame(stream);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto message = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(message.has_value());
      if (const auto* snapshot = message->as<ServerMessage::Snapshot>()) {
        // Ticks may be skipped, and are expected to be on so slow a connection, but they must keep
        // rising.
        EXPECT_GT(snapshot->tick, last_tick);
        last_tick = snapshot->tick;
        ++snapshots;
      }
    }
    // A low floor on purpose: four seconds at time scale 50 are 200 seconds of session time, about
    // 4000 ticks, of which only a small part can be sent.
    EXPECT_GT(snapshots, 10);
    EXPECT_THAT(server.log(), ::testing::Not(::testing::HasSubstr("stopped reading")));
  });
}

TEST(SessionServer, AClientThatStopsReadingIsLetGo) {
  // The client joins and then reads nothing. Once the socket's buffers are
  // full, the server's write waits for ever; the server must still give the
  // connection up rather than keep it (and its pile of snapshots) for good.
  // The small send buffer makes the server's side fill after a few hundred
  // snapshots, so the pile-up is reached in moments even on a loaded machine.
  ServerProcess server({"--port", "0", "--time-scale", "100", "--send-buffer-bytes", "4096"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // A bare socket, so that nothing reads from it behind the test's back.
    asio::ip::tcp::socket socket(executor);
    socket.open(asio::ip::tcp::v4());
    // The option needs an open socket and is set before connecting, so the small buffer is in
    // force from the start and the server's writes back up sooner.
    socket.set_option(asio::socket_base::receive_buffer_size(1024));
    co_await socket.async_connect({asio::ip::address_v4::loopback(), server.tcp_port()}, asio::use_awaitable);
    // asio::buffer only refers to the bytes, so the frame is a named variable that lives until the
    // write is done.
    const auto frame = protocol::encode_client_message(ada_join());
    co_await asio::async_write(socket, asio::buffer(frame), asio::use_awaitable);
    bool let_go = false;
    // At most 600 waits of 100 ms, so 60 seconds, which stays under the 90 seconds given to
    // run_async. A failure then comes with the server's log. The socket stays open all the while,
    // so the end of the connection is the server's doing.
    for (int i = 0; i < 600 && !let_go; ++i) {
      co_await pause(100ms);
      // This client is the first to connect, so its connection is number 1 in the log.
      let_go = server.log().find("connection 1 ended") != std::string::npos;
    }
    EXPECT_TRUE(let_go) << server.log();
  }, std::chrono::seconds(90));
}

// The connection goes quiet after three snapshots without closing. The client then joins on a
// second one with its session token and must get the same rider back, after which the server has
// to close the first.
TEST(SessionServer, StalledConnectionIsSilentAndTheRiderIsReclaimedOnANewOne) {
  ServerProcess server({"--port", "0", "--time-scale", "5", "--fault", "stall", "--fault-after", "3"});
  ASSERT_TRUE(server.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto first = co_await connect_to(server);
    auto reply = co_await join(first, ada_join());
    const auto* joined = reply.as<ServerMessage::Joined>();
    QUILLMOST_CO_ASSERT(joined);
    int snapshots = 0;
    for (;;) {
      // At time scale 5 a snapshot is due about every 10 ms, so a full second without one is a
      // stall and not a slow moment.
      auto got = co_await next_within(first, 1000ms);
      if (!got) break;  // silence: the watchdog's cue
      QUILLMOST_CO_ASSERT(got->has_value() && got->value().has_value());
      ++snapshots;
    }
    EXPECT_EQ(snapshots, 3);

    auto second = co_await connect_to(server);
    auto again = ada_join();
    // Without the token this would be a new rider with another id. The token is read through
    // joined, which points into reply, still alive here.
    again.session_token = joined->session_token;
    auto rejoined = co_await join(second, again);
    const auto* back = rejoined.as<ServerMessage::Joined>();
    QUILLMOST_CO_ASSERT(back);
    EXPECT_EQ(back->rider_id, joined->rider_id);
    auto frame = co_await recv_frame(second);
    QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
    auto message = protocol::decode_frame((*frame)->bytes());
    QUILLMOST_CO_ASSERT(message.has_value() && message->as<ServerMessage::Snapshot>());
    EXPECT_TRUE(find_rider(*message->as<ServerMessage::Snapshot>(), joined->rider_id));

    // The stalled connection is given up by the server.
    auto old = co_await next_within(first, 2000ms);
    QUILLMOST_CO_ASSERT(old.has_value());
    // The outer check says that something came within two seconds; this one says that it was a
    // clean end and neither another frame nor a read error. The client still holds this stream
    // open, so the close came from the server.
    EXPECT_TRUE(old->has_value() && !old->value().has_value());
  });
}

// One Join frame written by hand, so that a test can put values where the
// codec would not.
std::vector<std::uint8_t> raw_join_frame(std::string_view members) {
  // members goes straight after the version number, so it must be empty or begin with a comma. The
  // first pair of braces after 23 is its placeholder, and the four that follow print as two,
  // closing Join and the outer object.
  const std::string json = fmt::format(
      R"({{"Join":{{"rider":{{"name":"Ada","rider_kg":62,"bike_kg":8,"cda":0.28,"crr":0.004,)"
      R"("drivetrain_eff":0.975,"ftp_w":240,"kit":[1,1,1,1,1,1,1,1,1]}},"route":"default-loop",)"
      R"("protocol_version":23{}}}}})",
      members);
  return protocol::encode_frame(protocol::FrameKind::Json,
                                std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(SessionServer, CredentialsNeverReachTheLog) {
  // Session tokens and tickets are credentials: whatever a client sends, and
  // whatever the server answers, the server's log never shows them.
  ServerProcess server({"--port", "0", "--time-scale", "5"});
  ASSERT_TRUE(server.ready());
  // Kept outside the coroutine because the log is searched for it after the connections are gone.
  std::string token;
  run_async([&]() -> asio::awaitable<void> {
    auto first = co_await connect_to(server);
    auto with_ticket = ada_join();
    with_ticket.ticket = "t1cket-0f-the-admission";
    auto reply = co_await join(first, with_ticket);
    const auto* joined = reply.as<ServerMessage::Joined>();
    QUILLMOST_CO_ASSERT(joined);
    token = joined->session_token;

    auto second = co_await connect_to(server);
    auto reclaim = ada_join();
    // The first connection is still open, so this join takes the rider over and makes the server
    // log the reclaim that is looked for below.
    reclaim.session_token = token;
    auto back = co_await join(second, reclaim);
    QUILLMOST_CO_ASSERT(back.as<ServerMessage::Joined>());

    auto third = co_await connect_to(server);
    auto stale = ada_join();
    stale.session_token = "st4le-s3ssion-token";
    auto refused = co_await join(third, stale);
    QUILLMOST_CO_ASSERT(refused.as<ServerMessage::Error>());

    // Credentials in the wrong places make the frame unreadable.
    for (const std::string members : {R"(,"session_token":"m1splaced-s3cret","tow_to":"m1splaced-s3cret")",
                                      R"(,"ticket":"m1splaced-t1cket","pacer_id":["m1splaced-t1cket"])",
                                      R"(,"session_token":"m1splaced-s3cret","session_token":"tw1ce-s3cret")"}) {
      auto fourth = co_await connect_to(server);
      auto sent = co_await send_frame(fourth, raw_join_frame(members));
      QUILLMOST_CO_ASSERT(sent.has_value());
      auto frame = co_await recv_frame(fourth);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto message = protocol::decode_frame((*frame)->bytes());
      // The server must answer with an Error even when it cannot read the Join, which also shows
      // that the frame was handled before the log is searched.
      QUILLMOST_CO_ASSERT(message.has_value() && message->as<ServerMessage::Error>());
    }
    co_await pause(100ms);  // the last notes reach the log
  });
  const std::string log = server.log();
  // Without a line known to be there, an empty or wrong log would pass the checks below.
  EXPECT_THAT(log, ::testing::HasSubstr("rider 1 reclaimed"));  // the log is the server's
  // An empty string is found in every text, so an empty token would make the search below fail for
  // the wrong reason.
  ASSERT_FALSE(token.empty());
  for (const std::string& secret : {token, std::string("t1cket-0f-the-admission"), std::string("st4le-s3ssion-token"),
                                    std::string("m1splaced-s3cret"), std::string("m1splaced-t1cket"),
                                    std::string("tw1ce-s3cret")}) {
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(secret))) << log;
  }
}

}  // namespace
}  // namespace quillmost::transport
