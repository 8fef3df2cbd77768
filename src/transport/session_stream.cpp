#include "transport/session_stream.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "common/errors.hpp"
#include "transport/cancellation.hpp"

namespace quillmost::transport {

namespace detail {

// The socket (and the TLS state over it) shared by a stream's halves. Every
// operation on it runs on `strand`.
struct Channel {
  explicit Channel(asio::ip::tcp::socket socket)
      : strand(asio::make_strand(socket.get_executor())), tcp(std::move(socket)) {}
  Channel(std::unique_ptr<asio::ssl::context> ctx, std::unique_ptr<TlsSocket> stream)
      : strand(asio::make_strand(stream->get_executor())), context(std::move(ctx)), tls(std::move(stream)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    std::error_code ignored;
    lowest().close(ignored);
  }

  asio::ip::tcp::socket& lowest() { return tls ? tls->next_layer() : *tcp; }

  asio::strand<asio::any_io_executor> strand;
  std::optional<asio::ip::tcp::socket> tcp;
  std::unique_ptr<asio::ssl::context> context;  // declared before tls: outlives it
  std::unique_ptr<TlsSocket> tls;
};

}  // namespace detail

namespace {

constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
// Bodies are read in pieces of at most this size, never past the frame's end.
constexpr std::size_t read_piece_bytes = 64 * 1024;

using IoResult = std::pair<std::error_code, std::size_t>;

// The coroutines that run on a channel's strand take their arguments by
// value: they may outlive the frame of the coroutine that spawned them.
// A read's cancellation, handed to the channel's strand: the caller's
// signal is emitted on the caller's strand, and this asio passes it straight
// on into a coroutine spawned on another strand, where the read's own
// completion clears the same slot (a data race). `done`, touched on the
// channel's strand only, turns away a cancellation that arrives after the
// read has ended.
struct ReadCancel {
  asio::cancellation_signal signal;
  bool done = false;
};

asio::awaitable<IoResult> read_some_on_strand(std::shared_ptr<detail::Channel> channel,
                                              asio::mutable_buffer buffer, std::shared_ptr<ReadCancel> cancel) {
  struct Ended {
    ReadCancel& cancel;
    ~Ended() { cancel.done = true; }
  } ended{*cancel};
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
  if (channel->tls) {
    auto [ec, n] = co_await channel->tls->async_read_some(buffer, as_tuple_awaitable);
    co_return IoResult{ec, n};
  }
  auto [ec, n] = co_await channel->tcp->async_read_some(buffer, as_tuple_awaitable);
  co_return IoResult{ec, n};
}

asio::awaitable<IoResult> write_all_on_strand(std::shared_ptr<detail::Channel> channel,
                                              std::span<const std::uint8_t> bytes) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await asio::this_coro::reset_cancellation_state(
      [](asio::cancellation_type) { return asio::cancellation_type::none; });
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto rest = asio::buffer(bytes.data() + written, bytes.size() - written);
    auto [ec, n] = channel->tls ? co_await channel->tls->async_write_some(rest, as_tuple_awaitable)
                                : co_await channel->tcp->async_write_some(rest, as_tuple_awaitable);
    written += n;
    if (ec) co_return IoResult{ec, written};
    if (n == 0) co_return IoResult{std::make_error_code(std::errc::io_error), written};
  }
  co_return IoResult{std::error_code{}, written};
}

// One read on the channel's strand. Cancelling the awaiting coroutine
// cancels the read; bytes it delivered before that are still counted.
asio::awaitable<IoResult> read_some(const std::shared_ptr<detail::Channel>& channel, asio::mutable_buffer buffer) {
  auto cancel = std::make_shared<ReadCancel>();
  asio::cancellation_slot outer = (co_await asio::this_coro::cancellation_state).slot();
  if (outer.is_connected()) {
    outer.assign([strand = channel->strand, cancel](asio::cancellation_type type) {
      asio::post(strand, [cancel, type] {
        if (!cancel->done) cancel->signal.emit(type);
      });
    });
  }
  auto result = co_await asio::co_spawn(channel->strand, read_some_on_strand(channel, buffer, cancel),
                                        asio::bind_cancellation_slot(cancel->signal.slot(), asio::use_awaitable));
  if (outer.is_connected()) outer.clear();
  co_return result;
}

