// Server names, the built-in trust anchors, and the TLS handshake against the
// session-server stand-in holding a certificate from a test authority made
// for this run.

#include "transport/tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/clock.hpp"
#include "common/async/time.hpp"
#include "common/testing/files.hpp"
#include "protocol/frame.hpp"
#include "transport/tcp.hpp"
#include "transport/testing/support.hpp"

namespace quillmost::transport {
namespace {

using ::testing::HasSubstr;
using testing::run_async;

// Accepted hosts are checked for the address flag, refused ones for the exact message and code,
// with the host quoted as it was given.
TEST(SessionServerName, AcceptsDnsNamesAndAddressLiterals) {
  struct Case {
    std::string host;
    bool ok;
    bool ip;
  };
  // The refused hosts fail at different steps: the space and the ":443" are not label characters,
  // ".." leaves an empty label, and 64 letters are one over the label limit.
  const std::vector<Case> cases = {
      {"localhost", true, false},
      {"ride.example.com", true, false},
      {"ride.example.com.", true, false},
      {"my_host.example", true, false},
      {"127.0.0.1", true, true},
      {"::1", true, true},
      {"ride host", false, false},
      {"fe80::1%1", false, false},  // scoped: no certificate names an interface
      {"", false, false},
      {"-ride.example", false, false},
      {"ride..example", false, false},
      {"ride.example:443", false, false},
      {"1.2.3", false, false},  // all-digit last label: neither a name nor an address
      {std::string(64, 'a') + ".example", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto name = session_server_name(c.host);
    // Has to be fatal, because the branches below read the value or the error without checking
    // again.
    ASSERT_EQ(name.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(name->is_ip_address(), c.ip);
    } else {
      EXPECT_EQ(name.error().message(), c.host + " is not a valid server name");
      EXPECT_EQ(name.error().code, std::errc::invalid_argument);
    }
  }
}

TEST(TrustAnchors, TheBuiltInAuthoritiesAreCarriedAndParse) {
  const auto anchors = built_in_trust_anchors();
  // A floor rather than an exact number, so the set can change without this test; the exact count
  // is an invariant inside built_in_trust_anchors.
  EXPECT_GT(anchors.size(), 100U);
  // Holds only while QUILLMOST_DEV_AUTHORITY is unset or empty in the environment of the run; a
  // readable authority named there would add one.
  EXPECT_EQ(tls_client_config().anchors().size(), anchors.size());
  for (const auto& anchor : anchors) EXPECT_NE(anchor, nullptr);
}

// Starts from an empty configuration, so the final check also shows that a refused text adds
// nothing. The first text has no PEM block at all; the second has proper markers around content
// that is no certificate.
TEST(TrustAnchors, DamagedPemIsRefused) {
  TlsClientConfig config({});
  EXPECT_FALSE(config.add_anchors_pem("not a certificate").has_value());
  EXPECT_FALSE(config.add_anchors_pem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").has_value());
  EXPECT_TRUE(config.anchors().empty());
}

TEST(TlsHandshakeLimit, SilentServerIsCutOffByTheCallersLimit) {
  // A peer that accepts TCP and never answers the handshake: the transport
  // waits; the caller's limit ends the wait as a time-out.
  run_async([&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the system pick a free port. Nothing ever calls accept: the kernel completes the
    // TCP connection in the listen queue, so the connect succeeds and the handshake then waits for
    // an answer.
    asio::ip::tcp::acceptor silent(executor, {asio::ip::address_v4::loopback(), 0});
    auto socket = co_await connect_tls_socket("127.0.0.1", silent.local_endpoint().port());
    QUILLMOST_CO_ASSERT(socket.has_value());
    auto name = session_server_name("localhost");
    QUILLMOST_CO_ASSERT(name.has_value());
    // The temporary configuration is passed on by reference and lives until the end of this full
    // expression, which includes the co_await.
    auto shaken = co_await async::with_timeout(async::SteadyClock::instance(), std::chrono::milliseconds(100),
                                               tls_handshake(tls_client_config(), *name, std::move(*socket)));
    // No value in the outer result means that the limit ran out; a handshake that failed by itself
    // would show up as an error inside it.
    QUILLMOST_CO_ASSERT(!shaken.has_value());
    EXPECT_EQ(shaken.error(), async::TimedOut{});
  });
}

// Gives each test its own folder, authority and server process. The server is an optional because
// its arguments need the certificate paths, which exist only once SetUp has made them. Members are
// destroyed in reverse order, so the server goes before the folder that holds its files.
class TlsHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = testing::make_test_pki(dir_.path(), "DNS:localhost,IP:127.0.0.1");
    server_.emplace(std::vector<std::string>{"--port", "0", "--tls-port", "0", "--tls-cert",
                                             pki_.server_cert.string(), "--tls-key", pki_.server_key.string()});
    // The port is asked for only after the server is ready, since with port 0 the number is chosen
    // at start. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(server_->ready());
    ASSERT_TRUE(server_->tls_port().has_value());
  }

  // The usual configuration plus the test authority, so the tests go through the same anchors as
  // the program. EXPECT is used because ASSERT cannot return from a function with a result.
  TlsClientConfig trusting_test_authority() {
    auto config = tls_client_config();
    EXPECT_TRUE(config.add_anchors_pem(pki_.ca_pem).has_value());
    return config;
  }

  // Connects to the server's TLS port and shakes hands for `name`.
  asio::awaitable<std::expected<SessionStream, IoError>> handshake(const TlsClientConfig& config,
                                                                    std::string_view name) {
    QUILLMOST_CO_TRY(server_name, session_server_name(name));
    QUILLMOST_CO_TRY(socket, co_await connect_tls_socket("127.0.0.1", *server_->tls_port()));
    co_return co_await tls_handshake(config, server_name, std::move(socket));
  }

  testing::TempDir dir_;
  testing::TestPki pki_;
  std::optional<testing::ServerProcess> server_;
};

TEST_F(TlsHandshake, TrustedAuthorityAndMatchingNamesConnect) {
  for (const std::string name : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(name);
    run_async([&]() -> asio::awaitable<void> {
      auto stream = co_await handshake(trusting_test_authority(), name);
      QUILLMOST_CO_ASSERT(stream.has_value());
      EXPECT_EQ(stream->kind(), SessionStream::Kind::Tls);
    });
  }
}

// The authority is trusted here, so the name is the only thing left to refuse. One case fails the
// DNS comparison and the other the address comparison.
TEST_F(TlsHandshake, WrongHostNameIsRefused) {
  struct Case {
    std::string name;
    std::string reason;
  };
  for (const auto& c : {Case{"wrong.example", "hostname mismatch"}, Case{"127.0.0.2", "IP address mismatch"}}) {
    SCOPED_TRACE(c.name);
    run_async([&]() -> asio::awaitable<void> {
      auto stream = co_await handshake(trusting_test_authority(), c.name);
      QUILLMOST_CO_ASSERT(!stream.has_value());
      EXPECT_THAT(stream.error().message(), HasSubstr("certificate verify failed"));
      // This part is the verifier's reason that tls_handshake appends. The wording is OpenSSL's
      // own and can change with the library.
      EXPECT_THAT(stream.error().message(), HasSubstr(c.reason));
    });
  }
}

// The mirror image of the name test: the name matches, but the configuration lacks the authority,
// so the chain cannot be completed.
TEST_F(TlsHandshake, AuthorityOutsideTheBuiltInAnchorsIsRefused) {
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await handshake(tls_client_config(), "localhost");
    QUILLMOST_CO_ASSERT(!stream.has_value());
    EXPECT_THAT(stream.error().message(), HasSubstr("certificate verify failed"));
    EXPECT_THAT(stream.error().message(), HasSubstr("unable to get local issuer certificate"));
    // The frame error form the engine shows.
    EXPECT_THAT(stream.error().to_read_error().message(), ::testing::StartsWith("I/O error: "));
  });
}

