#pragma once
// The connection to a session server and the frames that move over it.
//
// A SessionStream is plain TCP or TLS over TCP. It reads exactly one frame at
// a time (its 4-byte little-endian length N, then the N bytes it declares) and
// writes one whole frame at a time. It decides nothing about retries or
// deadlines: its caller wraps the awaitables below in its own time-outs and
// selects.
//
//   auto stream = co_await connect_tcp(endpoint);          // or the TLS path
//   co_await send_frame(*stream, protocol::encode_client_message(join));
//   auto got = co_await recv_frame(*stream);   // expected<optional<Frame>>
//   if (!got) ...            // a ReadError: PeerClosed inside a frame, FrameTooLarge, Io
//   else if (!*got) ...      // the peer ended the stream between two frames
//   else protocol::decode_frame((*got)->bytes());
//   auto [reader, writer] = split_session_stream(std::move(*stream));
//   auto next = co_await recv_frame(reader);
//   co_await send_frame(writer, input_frame);
//
// Abandoned reads lose nothing. A frame read that its caller cancels (a
// time-out or a select that another input won) keeps the bytes it has
// already read in the reader's own state; the next recv_frame on the same
// stream or reader carries on from there and returns the frame whole. A read
// hands a complete frame out only when its caller has not asked it to stop,
// so a select that cancels a read which had just finished leaves the frame for
// the next read instead of dropping it. This holds when the select and the
// read run on one strand or thread (as a session loop does); the read itself
// may be started from any executor. With the runtime's select
// (common/async/select.hpp), spawn the read as a Task and select on the task:
// a finished read then waits in the task for the next select, and dropping
// the task abandons the read as above. The stream or reader may be dropped
// right after the task (the read that unwinds later holds what it uses), but
// a new read on the same stream or reader must wait until the aborted one has
// ended (join the task first): one frame read at a time, or the process stops
// on a broken invariant.
//
// Cancelling a read (or a connect or handshake of tcp.hpp and tls.hpp) ends
// it the way asio ends its own cancelled operations: with the
// std::system_error operation_aborted, which the runtime's time-outs and
// selects treat as their cancellation (async::is_cancellation). It is never
// one of the stream's failures. A coroutine whose cancellation state already
// says cancelled gets no frame; reset the state before reading again.
//
// Writes are never cut short: a cancelled send still hands the whole frame to
// the stream before it completes, because half a frame (or half a TLS record)
// would break the stream for every later frame.
//
// The end of the stream is its own result: an empty optional when the peer
// closed between two frames. A close inside a frame is the ReadError
// PeerClosed ("the peer closed the connection"); an end of a TLS stream
// without close_notify counts as an end too. Every other failure is the
// ReadError Io. A header declaring more than the frame maximum is refused
// with FrameTooLarge before any body byte is read; the stream then stays
// refused. Reads are exact: the stream is never read past the frame.
//
// Threads: every socket and TLS operation runs on the stream's own strand, so
// the two halves of a split stream may be used from different tasks and
// threads at once (for TLS, the strand serialises the two directions inside
// the TLS state, never a whole frame). One task at a time per half. Drop the
// stream and its halves before the io_context they were made on.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "protocol/errors.hpp"
#include "protocol/frame.hpp"
#include "transport/errors.hpp"

namespace quillmost::transport {

using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

namespace detail {
struct Channel;

// What frame reads have taken from the stream so far. Shared with the read
// under way, which may still be unwinding (an abandoned read whose abort
// has not reached it yet) when its stream or reader is already gone.
struct FrameReadState {
  protocol::FrameReader frames;
  bool ended = false;    // a read delivered the end of the stream
  bool reading = false;  // a read is under way
  bool mid_frame() const { return frames.buffered() > 0; }
};
}  // namespace detail

// A frame, or nothing when the stream ended at a frame boundary.
using Received = std::expected<std::optional<protocol::Frame>, protocol::ReadError>;

class SessionReader;
class SessionWriter;

class SessionStream {
 public:
  enum class Kind { Tcp, Tls };

