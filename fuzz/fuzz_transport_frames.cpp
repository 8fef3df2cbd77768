// The transport's frame reader against a peer that sends arbitrary bytes in
// arbitrary pieces, with the reader abandoned after every piece and taken up
// again. The first input byte sets the piece size (1 to 256), the rest is the
// stream. Every frame read must be whole, never larger than the maximum, and
// the bytes of all frames plus what is left must be a prefix of the stream.

#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/frame.hpp"
#include "transport/session_stream.hpp"

namespace {

using quillmost::transport::Received;
using quillmost::transport::SessionStream;

struct Run {
  std::vector<std::uint8_t> stream;
  std::size_t piece = 1;
  std::vector<std::uint8_t> read;  // the bytes of every frame read, in order
  bool reader_done = false;
};

asio::awaitable<void> feed(asio::ip::tcp::socket& peer, Run& run, asio::cancellation_signal& cancel) {
  for (std::size_t at = 0; at < run.stream.size() && !run.reader_done; at += run.piece) {
    const std::size_t n = std::min(run.piece, run.stream.size() - at);
    co_await asio::async_write(peer, asio::buffer(run.stream.data() + at, n), asio::use_awaitable);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    cancel.emit(asio::cancellation_type::terminal);  // abandon the read under way
  }
  std::error_code ignored;
  peer.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> read_all(SessionStream& stream, Run& run, asio::cancellation_signal& cancel) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    Received got;
    try {
      got = co_await asio::co_spawn(executor, quillmost::transport::recv_frame(stream),
                                    asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable));
    } catch (const std::system_error& e) {
      if (e.code() != asio::error::operation_aborted) std::abort();
      continue;  // abandoned: take the read up again
    }
    if (!got || !*got) break;
    const auto bytes = (*got)->bytes();
    if (bytes.size() < 4 || bytes.size() > quillmost::protocol::max_frame_bytes + 4) std::abort();
    std::uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    if (bytes.size() != std::size_t{n} + 4) std::abort();
    run.read.insert(run.read.end(), bytes.begin(), bytes.end());
    (void)quillmost::protocol::decode_frame(bytes);
  }
  run.reader_done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Run run;
  run.piece = std::size_t{data[0]} + 1;
  run.stream.assign(data + 1, data + size);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  asio::io_context io(1);
  asio::ip::tcp::socket ours(io);
  asio::ip::tcp::socket peer(io);
  ours.assign(asio::ip::tcp::v4(), fds[0]);
  peer.assign(asio::ip::tcp::v4(), fds[1]);
  auto stream = SessionStream::from_tcp(std::move(ours));
  asio::cancellation_signal cancel;
  asio::co_spawn(io, read_all(stream, run, cancel), [](std::exception_ptr e) {
    if (e) std::abort();
  });
  asio::co_spawn(io, feed(peer, run, cancel), [](std::exception_ptr) {});
  io.run();
  if (!run.reader_done) std::abort();
  if (run.read.size() > run.stream.size() ||
      !std::equal(run.read.begin(), run.read.end(), run.stream.begin()))
    std::abort();
  return 0;
}
