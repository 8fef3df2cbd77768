// Frames over a real loopback TCP connection whose far end the test drives
// byte by byte.

#include "transport/session_stream.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "common/async/clock.hpp"
#include "common/async/runtime.hpp"
#include "common/async/task.hpp"
#include "common/async/time.hpp"
#include "protocol/frame.hpp"
#include "transport/tcp.hpp"
#include "transport/testing/support.hpp"

namespace quillmost::transport {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::run_async;
using Bytes = std::vector<std::uint8_t>;

// A connected pair: the stream under test and the raw socket of its peer.
struct Pair {
  SessionStream stream;
  asio::ip::tcp::socket peer;
};

asio::awaitable<Pair> connected_pair() {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
  auto stream = co_await connect_tcp(acceptor.local_endpoint());
  if (!stream) throw std::runtime_error(stream.error().message());
  auto peer = co_await acceptor.async_accept(asio::use_awaitable);
  co_return Pair{std::move(*stream), std::move(peer)};
}

asio::awaitable<void> peer_write(asio::ip::tcp::socket& peer, Bytes bytes) {
  co_await asio::async_write(peer, asio::buffer(bytes), asio::use_awaitable);
}

asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

// A read raced against a timer, as a session loop's select does: the timer
// winning abandons the read.
asio::awaitable<std::optional<Received>> recv_or_timeout(SessionStream& stream, std::chrono::milliseconds span) {
  auto outcome = co_await (recv_frame(stream) || pause(span));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return std::nullopt;
}

// Sends the bytes one at a time, a millisecond apart.
asio::awaitable<void> dribble(asio::ip::tcp::socket& peer, Bytes bytes) {
  for (std::uint8_t b : bytes) {
    Bytes one(1, b);
    co_await peer_write(peer, one);
    co_await pause(1ms);
  }
}

Bytes frame_of(std::string_view json) {
  return protocol::encode_frame(protocol::FrameKind::Json,
                                std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(SessionStream, AbandonedReadsResumeWithoutLosingBytes) {
  // Cut in the header, between header and body, and inside the body: each
  // time the reader gives up, then takes the frame whole on the next read.
  const Bytes frame = frame_of(R"({"Finished":{"rider_id":7}})");
  for (const std::size_t cut : {std::size_t{2}, std::size_t{4}, std::size_t{9}, frame.size() - 1}) {
    SCOPED_TRACE(cut);
    run_async([&]() -> asio::awaitable<void> {
      auto pair = co_await connected_pair();
      co_await peer_write(pair.peer, Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
      auto first = co_await recv_or_timeout(pair.stream, 50ms);
      QUILLMOST_CO_ASSERT(!first.has_value());  // the timer won
      EXPECT_TRUE(pair.stream.mid_frame());
      co_await peer_write(pair.peer, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
      auto second = co_await recv_or_timeout(pair.stream, 5000ms);
      QUILLMOST_CO_ASSERT(second.has_value() && second->has_value() && second->value().has_value());
      const auto bytes = second->value()->bytes();
      EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), frame);
      EXPECT_FALSE(pair.stream.mid_frame());
    });
  }
}

TEST(SessionStream, RuntimeTimeoutSeesACancellationAndTheNextReadResumes) {
  // The engine bounds reads with the runtime's with_timeout: an abandoned read
  // must come out as TimedOut (not as an I/O error), and lose nothing.
  const Bytes frame = frame_of(R"({"Finished":{"rider_id":4}})");
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    auto& clock = async::SteadyClock::instance();
    co_await peer_write(pair.peer, Bytes(frame.begin(), frame.begin() + 7));
    auto first = co_await async::with_timeout(clock, 30ms, recv_frame(pair.stream));
    QUILLMOST_CO_ASSERT(!first.has_value());
    EXPECT_EQ(first.error(), async::TimedOut{});
    co_await peer_write(pair.peer, Bytes(frame.begin() + 7, frame.end()));
    auto second = co_await async::with_timeout(clock, 5000ms, recv_frame(pair.stream));
    QUILLMOST_CO_ASSERT(second.has_value() && second->has_value() && second->value().has_value());
    const auto bytes = second->value()->bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), frame);
  });
}

