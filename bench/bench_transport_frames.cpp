// Reading frames over loopback TCP: what one frame costs the reader (the
// strand hop per read, the header and body reads, the frame's buffers), for
// an Input-sized frame and a 100-rider binary snapshot-sized frame.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/frame.hpp"
#include "transport/session_stream.hpp"
#include "transport/tcp.hpp"

namespace {

using quillmost::transport::SessionStream;

void BM_RecvFrame(benchmark::State& state) {
  const auto payload_bytes = static_cast<std::size_t>(state.range(0));
  asio::io_context io(1);
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  std::optional<SessionStream> stream;
  asio::ip::tcp::socket peer(io);
  acceptor.async_accept(peer, [](std::error_code) {});
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto connected = co_await quillmost::transport::connect_tcp(acceptor.local_endpoint());
    if (connected) stream.emplace(std::move(*connected));
  }, asio::detached);
  io.run();
  io.restart();
  if (!stream) {
    state.SkipWithError("could not connect");
    return;
  }
  const std::vector<std::uint8_t> payload(payload_bytes, 0x42);
  const auto frame = quillmost::protocol::encode_frame(quillmost::protocol::FrameKind::BinarySnapshot, payload);
  // Batches of frames sit in the socket before the reader takes them.
  constexpr int frames_per_batch = 16;
  std::vector<std::uint8_t> batch;
  for (int i = 0; i < frames_per_batch; ++i) batch.insert(batch.end(), frame.begin(), frame.end());

  for (auto _ : state) {
    state.PauseTiming();
    asio::write(peer, asio::buffer(batch));
    state.ResumeTiming();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < frames_per_batch; ++i) {
        auto got = co_await quillmost::transport::recv_frame(*stream);
        benchmark::DoNotOptimize(got);
      }
    }, asio::detached);
    io.run();
    io.restart();
  }
  state.SetItemsProcessed(state.iterations() * frames_per_batch);
  state.SetBytesProcessed(state.iterations() * frames_per_batch * static_cast<std::int64_t>(frame.size()));
}

// 40 bytes: an Input message; 5628: a binary snapshot of 100 riders with names.
BENCHMARK(BM_RecvFrame)->Arg(40)->Arg(5628);

}  // namespace

BENCHMARK_MAIN();