// Writes every byte on the channel's strand. Deaf to cancellation: half a
// frame on the stream would break every frame after it.
asio::awaitable<IoResult> write_all(const std::shared_ptr<detail::Channel>& channel,
                                    std::span<const std::uint8_t> bytes) {
  co_return co_await asio::co_spawn(channel->strand, write_all_on_strand(channel, bytes),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

bool is_end_of_stream(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

using detail::caller_cancelled;
using detail::throw_cancelled;

// Marks the state as read for the life of one read, however it ends.
class ReadingMark {
 public:
  explicit ReadingMark(detail::FrameReadState& state) : state_(state) {
    QUILLMOST_INVARIANT(!state_.reading, "a stream is read by one frame read at a time");
    state_.reading = true;
  }
  ~ReadingMark() { state_.reading = false; }
  ReadingMark(const ReadingMark&) = delete;
  ReadingMark& operator=(const ReadingMark&) = delete;

 private:
  detail::FrameReadState& state_;
};

// The next frame from `shared_state`, reading exactly what the frame still
// needs. The channel and the state are held here, by value: an abandoned read
// may unwind after its stream or reader has gone.
asio::awaitable<Received> read_frame(std::shared_ptr<detail::Channel> channel,
                                     std::shared_ptr<detail::FrameReadState> shared_state) {
  detail::FrameReadState& state = *shared_state;
  const ReadingMark mark(state);
  try {
    std::vector<std::uint8_t> piece;
    for (;;) {
      if (state.ended || state.frames.bytes_wanted() == 0) {
        // A whole frame (or a refusal, or the end) is in: hand it out only to
        // a caller that still wants it, so an abandoned read leaves it here.
        if (!state.ended && co_await caller_cancelled()) throw_cancelled();
        auto next = state.frames.next();
        if (auto* frame = std::get_if<protocol::Frame>(&next)) co_return std::optional(std::move(*frame));
        if (std::holds_alternative<protocol::FrameReader::EndOfStream>(next)) co_return std::nullopt;
        if (auto* error = std::get_if<protocol::ReadError>(&next)) co_return std::unexpected(*error);
        QUILLMOST_INVARIANT(false, "a frame reader that wants no bytes has a frame, an end or a refusal");
      }
      if (co_await caller_cancelled()) throw_cancelled();
      piece.resize(std::min(state.frames.bytes_wanted(), read_piece_bytes));
      auto [ec, n] = co_await read_some(channel, asio::buffer(piece));
      if (n > 0) state.frames.feed(std::span(piece.data(), n));
      if (is_end_of_stream(ec) || (!ec && n == 0)) {
        state.frames.finish();
        state.ended = true;
        continue;
      }
      if (ec == asio::error::operation_aborted && co_await caller_cancelled()) throw_cancelled();
      if (ec) co_return std::unexpected(protocol::ReadError::io(ec));
    }
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(protocol::ReadError::io(e.code()));
  }
}

asio::awaitable<std::expected<void, IoError>> write_frame(std::shared_ptr<detail::Channel> channel,
                                                          std::span<const std::uint8_t> bytes) {
  try {
    auto [ec, n] = co_await write_all(channel, bytes);
    if (!ec) co_return std::expected<void, IoError>{};
    if (ec == std::errc::io_error && n < bytes.size())
      co_return std::unexpected(IoError{ec, "failed to write whole buffer"});
    co_return std::unexpected(IoError::from(ec));
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    co_return std::unexpected(IoError::from(e.code()));
  }
}

}  // namespace

SessionStream SessionStream::from_tcp(asio::ip::tcp::socket socket) {
  return SessionStream(std::make_shared<detail::Channel>(std::move(socket)));
}

SessionStream SessionStream::from_tls(std::unique_ptr<asio::ssl::context> context,
                                      std::unique_ptr<TlsSocket> stream) {
  return SessionStream(std::make_shared<detail::Channel>(std::move(context), std::move(stream)));
}

SessionStream::~SessionStream() = default;

SessionStream::Kind SessionStream::kind() const { return channel_->tls ? Kind::Tls : Kind::Tcp; }

asio::ip::tcp::endpoint SessionStream::remote_endpoint() const {
  std::error_code ignored;
  return channel_->lowest().remote_endpoint(ignored);
}

namespace {
void close_channel(const std::shared_ptr<detail::Channel>& channel) {
  if (!channel) return;
  asio::post(channel->strand, [channel] {
    std::error_code ignored;
    channel->lowest().close(ignored);
  });
}
}  // namespace

void SessionStream::close() { close_channel(channel_); }

void SessionWriter::close() { close_channel(channel_); }

SessionWriter::~SessionWriter() {
  if (!channel_ || channel_->tls) return;
  // The reader may still be waiting on the socket: shut down on the strand.
  asio::post(channel_->strand, [channel = channel_] {
    std::error_code ignored;
    channel->tcp->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  });
}

asio::awaitable<Received> recv_frame(SessionStream& stream) {
  co_return co_await read_frame(stream.channel_, stream.read_);
}

asio::awaitable<Received> recv_frame(SessionReader& reader) {
  co_return co_await read_frame(reader.channel_, reader.read_);
}

asio::awaitable<std::expected<void, IoError>> send_frame(SessionStream& stream,
                                                         std::span<const std::uint8_t> bytes) {
  co_return co_await write_frame(stream.channel_, bytes);
}

asio::awaitable<std::expected<void, IoError>> send_frame(SessionWriter& writer,
                                                         std::span<const std::uint8_t> bytes) {
  co_return co_await write_frame(writer.channel_, bytes);
}

std::pair<SessionReader, SessionWriter> split_session_stream(SessionStream stream) {
  auto channel = std::move(stream.channel_);
  return {SessionReader(channel, std::move(stream.read_)), SessionWriter(channel)};
}

}  // namespace quillmost::transport