TEST(SessionStream, ManyAbandonedReadsOverADribbledStreamLoseNothing) {
  // Three frames arrive a byte at a time while the reader keeps giving up
  // after a millisecond; every frame still comes out whole and in order.
  std::vector<Bytes> frames = {frame_of(R"({"RideOnReceived":{"from":1}})"), frame_of(R"({"RiderLevelReached":{"level":3}})"),
                               frame_of(R"({"Finished":{"rider_id":2}})")};
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    auto executor = co_await asio::this_coro::executor;
    Bytes all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    asio::co_spawn(executor, dribble(pair.peer, all), asio::detached);
    std::vector<Bytes> got;
    int abandoned = 0;
    while (got.size() < frames.size()) {
      auto outcome = co_await recv_or_timeout(pair.stream, 1ms);
      if (!outcome) {
        ++abandoned;
        continue;
      }
      QUILLMOST_CO_ASSERT(outcome->has_value() && outcome->value().has_value());
      const auto bytes = outcome->value()->bytes();
      got.emplace_back(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(got, frames);
    EXPECT_GT(abandoned, 10);
  });
}

TEST(SessionStream, ACancellationThatComesBeforeTheReadReachesTheSocketStillEndsIt) {
  // The caller gives up right after the read was started, before any byte
  // came. A lost cancellation would leave the read waiting for bytes from a
  // silent peer: the stall a watchdog must see through.
  const Bytes frame = frame_of(R"({"Finished":{"rider_id":5}})");
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    auto executor = co_await asio::this_coro::executor;
    asio::cancellation_signal stop;
    std::optional<std::exception_ptr> ended;
    asio::co_spawn(executor, recv_frame(pair.stream),
                   asio::bind_cancellation_slot(stop.slot(), [&ended](std::exception_ptr e, Received) { ended = e; }));
    asio::post(executor, [&stop] { stop.emit(asio::cancellation_type::terminal); });
    for (int i = 0; i < 500 && !ended; ++i) co_await pause(1ms);
    EXPECT_TRUE(ended.has_value()) << "the cancelled read kept waiting";
    if (!ended) {
      pair.peer.close();  // end the read before the stream goes
      while (!ended) co_await pause(1ms);
      co_return;
    }
    EXPECT_TRUE(*ended && async::is_cancellation(*ended));
    // Nothing was taken from the stream: the next read gets the frame whole.
    co_await peer_write(pair.peer, frame);
    auto got = co_await recv_frame(pair.stream);
    QUILLMOST_CO_ASSERT(got.has_value() && got->has_value());
    const auto bytes = (*got)->bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), frame);
  });
}

TEST(SessionStream, ACancellationWhileTheReadWaitsForTheStreamItselfEndsIt) {
  // The read half's socket read waits behind the write half's work on the
  // stream (here the shutdown queued by dropping the writer) when its caller
  // gives up. The cancellation reaches no socket operation then; it must
  // still end the read rather than leave it waiting for a silent peer.
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    auto executor = co_await asio::this_coro::executor;
    auto [reader, writer] = split_session_stream(std::move(pair.stream));
    { auto gone = std::move(writer); }
    asio::cancellation_signal stop;
    std::optional<std::exception_ptr> ended;
    asio::co_spawn(executor, recv_frame(reader),
                   asio::bind_cancellation_slot(stop.slot(), [&ended](std::exception_ptr e, Received) { ended = e; }));
    stop.emit(asio::cancellation_type::terminal);
    for (int i = 0; i < 500 && !ended; ++i) co_await pause(1ms);
    EXPECT_TRUE(ended.has_value()) << "the cancelled read kept waiting";
    if (!ended) {
      pair.peer.close();  // end the read before the test's state goes
      while (!ended) co_await pause(1ms);
      co_return;
    }
    EXPECT_TRUE(*ended && async::is_cancellation(*ended));
  });
}