  // A connected TCP socket (from connect_tcp, or accepted by a server).
  static SessionStream from_tcp(asio::ip::tcp::socket socket);
  // A TLS stream whose handshake is done. The context (which may be null
  // when its owner outlives the stream) is kept alive with it.
  static SessionStream from_tls(std::unique_ptr<asio::ssl::context> context,
                                std::unique_ptr<TlsSocket> stream);

  SessionStream(SessionStream&&) noexcept = default;
  SessionStream& operator=(SessionStream&&) noexcept = default;
  ~SessionStream();

  Kind kind() const;
  // True while a frame read has been abandoned in the middle of a frame.
  bool mid_frame() const { return read_ && read_->mid_frame(); }
  // The peer's address, or an empty endpoint when the socket has none.
  asio::ip::tcp::endpoint remote_endpoint() const;
  // Closes the socket at once (no TLS close_notify); pending reads and
  // writes on it end with an error.
  void close();

 private:
  explicit SessionStream(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  friend asio::awaitable<Received> recv_frame(SessionStream&);
  friend asio::awaitable<std::expected<void, IoError>> send_frame(SessionStream&,
                                                                 std::span<const std::uint8_t>);
  friend std::pair<SessionReader, SessionWriter> split_session_stream(SessionStream stream);

  std::shared_ptr<detail::Channel> channel_;
  std::shared_ptr<detail::FrameReadState> read_ = std::make_shared<detail::FrameReadState>();
};

// The read half of a split stream.
class SessionReader {
 public:
  SessionReader(SessionReader&&) noexcept = default;
  SessionReader& operator=(SessionReader&&) noexcept = default;
  ~SessionReader() = default;
  bool mid_frame() const { return read_ && read_->mid_frame(); }

 private:
  friend std::pair<SessionReader, SessionWriter> split_session_stream(SessionStream stream);
  friend asio::awaitable<Received> recv_frame(SessionReader&);
  SessionReader(std::shared_ptr<detail::Channel> channel, std::shared_ptr<detail::FrameReadState> read)
      : channel_(std::move(channel)), read_(std::move(read)) {}
  std::shared_ptr<detail::Channel> channel_;
  std::shared_ptr<detail::FrameReadState> read_;
};

// The write half of a split stream. Dropping the write half of a plain TCP
// stream shuts the socket's sending side down; the connection closes when
// both halves are gone.
class SessionWriter {
 public:
  SessionWriter(SessionWriter&&) noexcept = default;
  SessionWriter& operator=(SessionWriter&&) noexcept = default;
  ~SessionWriter();
  // Closes the whole connection at once, both directions (no TLS
  // close_notify); the reader's pending read ends.
  void close();

 private:
  friend std::pair<SessionReader, SessionWriter> split_session_stream(SessionStream stream);
  friend asio::awaitable<std::expected<void, IoError>> send_frame(SessionWriter&,
                                                                 std::span<const std::uint8_t>);
  explicit SessionWriter(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<detail::Channel> channel_;
};

// Reads the next frame from a whole stream or from the read half of a split
// one. See the header comment for cancellation and the end of the stream.
asio::awaitable<Received> recv_frame(SessionStream& stream);
asio::awaitable<Received> recv_frame(SessionReader& reader);

// Hands every byte of one frame to a whole stream or to the write half of a
// split one. A write that accepts no byte fails with a write-zero error;
// other failures come back as they are.
asio::awaitable<std::expected<void, IoError>> send_frame(SessionStream& stream,
                                                         std::span<const std::uint8_t> bytes);
asio::awaitable<std::expected<void, IoError>> send_frame(SessionWriter& writer,
                                                         std::span<const std::uint8_t> bytes);

// Consumes the stream; a read abandoned before the split carries on in the
// reader.
std::pair<SessionReader, SessionWriter> split_session_stream(SessionStream stream);

}  // namespace quillmost::transport