TEST_F(TlsHandshake, OnlyANamedReadableDevelopmentAuthorityIsTrusted) {
  const auto damaged = dir_.path() / "damaged.pem";
  quillmost::testing::write_text(damaged, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  // Kept as named strings because Case stores bare pointers into them, which must stay valid
  // through the whole loop.
  const std::string ca = pki_.ca_cert.string();
  const std::string missing = (dir_.path() / "missing.pem").string();
  const std::string bad = damaged.string();
  struct Case {
    const char* what;
    const char* variable;
    bool connects;
  };
  // The cases leave tls_client_config_for at different points: null and empty return early, the
  // missing file fails the stream check, and the damaged one fails to parse.
  for (const Case& c : {Case{"unset", nullptr, false}, Case{"empty", "", false}, Case{"the stand-ins' authority", ca.c_str(), true},
                        Case{"a missing file", missing.c_str(), false}, Case{"a damaged file", bad.c_str(), false}}) {
    SCOPED_TRACE(c.what);
    const auto config = tls_client_config_for(c.variable);
    // Only the good file adds an anchor, exactly one; in the other cases the built-in set must
    // come through complete.
    EXPECT_EQ(config.anchors().size(), built_in_trust_anchors().size() + (c.connects ? 1 : 0));
    run_async([&]() -> asio::awaitable<void> {
      auto stream = co_await handshake(config, "localhost");
      EXPECT_EQ(stream.has_value(), c.connects);
    });
  }
}

TEST_F(TlsHandshake, NeitherTheMachinesStoreNorThePeersOwnRootIsTrusted) {
  // The test authority made trusted by the machine (OpenSSL's environment
  // names it as the system's certificate file and folder), and sent by the
  // server itself at the top of its chain: still only the built-in anchors
  // count.
  const auto ca_file = dir_.path() / "machine-trusts.pem";
  quillmost::testing::write_text(ca_file, pki_.ca_pem);
  const auto with_root = dir_.path() / "server-and-root.pem";
  // The server's own certificate has to come first in a chain file, so the root is appended after
  // it.
  quillmost::testing::write_text(with_root, quillmost::testing::read_text(pki_.server_cert) + pki_.ca_pem);
  testing::ServerProcess sends_root({"--port", "0", "--tls-port", "0", "--tls-cert", with_root.string(), "--tls-key",
                                     pki_.server_key.string()});
  ASSERT_TRUE(sends_root.ready());
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir_.path().c_str(), 1);
  // The first server sends its certificate alone, the second sends the root as well. The variables
  // are set after both processes have started, so they affect only this one.
  for (const auto port : {*server_->tls_port(), *sends_root.tls_port()}) {
    SCOPED_TRACE(port);
    run_async([&]() -> asio::awaitable<void> {
      auto name = session_server_name("localhost");
      auto socket = co_await connect_tls_socket("127.0.0.1", port);
      QUILLMOST_CO_ASSERT(name.has_value() && socket.has_value());
      auto stream = co_await tls_handshake(tls_client_config(), *name, std::move(*socket));
      QUILLMOST_CO_ASSERT(!stream.has_value());
      // Only the text common to both servers is checked. The verifier's reason would differ: an
      // issuer that cannot be found for one, a self-signed certificate in the chain for the other.
      EXPECT_THAT(stream.error().message(), HasSubstr("certificate verify failed"));
    });
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
}

TEST_F(TlsHandshake, SpeaksTls12ButNothingOlder) {
  struct Case {
    int max_version;
    bool ok;
  };
  // The client's floor is TLS 1.2, so a server capped there shares exactly one version with it,
  // and a server capped at 1.1 shares none.
  for (const auto& c : {Case{TLS1_2_VERSION, true}, Case{TLS1_1_VERSION, false}}) {
    SCOPED_TRACE(c.max_version);
    run_async([&]() -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      // The server side is built in this process because the test must set its highest version and
      // look at the name it received.
      asio::ssl::context server_context(asio::ssl::context::tls_server);
      SSL_CTX_set_min_proto_version(server_context.native_handle(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(server_context.native_handle(), c.max_version);
      SSL_CTX_set_security_level(server_context.native_handle(), 0);  // let the old versions be offered at all
      server_context.use_certificate_chain_file(pki_.server_cert.string());
      server_context.use_private_key_file(pki_.server_key.string(), asio::ssl::context::pem);
      asio::ip::tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
      std::string sni;
      // Runs on the same executor as the client below, which gives it turns whenever it awaits. It
      // has to be started before the client's handshake, which cannot finish without a peer.
      asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        TlsSocket server(std::move(socket), server_context);
        // as_tuple turns a refused handshake into a value instead of an exception, so the next
        // line is reached in both cases.
        co_await server.async_handshake(asio::ssl::stream_base::server,
                                        asio::experimental::as_tuple(asio::use_awaitable));
        // The lookup gives null when no name was sent, and `sni` then stays empty and fails the
        // comparison below.
        if (const char* name = SSL_get_servername(server.native_handle(), TLSEXT_NAMETYPE_host_name)) sni = name;
      }, asio::detached);
      auto name = session_server_name("localhost");
      auto socket = co_await connect_tls_socket("127.0.0.1", acceptor.local_endpoint().port());
      QUILLMOST_CO_ASSERT(name.has_value() && socket.has_value());
      auto stream = co_await tls_handshake(trusting_test_authority(), *name, std::move(*socket));
      EXPECT_EQ(stream.has_value(), c.ok);
      if (stream) {
        EXPECT_EQ(sni, "localhost");  // the server name went out in the handshake
      }
      if (!stream) {
        // Finding no shared version, the server answers with an alert, and the client's error text
        // names it.
        EXPECT_THAT(stream.error().message(), HasSubstr("protocol version"));
      }
    });
  }
}

