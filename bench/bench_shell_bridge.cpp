// The command bridge on loopback: a command's round trip (median and 99th
// percentile), quiet and with 200 hostile idle connections open; the memory
// after 1,000 calls of 8 MiB; and events pushed at the ride's rate with the reader keeping
// up and the memory staying flat.
#include "common/async/runtime.hpp"
#include "shell/server.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace quillmost;
using namespace std::chrono_literals;

// The bridge with two commands, one on the runtime and one inline, and a
// client holding the session cookie.
struct Bridge {
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  shell::EventHub hub;
  shell::AppHandle app{hub, runtime.executor()};
  shell::AssetTable assets;
  shell::AppConfig config = shell::generated_config(assets);
  std::optional<shell::Dispatcher> dispatcher;
  std::unique_ptr<shell::BridgeServer> server;
  httplib::Headers headers;

  Bridge() {
    shell::CommandTable table;
    table.add_task("held_devices", [](shell::AppHandle&, shell::Call) -> asio::awaitable<shell::Outcome> {
      co_return nlohmann::json{{"trainer", nullptr}, {"heart_rate_monitor", nullptr}, {"shifter", nullptr}};
    });
    table.add_inline("take_page_lost",
                     [](shell::AppHandle&, const shell::Call&) -> shell::Outcome { return nlohmann::json(false); });
    // A large call: its text's length.
    table.add_task("measure_text", [](shell::AppHandle&, shell::Call c) -> asio::awaitable<shell::Outcome> {
      auto text = c.required<std::string>("text");
      if (!text) co_return std::unexpected(text.error());
      co_return nlohmann::json(text->size());
    });
    dispatcher.emplace(std::move(table), app);
    server = std::move(*shell::BridgeServer::start(config, *dispatcher, hub, {}));
    httplib::Client c("127.0.0.1", server->port());
    auto launch = c.Get(server->launch_url().substr(server->origin().size()));
    auto cookie = launch->get_header_value("Set-Cookie");
    headers = {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Origin", server->origin()}};
  }
};

// Connections of another local process, without the session: each sends
// half a head and waits.
struct HostileConnections {
  std::vector<int> sockets;
  HostileConnections(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        constexpr std::string_view half = "POST /ipc/held_devices HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      }
      sockets.push_back(fd);
    }
  }
  ~HostileConnections() {
    for (int fd : sockets) ::close(fd);
  }
};