TEST(SessionStream, AReaderMayGoRightAfterTheTaskReadingItIsDropped) {
  // A session loop selects on a read spawned as a task. When the loop ends
  // it drops the task (its abort reaches the read later, on the task's
  // strand) and the reader at once; the read that unwinds afterwards must
  // not touch the reader that is gone.
  for (const bool with_bytes : {false, true}) {
    SCOPED_TRACE(with_bytes ? "half a frame in" : "nothing in");
    run_async([&]() -> asio::awaitable<void> {
      auto pair = co_await connected_pair();
      auto executor = co_await asio::this_coro::executor;
      auto halves = split_session_stream(std::move(pair.stream));
      auto reader = std::make_unique<SessionReader>(std::move(halves.first));
      const Bytes head = {0x05, 0x00, 0x00};
      const Bytes rest = {0x00, 0x00, '"', 'G', 'o', '"'};
      if (with_bytes) co_await peer_write(pair.peer, head);
      {
        auto read = async::spawn(executor, recv_frame(*reader));
        co_await pause(20ms);  // the read waits on the socket
        // The rest of the frame reaches the socket as the task goes.
        co_await peer_write(pair.peer, rest);
      }
      reader.reset();
      co_await pause(50ms);  // the aborted read unwinds
    });
  }
}

TEST(SessionStream, AReadAbortedAsItsFrameArrivesOnARuntimeOfManyThreads) {
  // A task's abort is emitted on the task's strand while the read it waits on
  // completes on the stream's own strand, another thread: the two must not
  // meet in the read's cancellation slot (the thread sanitizer's build sees
  // them meet). Timed so that the abort and the frame cross at every offset.
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 4});
  auto ended = runtime.block_on([]() -> asio::awaitable<int> {
    auto executor = co_await asio::this_coro::executor;
    int rounds = 0;
    for (; rounds < 150; ++rounds) {
      auto pair = co_await connected_pair();
      auto halves = split_session_stream(std::move(pair.stream));
      {
        auto read = async::spawn(executor, recv_frame(halves.first));
        co_await pause(std::chrono::milliseconds(rounds % 3));
        co_await peer_write(pair.peer, frame_of(R"("x")"));
      }
      co_await pause(2ms);  // the aborted read unwinds
    }
    co_return rounds;
  }());
  ASSERT_TRUE(ended.has_value()) << ended.error().message();
  EXPECT_EQ(*ended, 150);
}

TEST(SessionStream, ASecondReadWhileTheFirstIsUnderWayIsABrokenInvariant) {
  // Two reads would share the bytes of one frame between them.
  EXPECT_DEATH(run_async([&]() -> asio::awaitable<void> {
                 auto pair = co_await connected_pair();
                 auto executor = co_await asio::this_coro::executor;
                 auto first = async::spawn(executor, recv_frame(pair.stream));
                 co_await pause(10ms);
                 auto second = co_await recv_frame(pair.stream);
               }),
               "a stream is read by one frame read at a time");
}

TEST(SessionStream, EndOfStreamBetweenFramesIsItsOwnResult) {
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    co_await peer_write(pair.peer, frame_of(R"("x")"));
    pair.peer.close();
    auto first = co_await recv_frame(pair.stream);
    QUILLMOST_CO_ASSERT(first.has_value() && first->has_value());
    auto second = co_await recv_frame(pair.stream);
    QUILLMOST_CO_ASSERT(second.has_value());
    EXPECT_FALSE(second->has_value());
    // And it stays the end.
    auto third = co_await recv_frame(pair.stream);
    EXPECT_TRUE(third.has_value() && !third->has_value());
  });
}