TEST_F(TlsHandshake, AbandonedTlsReadsResumeWithoutLoss) {
  // The TLS stream is the delicate one: a read cancelled while a record is
  // half in must leave the record to the next read.
  testing::ServerProcess dribbling({"--port", "0", "--tls-port", "0", "--tls-cert", pki_.server_cert.string(),
                                    "--tls-key", pki_.server_key.string(), "--fault", "dribble"});
  ASSERT_TRUE(dribbling.ready());
  run_async([&]() -> asio::awaitable<void> {
    auto name = session_server_name("localhost");
    auto socket = co_await connect_tls_socket("127.0.0.1", *dribbling.tls_port());
    QUILLMOST_CO_ASSERT(name.has_value() && socket.has_value());
    auto stream = co_await tls_handshake(trusting_test_authority(), *name, std::move(*socket));
    QUILLMOST_CO_ASSERT(stream.has_value());
    protocol::ClientMessage::Join join;
    join.rider = protocol::RiderWire{.name = "Ada", .rider_kg = 62, .bike_kg = 8, .cda = 0.28, .crr = 0.004,
                                     .drivetrain_eff = 0.975, .ftp_w = std::nullopt, .kit = {}};
    join.route = "default-loop";
    auto sent = co_await send_frame(*stream, protocol::encode_client_message(join));
    QUILLMOST_CO_ASSERT(sent.has_value());
    int messages = 0;
    int abandoned = 0;
    auto& clock = async::SteadyClock::instance();
    // The loop counts whole frames, not attempts, so it goes on however many reads are abandoned.
    while (messages < 3) {
      // When the 2 ms run out first, the read is dropped midway. The next recv_frame on the same
      // stream must then carry on from the bytes that had already arrived.
      auto got = co_await async::with_timeout(clock, std::chrono::milliseconds(2), recv_frame(*stream));
      if (!got) {
        ++abandoned;
        continue;
      }
      // Three layers are checked here and above: the limit, then the transport's error, then
      // whether there is a frame at all.
      QUILLMOST_CO_ASSERT(got->has_value() && got->value().has_value());
      auto message = protocol::decode_frame(got->value()->bytes());
      QUILLMOST_CO_ASSERT(message.has_value());
      // The reply to the join must still be the first frame, which shows that no earlier frame was
      // lost to an abandoned read.
      if (messages == 0) {
        EXPECT_TRUE(message->as<protocol::ServerMessage::Joined>());
      }
      ++messages;
    }
    // Guards the test itself: if the reads had finished within the limit, nothing would have been
    // abandoned and the checks above would prove little.
    EXPECT_GT(abandoned, 3);
  });
}