void round_trip(benchmark::State& state, const char* command, int hostile = 0) {
  Bridge bridge;
  HostileConnections others(bridge.server->port(), hostile);
  httplib::Client client("127.0.0.1", bridge.server->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto res = client.Post(fmt::format("/ipc/{}", command), bridge.headers, "{}", "application/json");
    auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!res || res->status != 200) state.SkipWithError("the call failed");
    micros.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

void BM_BridgeRoundTripRuntime(benchmark::State& state) { round_trip(state, "held_devices"); }
void BM_BridgeRoundTripInline(benchmark::State& state) { round_trip(state, "take_page_lost"); }
BENCHMARK(BM_BridgeRoundTripRuntime)->UseManualTime()->Iterations(3000);
BENCHMARK(BM_BridgeRoundTripInline)->UseManualTime()->Iterations(3000);
// The same with 200 idle connections of another process open (the goal: a
// 99th percentile within twice the quiet one). They live within their own
// budget and a deadline of 2 s, longer than the 3,000 calls take: all 200
// are open throughout.
void BM_BridgeRoundTripRuntimeWith200Hostile(benchmark::State& state) { round_trip(state, "held_devices", 200); }
BENCHMARK(BM_BridgeRoundTripRuntimeWith200Hostile)->UseManualTime()->Iterations(3000);

std::size_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// 1,000 calls of 8 MiB each (a text argument), four callers at once: the
// resident memory before, at the end and half a second later, when what the
// calls took should have gone back to the system.
void BM_BridgeLargeCallsMemory(benchmark::State& state) {
  constexpr std::size_t text_bytes = 8 * 1024 * 1024;
  constexpr int calls = 1000;
  constexpr int callers = 4;
  Bridge bridge;
  const std::string body = R"({"text": ")" + std::string(text_bytes, 'x') + R"("})";
  for (auto _ : state) {
    const std::size_t idle = resident_kib();
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", bridge.server->port());
        client.set_keep_alive(true);
        while (next++ < calls) {
          auto res = client.Post("/ipc/measure_text", bridge.headers, body, "application/json");
          if (!res || res->status != 200 || res->body != std::to_string(text_bytes)) ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
    const std::size_t at_end = resident_kib();
    std::this_thread::sleep_for(500ms);
    const std::size_t after = resident_kib();
    if (failed > 0) state.SkipWithError("a call failed");
    state.counters["idle_mib"] = static_cast<double>(idle) / 1024;
    state.counters["at_end_mib"] = static_cast<double>(at_end) / 1024;
    state.counters["after_mib"] = static_cast<double>(after) / 1024;
  }
}
BENCHMARK(BM_BridgeLargeCallsMemory)->Iterations(1)->Unit(benchmark::kSecond);

// 20 snapshot-sized events a second to one page for QUILLMOST_BENCH_EVENT_SECONDS
// (default 10; 60 for the full minute): how far the reader ever falls behind,
// and how the resident memory moves from the first second to the last.
void BM_BridgeEvents20PerSecond(benchmark::State& state) {
  const char* env = std::getenv("QUILLMOST_BENCH_EVENT_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 10;
  Bridge bridge;
  nlohmann::json snapshot = {{"t", 0.0}, {"self_id", 1}, {"distance_ridden_m", 0.0}, {"riders", nlohmann::json::array()}};
  for (int i = 0; i < 8; ++i) {
    snapshot["riders"].push_back({{"id", i}, {"distance_m", 100.5 * i}, {"speed_ms", 9.1}, {"gradient", 2.5},
                                  {"power_w", 210}, {"cadence_rpm", 88}, {"offset", 0.35}});
  }
  for (auto _ : state) {
    std::atomic<long> received{0};
    std::atomic<bool> stop{false};
    httplib::Client reader_client("127.0.0.1", bridge.server->port());
    reader_client.set_read_timeout(5s);
    std::thread reader([&] {
      std::string pending;
      reader_client.Get("/events", bridge.headers, [&](const char* data, std::size_t n) {
        pending.append(data, n);
        std::size_t at;
        while ((at = pending.find("\n\n")) != std::string::npos) {
          if (pending.compare(0, 6, "event:") == 0) ++received;
          pending.erase(0, at + 2);
        }
        return !stop;
      });
    });
    while (bridge.hub.subscribers() == 0) std::this_thread::sleep_for(1ms);
    long sent = 0;
    long worst_lag = 0;
    std::size_t rss_first = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 20; ++i) {
      std::this_thread::sleep_until(start + i * 50ms);
      snapshot["t"] = i * 0.05;
      (void)bridge.hub.emit("snapshot", snapshot);
      ++sent;
      worst_lag = std::max(worst_lag, sent - 1 - received.load());
      if (i == 20) rss_first = resident_kib();
    }
    std::this_thread::sleep_for(100ms);
    long behind_at_end = sent - received.load();
    std::size_t rss_last = resident_kib();
    stop = true;
    (void)bridge.hub.emit("snapshot", snapshot);
    reader.join();
    state.counters["seconds"] = seconds;
    state.counters["events"] = static_cast<double>(sent);
    state.counters["worst_lag_events"] = static_cast<double>(worst_lag);
    state.counters["behind_at_end"] = static_cast<double>(behind_at_end);
    state.counters["rss_growth_kib"] = static_cast<double>(rss_last) - static_cast<double>(rss_first);
  }
}
BENCHMARK(BM_BridgeEvents20PerSecond)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
