#pragma once
// The device search: lists the devices of one kind (trainer, heart-rate
// monitor, shifter) advertising nearby, so that the rider can pick one. A
// search scans with the adapter, recognises devices of its kind from their
// advertisements, remembers each one with the time it was last heard, and
// answers those heard within the last 10 s in the order first recognised.
//
//   auto search = new_device_search(DeviceKind::HeartRate);
//   if (auto started = co_await start_search(search, central, clock); !started) show(started.error());
//   ... every 250 ms:
//   for (const SearchEntry& e : search_entries(search, clock.now())) ...
//   // dropping the search ends its scan task (the scan itself is left to the adapter)

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/task.hpp"
#include "hardware/device_search_entry.hpp"
#include "platform/ble/central.hpp"
#include "hardware/errors.hpp"

namespace quillmost::hardware {

enum class DeviceKind : std::uint8_t { Trainer, HeartRate, Shifter };

// How long a device stays listed after it was last heard.
inline constexpr std::chrono::seconds search_memory{10};

// A kind's recognition: an entry for an advertisement of its kind.
using Recognition =
    std::function<std::optional<SearchEntry>(const std::string& id, const platform::ble::PeripheralProperties&)>;

// What a search has heard: ids in the order first recognised, and each id's
// latest entry with the instant it was recognised.
struct SearchState {
  std::vector<std::string> order;
  std::map<std::string, std::pair<SearchEntry, async::Instant>> entries;
};

class DeviceSearch {
 public:
  explicit DeviceSearch(DeviceKind kind);
  DeviceSearch(DeviceSearch&&) noexcept = default;
  DeviceSearch& operator=(DeviceSearch&&) noexcept = default;

  DeviceKind kind() const { return kind_; }
  // The services the scan asks for (empty: every advertising device).
  const std::vector<bytes::Uuid>& filter() const { return filter_; }

 private:
  friend asio::awaitable<std::expected<void, DeviceError>> start_search(DeviceSearch&, platform::ble::Central&,
                                                                        async::Clock&);
  friend std::vector<SearchEntry> search_entries(const DeviceSearch&, async::Instant);

  struct Shared {
    std::mutex mutex;
    SearchState state;
  };

  DeviceKind kind_;
  std::vector<bytes::Uuid> filter_;
  std::shared_ptr<const Recognition> recognition_;
  std::shared_ptr<Shared> shared_;
  async::Task<void> scan_task_;  // none before start_search
};

// A search of this kind with an empty state; nothing is scanned yet.
DeviceSearch new_device_search(DeviceKind kind);

// Finds the adapter, starts the scan with the kind's filter and the task that
// listens to the adapter's events (subscribed before the scan starts, so the
// devices it finds at once are heard). The error is the Bluetooth text (e.g.
// "no Bluetooth adapter found"). The clock must outlive the search.
asio::awaitable<std::expected<void, DeviceError>> start_search(DeviceSearch& search, platform::ble::Central& central,
                                                               async::Clock& clock);

// The devices recognised less than 10 s before `now`, in first-recognised
// order.
std::vector<SearchEntry> search_entries(const DeviceSearch& search, async::Instant now);

// The recognition of each kind.
Recognition recognition_of(DeviceKind kind);

}  // namespace quillmost::hardware