TEST_F(TlsHandshake, JoinAndSnapshotsFlowOverTls) {
  run_async([&]() -> asio::awaitable<void> {
    auto stream = co_await handshake(trusting_test_authority(), "localhost");
    QUILLMOST_CO_ASSERT(stream.has_value());
    protocol::ClientMessage::Join join;
    join.rider = protocol::RiderWire{.name = "Ada", .rider_kg = 62, .bike_kg = 8, .cda = 0.28, .crr = 0.004,
                                     .drivetrain_eff = 0.975, .ftp_w = 240, .kit = {}};
    join.route = "default-loop";
    auto sent = co_await send_frame(*stream, protocol::encode_client_message(join));
    QUILLMOST_CO_ASSERT(sent.has_value());
    // The reply is read from the whole stream before the split; from the split on, only the halves
    // may be used, as the stream has been moved from.
    auto reply = co_await recv_frame(*stream);
    QUILLMOST_CO_ASSERT(reply.has_value() && reply->has_value());
    auto joined = protocol::decode_frame((*reply)->bytes());
    QUILLMOST_CO_ASSERT(joined.has_value() && joined->as<protocol::ServerMessage::Joined>());

    auto [reader, writer] = split_session_stream(std::move(*stream));
    int snapshots = 0;
    while (snapshots < 5) {
      auto frame = co_await recv_frame(reader);
      QUILLMOST_CO_ASSERT(frame.has_value() && frame->has_value());
      auto message = protocol::decode_frame((*frame)->bytes());
      QUILLMOST_CO_ASSERT(message.has_value());
      // Messages of other types are passed over without being counted. Each snapshot is answered
      // with an input carrying its tick, so both directions stay busy.
      if (const auto* snapshot = message->as<protocol::ServerMessage::Snapshot>()) {
        ++snapshots;
        auto input = co_await send_frame(
            writer, protocol::encode_client_message(protocol::ClientMessage::Input{250, 90, snapshot->tick}));
        QUILLMOST_CO_ASSERT(input.has_value());
      }
    }
  });
}