TEST(SessionStream, CloseInsideAFrameIsPeerClosed) {
  struct Case {
    const char* what;
    Bytes sent;
  };
  const std::vector<Case> cases = {
      {"after two header bytes", {0x05, 0x00}},
      {"after the header", {0x05, 0x00, 0x00, 0x00}},
      {"inside the body", {0x05, 0x00, 0x00, 0x00, 0x00, '"', 'G'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_async([&]() -> asio::awaitable<void> {
      auto pair = co_await connected_pair();
      co_await peer_write(pair.peer, c.sent);
      pair.peer.close();
      auto got = co_await recv_frame(pair.stream);
      QUILLMOST_CO_ASSERT(!got.has_value());
      EXPECT_EQ(got.error().kind(), protocol::ReadError::Kind::PeerClosed);
      EXPECT_EQ(got.error().message(), "the peer closed the connection");
    });
  }
}

TEST(SessionStream, OversizedHeaderIsRefusedWithoutReadingTheBody) {
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    // 4194305 declared, then body bytes that must stay unread.
    const Bytes oversized = {0x01, 0x00, 0x40, 0x00, 0xAA, 0xBB};
    co_await peer_write(pair.peer, oversized);
    auto got = co_await recv_frame(pair.stream);
    QUILLMOST_CO_ASSERT(!got.has_value());
    EXPECT_EQ(got.error().message(), "frame of 4194305 bytes exceeds the 4194304 byte maximum");
    // The refusal sticks: the stream is no longer at a frame boundary.
    auto again = co_await recv_frame(pair.stream);
    QUILLMOST_CO_ASSERT(!again.has_value());
    EXPECT_EQ(again.error().kind(), protocol::ReadError::Kind::FrameTooLarge);
  });
}

TEST(SessionStream, LargestFrameIsRead) {
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    Bytes frame(4 + protocol::max_frame_bytes, 0x20);
    frame[0] = 0x00;
    frame[1] = 0x00;
    frame[2] = 0x40;
    frame[3] = 0x00;
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, peer_write(pair.peer, frame), asio::detached);
    auto got = co_await recv_frame(pair.stream);
    QUILLMOST_CO_ASSERT(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->bytes().size(), frame.size());
  });
}

TEST(SessionStream, ZeroLengthHeaderComesBackAlone) {
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    const Bytes zero = {0, 0, 0, 0, 0x05, 0, 0, 0};
    co_await peer_write(pair.peer, zero);
    auto got = co_await recv_frame(pair.stream);
    QUILLMOST_CO_ASSERT(got.has_value() && got->has_value());
    const auto bytes = (*got)->bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{0, 0, 0, 0}));
    // The decoder, not the transport, refuses it.
    auto decoded = protocol::decode_frame(bytes);
    QUILLMOST_CO_ASSERT(!decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "frame is truncated: header declares 0 bytes, buffer holds 0");
  });
}

TEST(SessionStream, SplitHalvesReadAndWriteAtOnceAndAReadCarriesOverTheSplit) {
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    const Bytes incoming = frame_of(R"({"RideOnReceived":{"from":9}})");
    co_await peer_write(pair.peer, Bytes(incoming.begin(), incoming.begin() + 6));
    auto abandoned = co_await recv_or_timeout(pair.stream, 20ms);
    QUILLMOST_CO_ASSERT(!abandoned.has_value());

    auto [reader, writer] = split_session_stream(std::move(pair.stream));
    EXPECT_TRUE(reader.mid_frame());
    auto executor = co_await asio::this_coro::executor;
    // The reader waits while the writer sends; the peer answers only after
    // it has read what the writer sent.
    std::optional<Received> pending;
    asio::co_spawn(executor, recv_frame(reader), [&pending](std::exception_ptr, Received r) {
      pending = std::move(r);
    });
    const Bytes outgoing = protocol::encode_client_message(protocol::ClientMessage::Go{});
    auto sent = co_await send_frame(writer, outgoing);
    QUILLMOST_CO_ASSERT(sent.has_value());
    Bytes echoed(outgoing.size());
    co_await asio::async_read(pair.peer, asio::buffer(echoed), asio::use_awaitable);
    EXPECT_EQ(echoed, outgoing);
    co_await peer_write(pair.peer, Bytes(incoming.begin() + 6, incoming.end()));
    for (int i = 0; i < 5000 && !pending; ++i) co_await pause(1ms);
    QUILLMOST_CO_ASSERT(pending.has_value() && pending->has_value() && pending->value().has_value());
    const auto bytes = pending->value()->bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), incoming);
  });
}

