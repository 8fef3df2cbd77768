// The virtual trainer's control point reads whatever the program writes to
// it: every write must get one well-formed answer and leave the rider model
// inside the trainer's ranges.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/ble/assigned_numbers.hpp"
#include "platform/ble/virtual_devices.hpp"

using namespace quillmost::platform::ble;

namespace {

struct World {
  asio::io_context io;
  std::shared_ptr<VirtualTrainer> trainer = VirtualTrainer::create(std::make_shared<VirtualRider>(150));
  std::shared_ptr<FakePeripheral> p = trainer->peripheral();
  NotificationStream stream;
  Characteristic cp;

  World() {
    asio::co_spawn(io, setup(), asio::detached);
    io.run();
    io.restart();
  }

  asio::awaitable<void> setup() {
    co_await p->connect();
    co_await p->discover_services();
    cp = *find_characteristic(*p, uuids::fitness_machine_control_point);
    auto status = *find_characteristic(*p, uuids::fitness_machine_status);
    auto opened = co_await p->notifications();
    stream = std::move(*opened);
    co_await p->subscribe(cp);
    co_await p->subscribe(status);
  }
};

asio::awaitable<void> write(World& w, Bytes value, bool& failed) {
  auto r = co_await w.p->write(w.cp, value, WriteType::WithResponse);
  failed = !r.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World w;
  // Each input is a run of writes: a length byte, then that many bytes.
  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
    Bytes value(data + at + 1, data + at + 1 + n);
    at += 1 + n;

    bool failed = false;
    asio::co_spawn(w.io, write(w, value, failed), asio::detached);
    w.io.run();
    w.io.restart();

    int answers = 0;
    while (auto note = w.stream.try_next()) {
      if (note->uuid != uuids::fitness_machine_control_point) continue;
      ++answers;
      if (note->value.size() != 3 || note->value[0] != 0x80 || value.empty() || note->value[1] != value[0]) {
        std::abort();
      }
    }
    // An empty write is refused; every other write is answered exactly once.
    if (value.empty() ? (!failed || answers != 0) : (failed || answers != 1)) std::abort();

    w.trainer->step(std::chrono::milliseconds(250));
    const auto s = w.trainer->rider()->state();
    if (s.target_power_w && (*s.target_power_w < 0 || *s.target_power_w > 2000)) std::abort();
    if (!std::isfinite(s.power_w) || !std::isfinite(s.speed_ms) || s.speed_ms < 0) std::abort();
  }
  return 0;
}