TEST_F(TlsHandshake, SplitHalvesWorkFromSeveralThreadsAtOnce) {
  // The halves of a TLS stream share one TLS state; reading and writing from
  // tasks on different threads of a pool must not interleave inside it.
  asio::io_context io(4);
  std::atomic<int> snapshots = 0;
  std::atomic<int> inputs = 0;
  // Failures on pool threads are noted in this flag and checked after the threads have been
  // joined.
  std::atomic<bool> failed = false;
  // The halves live in the test's scope because the coroutine that makes them returns as soon as
  // it has started the other two. Declared after `io`, they are destroyed before the context their
  // socket belongs to.
  std::optional<SessionReader> reader;
  std::optional<SessionWriter> writer;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto stream = co_await handshake(trusting_test_authority(), "localhost");
    if (!stream) co_return failed.store(true);
    protocol::ClientMessage::Join join;
    join.rider = protocol::RiderWire{.name = "Ada", .rider_kg = 62, .bike_kg = 8, .cda = 0.28, .crr = 0.004,
                                     .drivetrain_eff = 0.975, .ftp_w = 240, .kit = {}};
    join.route = "default-loop";
    if (!co_await send_frame(*stream, protocol::encode_client_message(join))) co_return failed.store(true);
    auto halves = split_session_stream(std::move(*stream));
    reader.emplace(std::move(halves.first));
    writer.emplace(std::move(halves.second));
    auto executor = co_await asio::this_coro::executor;
    // Started on the plain executor, without a strand, so this reader and the writer below can run
    // on different threads at the same moment. Both may refer only to the test's own variables,
    // since the locals of the enclosing coroutine are gone once it returns.
    asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
      while (snapshots < 40) {
        auto frame = co_await recv_frame(*reader);
        if (!frame || !*frame || !protocol::decode_frame((*frame)->bytes())) co_return failed.store(true);
        // Counts each frame that decodes, whatever its type, so the joined reply would count too
        // if it came after the split.
        ++snapshots;
      }
    }, asio::detached);
    asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // With a pause of 500 µs after each send, the 300 inputs take at least 150 ms, which leaves
      // time for reads and writes to overlap.
      for (int i = 0; i < 300; ++i) {
        const auto frame = protocol::encode_client_message(protocol::ClientMessage::Input{200, 85, std::uint64_t(i)});
        if (!co_await send_frame(*writer, frame)) co_return failed.store(true);
        ++inputs;
        timer.expires_after(std::chrono::microseconds(500));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }, asio::detached);
  }, asio::detached);
  std::vector<std::thread> pool;
  // The work is queued before the threads start, as run_for returns at once when there is none.
  // The 20 seconds turn a stuck coroutine into a wrong count below instead of a hang.
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { io.run_for(std::chrono::seconds(20)); });
  for (auto& t : pool) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(snapshots, 40);
  EXPECT_EQ(inputs, 300);
}