TEST(SessionStream, DroppingTheTcpWriterEndsThePeersStream) {
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    auto [reader, writer] = split_session_stream(std::move(pair.stream));
    { auto gone = std::move(writer); }
    Bytes one(1);
    auto [ec, n] = co_await asio::async_read(pair.peer, asio::buffer(one),
                                             asio::experimental::as_tuple(asio::use_awaitable));
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(n, 0U);
  });
}

TEST(SessionStream, ACancelledWriteStillDeliversTheWholeFrame) {
  // Half a frame would break the stream for good, so a send whose caller
  // gives up still finishes; the peer gets every byte of it.
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    Bytes big(4 + protocol::max_frame_bytes);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes received(big.size());
    bool read_done = false;
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, [](asio::ip::tcp::socket& peer, Bytes& into, bool& done) -> asio::awaitable<void> {
      co_await pause(50ms);  // let the sender fill the socket's buffers first
      co_await asio::async_read(peer, asio::buffer(into), asio::use_awaitable);
      done = true;
    }(pair.peer, received, read_done), asio::detached);
    auto sent = co_await async::with_timeout(async::SteadyClock::instance(), 1ms, send_frame(pair.stream, big));
    // The write was not abandoned: it ran to its end and kept its result.
    EXPECT_TRUE(sent.has_value() && sent->has_value());
    for (int i = 0; i < 5000 && !read_done; ++i) co_await pause(1ms);
    QUILLMOST_CO_ASSERT(read_done);
    EXPECT_TRUE(received == big);
  });
}

TEST(SessionStream, WriteToAClosedPeerFails) {
  run_async([&]() -> asio::awaitable<void> {
    auto pair = co_await connected_pair();
    pair.peer.close();
    co_await pause(20ms);
    const Bytes frame = protocol::encode_client_message(protocol::ClientMessage::Leave{});
    std::expected<void, IoError> sent;
    // The first write may still be taken by the kernel; a reset follows.
    for (int i = 0; i < 50 && sent.has_value(); ++i) {
      sent = co_await send_frame(pair.stream, frame);
      co_await pause(5ms);
    }
    QUILLMOST_CO_ASSERT(!sent.has_value());
    EXPECT_FALSE(sent.error().message().empty());
  });
}

TEST(Connect, RefusedPortGivesTheSystemsError) {
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::endpoint closed;
    {
      asio::ip::tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
      closed = acceptor.local_endpoint();
    }
    auto stream = co_await connect_tcp(closed);
    QUILLMOST_CO_ASSERT(!stream.has_value());
    EXPECT_EQ(stream.error().code, asio::error::connection_refused);
    EXPECT_EQ(stream.error().to_read_error().message(), "I/O error: " + stream.error().text);
  });
}

TEST(Connect, PlainTcpStaysOnThisMachine) {
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await connect_tcp({asio::ip::make_address("10.1.2.3"), 443});
    QUILLMOST_CO_ASSERT(!stream.has_value());
    EXPECT_EQ(stream.error().message(), "10.1.2.3:443 is not on this machine and has no name to encrypt to");
    auto v6 = co_await connect_tcp({asio::ip::make_address("2001:db8::1"), 443});
    QUILLMOST_CO_ASSERT(!v6.has_value());
    EXPECT_EQ(v6.error().message(), "[2001:db8::1]:443 is not on this machine and has no name to encrypt to");
  });
}

TEST(Connect, FirstAddressRefusingFallsThroughToTheSecond) {
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::endpoint closed;
    {
      asio::ip::tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
      closed = acceptor.local_endpoint();
    }
    asio::ip::tcp::acceptor listening(executor, {asio::ip::address_v4::loopback(), 0});
    const std::vector<asio::ip::tcp::endpoint> endpoints = {closed, listening.local_endpoint()};
    auto socket = co_await connect_first(endpoints);
    QUILLMOST_CO_ASSERT(socket.has_value());
    EXPECT_EQ(socket->remote_endpoint(), listening.local_endpoint());

    auto none = co_await connect_first({});
    QUILLMOST_CO_ASSERT(!none.has_value());
    EXPECT_EQ(none.error().message(), "could not resolve to any address");
  });
}

TEST(Connect, TlsSocketUsesAnAddressLiteralAsItIs) {
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor listening(executor, {asio::ip::address_v4::loopback(), 0});
    auto socket = co_await connect_tls_socket("127.0.0.1", listening.local_endpoint().port());
    QUILLMOST_CO_ASSERT(socket.has_value());
    auto by_name = co_await connect_tls_socket("localhost", listening.local_endpoint().port());
    // localhost may resolve to ::1 first, where nothing listens: the next
    // address is tried.
    QUILLMOST_CO_ASSERT(by_name.has_value());
  });
}

// Stands a name lookup of the test's own in for the system's resolver while
// it lives.
class LookupStandIn {
 public:
  explicit LookupStandIn(detail::StartLookup start) { detail::set_start_lookup(std::move(start)); }
  ~LookupStandIn() { detail::set_start_lookup({}); }
  LookupStandIn(const LookupStandIn&) = delete;
  LookupStandIn& operator=(const LookupStandIn&) = delete;
};

TEST(Connect, AHungNameLookupDoesNotHoldTheCallerPastItsLimit) {
  // The system's resolver cannot be interrupted: the caller's limit must end
  // the wait anyway, and the lookup's late answer must go nowhere.
  std::optional<detail::LookupAnswer> pending;
  LookupStandIn hung([&pending](asio::any_io_executor, std::string, std::uint16_t, detail::LookupAnswer answer) {
    pending = std::move(answer);
  });
  run_async([&]() -> asio::awaitable<void> {
    auto& clock = async::SteadyClock::instance();
    const auto started = std::chrono::steady_clock::now();
    auto socket = co_await async::with_timeout(clock, 100ms, connect_tls_socket("ride.example", 443));
    EXPECT_FALSE(socket.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    QUILLMOST_CO_ASSERT(pending.has_value());
    (*pending)(std::error_code{}, {asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 1)});
    pending.reset();
  }, std::chrono::seconds(10));
}

TEST(Connect, NameLookupAnswers) {
  struct Case {
    const char* what;
    std::error_code error;
    bool closed_first;  // a refusing address before the listening one
    bool listening;
    std::string failure;  // empty: connects to the listening address
  };
  const std::vector<Case> cases = {
      {"two addresses, the first refusing", {}, true, true, ""},
      {"no address", {}, false, false, "could not resolve to any address"},
      {"lookup failed", asio::error::host_not_found, false, false, "Host not found (authoritative)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_async([&]() -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      asio::ip::tcp::endpoint closed;
      {
        asio::ip::tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
        closed = acceptor.local_endpoint();
      }
      asio::ip::tcp::acceptor listening(executor, {asio::ip::address_v4::loopback(), 0});
      std::vector<asio::ip::tcp::endpoint> answer;
      if (c.closed_first) answer.push_back(closed);
      if (c.listening) answer.push_back(listening.local_endpoint());
      std::string looked_up;
      LookupStandIn lookup([&](asio::any_io_executor, std::string host, std::uint16_t port, detail::LookupAnswer give) {
        looked_up = fmt::format("{}:{}", host, port);
        give(c.error, answer);
      });
      auto socket = co_await connect_tls_socket("ride.example", 8443);
      EXPECT_EQ(looked_up, "ride.example:8443");
      if (c.failure.empty()) {
        QUILLMOST_CO_ASSERT(socket.has_value());
        EXPECT_EQ(socket->remote_endpoint(), listening.local_endpoint());
      } else {
        QUILLMOST_CO_ASSERT(!socket.has_value());
        EXPECT_EQ(socket.error().message(), c.failure);
      }
    });
  }
}

}  // namespace
}  // namespace quillmost::transport