TEST_F(TlsHandshake, AbandonedReadsOnOneThreadWhileTheWriterRunsOnAnother) {
  // The engine's case on a pool of threads: the read half is raced against a
  // short limit over and over on its task's strand while the write half sends
  // from another strand. Every frame still comes out whole.
  testing::ServerProcess dribbling({"--port", "0", "--tls-port", "0", "--tls-cert", pki_.server_cert.string(),
                                    "--tls-key", pki_.server_key.string(), "--fault", "dribble"});
  ASSERT_TRUE(dribbling.ready());
  asio::io_context io(4);
  // A strand keeps the steps of one coroutine from overlapping, while two separate strands can
  // still run on two threads at once. Sharing one strand would remove the overlap under test.
  auto reading = asio::make_strand(io);
  auto writing = asio::make_strand(io);
  std::atomic<int> messages = 0;
  std::atomic<int> abandoned = 0;
  std::atomic<bool> failed = false;
  std::atomic<bool> done = false;
  std::optional<SessionReader> reader;
  std::optional<SessionWriter> writer;
  asio::co_spawn(reading, [&]() -> asio::awaitable<void> {
    auto name = session_server_name("localhost");
    auto socket = co_await connect_tls_socket("127.0.0.1", *dribbling.tls_port());
    if (!name || !socket) co_return failed.store(true);
    auto stream = co_await tls_handshake(trusting_test_authority(), *name, std::move(*socket));
    if (!stream) co_return failed.store(true);
    protocol::ClientMessage::Join join;
    join.rider = protocol::RiderWire{.name = "Ada", .rider_kg = 62, .bike_kg = 8, .cda = 0.28, .crr = 0.004,
                                     .drivetrain_eff = 0.975, .ftp_w = std::nullopt, .kit = {}};
    join.route = "default-loop";
    if (!co_await send_frame(*stream, protocol::encode_client_message(join))) co_return failed.store(true);
    auto halves = split_session_stream(std::move(*stream));
    reader.emplace(std::move(halves.first));
    writer.emplace(std::move(halves.second));
    // Spawned on the other strand, and limited to the test's own variables, because it can outlive
    // the coroutine that starts it.
    asio::co_spawn(writing, [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // Sends until the reader sets `done`, so there is traffic the whole time reads are being
      // abandoned. If `done` is never set, the pool's 30 seconds end the run.
      for (std::uint64_t i = 0; !done; ++i) {
        const auto frame = protocol::encode_client_message(protocol::ClientMessage::Input{200, 85, i});
        if (!co_await send_frame(*writer, frame)) co_return failed.store(true);
        timer.expires_after(std::chrono::microseconds(300));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }, asio::detached);
    auto& clock = async::SteadyClock::instance();
    // The limit grows with each abandoned read, so that a machine too busy to
    // finish a read in 700 µs still makes progress; it starts short again
    // after each whole frame.
    std::chrono::microseconds limit(700);
    while (messages < 3) {
      auto got = co_await async::with_timeout(clock, limit, recv_frame(*reader));
      if (!got) {
        ++abandoned;
        // Grows by half in whole microseconds: 700, 1050, 1575, 2362 and so on, up to 100 ms. The
        // cap is converted because std::min needs both sides to have the same type.
        limit = std::min(limit * 3 / 2, std::chrono::microseconds(std::chrono::milliseconds(100)));
        continue;
      }
      limit = std::chrono::microseconds(700);
      if (!got->has_value() || !got->value().has_value()) co_return failed.store(true);
      if (!protocol::decode_frame(got->value()->bytes())) co_return failed.store(true);
      ++messages;
    }
    // Lets the writer finish after its current pause; with no work left, the threads return well
    // before their 30 seconds.
    done = true;
  }, asio::detached);
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { io.run_for(std::chrono::seconds(30)); });
  for (auto& t : pool) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(messages, 3);
  // Shows that the short limit really cut reads off, without which three whole frames would say
  // nothing about resuming.
  EXPECT_GT(abandoned, 3);
}

}  // namespace
}  // namespace quillmost::transport
