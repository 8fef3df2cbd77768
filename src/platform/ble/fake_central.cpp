/*
 * Simulates a Bluetooth LE stack in memory: a central holds adapters, adapters hold peripherals,
 * and a peripheral holds a table of services and characteristics. An asynchronous call passes
 * through a FaultBook, which may return a planned error or hold the call, before it looks at the
 * state. Connection changes, advertisements and notifications go out on streams. Each object
 * guards its state with its own mutex. An adapter reads a peripheral's advertisement while holding
 * its own mutex, so a peripheral must release its mutex before it calls the adapter, or the two
 * could deadlock.
 */
#include "platform/ble/fake_central.hpp"

#include <algorithm>
#include <utility>

namespace quillmost::platform::ble {

namespace detail {

// Plans are tried in the order they were added. Without `times` a plan stays until clear(), and
// with `only` it applies just to calls that pass that UUID.
void FaultBook::fail(FakeOp op, BluetoothError error, std::optional<int> times, std::optional<Uuid> only) {
  std::lock_guard lock(mutex_);
  plans_.push_back(Plan{op, only, times, std::move(error)});
}

// A plan without an error is what marks a hang; enter() tells the two kinds apart by that alone.
void FaultBook::hang(FakeOp op, std::optional<int> times, std::optional<Uuid> only) {
  std::lock_guard lock(mutex_);
  plans_.push_back(Plan{op, only, times, std::nullopt});
}

// Removes the plans only. Calls that already hang stay held until release_hangs(), and the call
// counts are kept.
void FaultBook::clear() {
  std::lock_guard lock(mutex_);
  plans_.clear();
}

// Frees the calls that hang now but leaves the plans in place, so a hang plan with uses left will
// hold the next matching call again.
void FaultBook::release_hangs() {
  std::vector<StreamSender<int>> gates;
  {
    std::lock_guard lock(mutex_);
    // The gates are taken out under the lock and closed after it is released, because a resumed
    // call takes the same mutex to lower hung_.
    gates.swap(gates_);
  }
  // Closing the gates lets every hung call go on normally.
  for (auto& g : gates) g.close();
}

int FaultBook::calls(FakeOp op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

int FaultBook::hung_now() const {
  std::lock_guard lock(mutex_);
  return hung_;
}

// Counts the call, then applies the first plan that matches. An error is returned at once; a hang
// waits on a gate and afterwards returns nullopt, so the caller carries on as if nothing was
// planned. For example, after fail(Read, e, 2) and then hang(Read), the first two reads return e
// and the third hangs.
asio::awaitable<std::optional<BluetoothError>> FaultBook::enter(FakeOp op, std::optional<Uuid> uuid) {
  std::optional<BluetoothError> error;
  // Error and gate are carried out of the locked block so that the mutex is not held across the
  // co_await.
  std::optional<Stream<int>> gate;
  {
    std::lock_guard lock(mutex_);
    ++calls_[op];
    for (auto it = plans_.begin(); it != plans_.end(); ++it) {
      if (it->op != op) continue;
      // A plan bound to a UUID skips calls that pass none, such as Connect, as well as calls for
      // another characteristic.
      if (it->only && (!uuid || *it->only != *uuid)) continue;
      if (it->error) {
        error = it->error;
      } else {
        auto [tx, rx] = make_stream<int>();
        // The sender is stored before the lock is released, so a release_hangs() that comes before
        // the wait begins still closes this gate.
        gates_.push_back(std::move(tx));
        gate.emplace(std::move(rx));
        ++hung_;
      }
      // Uses up one turn of a limited plan: with `times` at 2 the count goes to 1 and the plan
      // stays, then to 0 and it is erased. The erase invalidates the iterator, so the break must
      // follow directly.
      if (it->times && --*it->times <= 0) plans_.erase(it);
      break;
    }
  }
  if (error) co_return error;
  if (gate) {
    // Lowers hung_ from a destructor, so the count is right both when the gate is released and
    // when the waiting coroutine is cancelled or destroyed.
    struct Unhang {
      FaultBook* book;
      ~Unhang() {
        std::lock_guard lock(book->mutex_);
        --book->hung_;
      }
    } unhang{this};
    (void)co_await gate->next();  // until released or cancelled
  }
  co_return std::nullopt;
}

}  // namespace detail

// ---------------------------------------------------------------- peripheral

FakePeripheral::FakePeripheral(PeripheralId id, PeripheralProperties advertisement)
    : id_(id), advertisement_(std::move(advertisement)) {}

Async<std::optional<PeripheralProperties>> FakePeripheral::properties() {
  if (auto e = co_await faults_.enter(FakeOp::Properties)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  // Absent properties are a success that holds an empty optional, which callers must tell apart
  // from an error.
  if (properties_absent_) co_return std::optional<PeripheralProperties>{};
  co_return advertisement_;
}

// Connecting while already connected succeeds without calling the handler or sending an event, so
// each real change of state is announced once.
Async<void> FakePeripheral::connect() {
  if (auto e = co_await faults_.enter(FakeOp::Connect)) co_return std::unexpected(*e);
  std::function<void(bool)> handler;
  std::shared_ptr<FakeAdapter> adapter;
  {
    std::lock_guard lock(mutex_);
    if (!in_range_) co_return std::unexpected(BluetoothError::device_not_found());
    if (connected_) co_return std::expected<void, BluetoothError>{};
    connected_ = true;
    // The handler and adapter are copied out and used after the lock is released. The handler may
    // then call back into this peripheral, and broadcast() can take the adapter's mutex without
    // breaking the lock order.
    handler = connection_handler_;
    adapter = adapter_.lock();
  }
  if (handler) handler(true);
  if (adapter) adapter->broadcast({CentralEvent::about(CentralEventKind::DeviceConnected, id_)});
  co_return std::expected<void, BluetoothError>{};
}

// Also succeeds when there is no connection, since drop_connection() then returns without doing
// anything.
Async<void> FakePeripheral::disconnect() {
  if (auto e = co_await faults_.enter(FakeOp::Disconnect)) co_return std::unexpected(*e);
  drop_connection();
  co_return std::expected<void, BluetoothError>{};
}

Async<bool> FakePeripheral::is_connected() {
  if (auto e = co_await faults_.enter(FakeOp::IsConnected)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  co_return connected_;
}

Async<void> FakePeripheral::discover_services() {
  if (auto e = co_await faults_.enter(FakeOp::DiscoverServices)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  if (!connected_) co_return std::unexpected(BluetoothError::not_connected());
  // Rebuilds the list from the table, so a service added later shows up only after another
  // discovery. The list is not cleared when the connection drops.
  discovered_.clear();
  for (const auto& [service_uuid, chars] : table_) {
    Service s{service_uuid, true, {}};
    for (const auto& c : chars) s.characteristics.insert(Characteristic{c.uuid, service_uuid, c.properties, c.descriptors});
    discovered_.push_back(std::move(s));
  }
  co_return std::expected<void, BluetoothError>{};
}

std::vector<Service> FakePeripheral::services() const {
  std::lock_guard lock(mutex_);
  return discovered_;
}

// The caller must hold mutex_ and must not use the pointer after releasing it, because
// add_service() may reallocate the vector it points into.
FakeCharacteristic* FakePeripheral::find_locked(const Uuid& service, const Uuid& characteristic) {
  auto it = table_.find(service);
  if (it == table_.end()) return nullptr;
  for (auto& c : it->second) {
    if (c.uuid == characteristic) return &c;
  }
  return nullptr;
}

Async<Bytes> FakePeripheral::read(const Characteristic& characteristic) {
  if (auto e = co_await faults_.enter(FakeOp::Read, characteristic.uuid)) co_return std::unexpected(*e);
  ReadHandler handler;
  Bytes value;
  {
    std::lock_guard lock(mutex_);
    // Checked after enter() because a hang can outlast the connection: hang a read, call
    // drop_connection(), then release_hangs(), and the read ends with not_connected.
    if (!connected_) co_return std::unexpected(BluetoothError::not_connected());
    auto* c = find_locked(characteristic.service_uuid, characteristic.uuid);
    if (c == nullptr) co_return std::unexpected(BluetoothError::no_such_characteristic());
    if (!has(c->properties, CharPropFlags::Read)) {
      co_return std::unexpected(BluetoothError::not_supported("the characteristic cannot be read"));
    }
    // A read handler is found by characteristic UUID alone, so it serves that UUID in every
    // service. Its result replaces the stored value and does not update it.
    if (auto h = read_handlers_.find(characteristic.uuid); h != read_handlers_.end()) handler = h->second;
    value = c->value;
  }
  if (handler) co_return handler();
  co_return value;
}

Async<void> FakePeripheral::write(const Characteristic& characteristic, ByteView value, WriteType type) {
  // The caller's bytes may not outlive its first suspension: copy them now.
  Bytes bytes(value.begin(), value.end());
  if (auto e = co_await faults_.enter(FakeOp::Write, characteristic.uuid)) co_return std::unexpected(*e);
  WriteHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!connected_) co_return std::unexpected(BluetoothError::not_connected());
    auto* c = find_locked(characteristic.service_uuid, characteristic.uuid);
    if (c == nullptr) co_return std::unexpected(BluetoothError::no_such_characteristic());
    // The two write types need different property flags, so a characteristic that has only Write
    // rejects a write without response.
    const auto needed =
        type == WriteType::WithResponse ? CharPropFlags::Write : CharPropFlags::WriteWithoutResponse;
    if (!has(c->properties, needed)) {
      co_return std::unexpected(BluetoothError::not_supported(
          type == WriteType::WithResponse ? "the characteristic cannot be written with response"
                                          : "the characteristic cannot be written without response"));
    }
    // The write is logged before the handler runs, so one that the handler refuses still appears
    // in writes(). Writes turned away by the checks above do not. The oldest entries go first once
    // the log exceeds keep_writes_.
    writes_.push_back(FakeWrite{characteristic.uuid, bytes, type});
    while (writes_.size() > keep_writes_) writes_.pop_front();
    if (auto h = write_handlers_.find(characteristic.uuid); h != write_handlers_.end()) handler = h->second;
  }
  if (handler) {
    if (auto e = handler(bytes, type)) co_return std::unexpected(*e);
  }
  co_return std::expected<void, BluetoothError>{};
}

Async<void> FakePeripheral::subscribe(const Characteristic& characteristic) {
  if (auto e = co_await faults_.enter(FakeOp::Subscribe, characteristic.uuid)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  if (!connected_) co_return std::unexpected(BluetoothError::not_connected());
  auto* c = find_locked(characteristic.service_uuid, characteristic.uuid);
  if (c == nullptr) co_return std::unexpected(BluetoothError::no_such_characteristic());
  if (!has(c->properties, CharPropFlags::Notify) && !has(c->properties, CharPropFlags::Indicate)) {
    co_return std::unexpected(BluetoothError::not_supported("the characteristic neither notifies nor indicates"));
  }
  subscribed_.insert(characteristic.uuid);
  co_return std::expected<void, BluetoothError>{};
}

Async<void> FakePeripheral::unsubscribe(const Characteristic& characteristic) {
  if (auto e = co_await faults_.enter(FakeOp::Unsubscribe, characteristic.uuid)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  if (!connected_) co_return std::unexpected(BluetoothError::not_connected());
  // Erasing a UUID that is not subscribed changes nothing and still counts as success.
  subscribed_.erase(characteristic.uuid);
  co_return std::expected<void, BluetoothError>{};
}

// Each call opens a separate stream that carries the notifications of all subscribed
// characteristics. Subscribing and opening a stream are independent steps, and notify() needs both
// before anything is delivered.
Async<NotificationStream> FakePeripheral::notifications() {
  if (auto e = co_await faults_.enter(FakeOp::Notifications)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  if (!connected_) co_return std::unexpected(BluetoothError::not_connected());
  auto [tx, rx] = make_stream<Notification>();
  streams_.push_back(std::move(tx));
  co_return std::move(rx);
}

void FakePeripheral::add_service(const Uuid& service, std::vector<FakeCharacteristic> characteristics) {
  std::lock_guard lock(mutex_);
  // Adding a service UUID that is already in the table appends to its characteristics instead of
  // replacing them.
  auto& chars = table_[service];
  for (auto& c : characteristics) chars.push_back(std::move(c));
}

// Sets the value in every service that has this characteristic and sends no notification; notify()
// in turn leaves the stored value alone.
void FakePeripheral::set_value(const Uuid& characteristic, Bytes value) {
  std::lock_guard lock(mutex_);
  for (auto& [service, chars] : table_) {
    for (auto& c : chars) {
      if (c.uuid == characteristic) c.value = value;
    }
  }
}

void FakePeripheral::on_read(const Uuid& characteristic, ReadHandler handler) {
  std::lock_guard lock(mutex_);
  read_handlers_[characteristic] = std::move(handler);
}

void FakePeripheral::on_write(const Uuid& characteristic, WriteHandler handler) {
  std::lock_guard lock(mutex_);
  write_handlers_[characteristic] = std::move(handler);
}

void FakePeripheral::on_connection(std::function<void(bool)> handler) {
  std::lock_guard lock(mutex_);
  connection_handler_ = std::move(handler);
}

// Returns true if at least one stream took the value. Without a connection, a subscription or an
// open stream it returns false, and the value is not kept for later.
bool FakePeripheral::notify(const Uuid& characteristic, Bytes value) {
  std::lock_guard lock(mutex_);
  if (!connected_ || !subscribed_.contains(characteristic)) return false;
  bool sent = false;
  std::erase_if(streams_, [](const StreamSender<Notification>& s) { return !s.is_open(); });
  // send() stands to the left of || so that it runs for each stream. The other way round, the
  // first success would short-circuit and the remaining streams would miss the value.
  for (auto& s : streams_) sent = s.send(Notification{characteristic, value}) || sent;
  return sent;
}

// Ends the streams while the connection and the subscriptions stay, so a caller can open a new
// stream and receive again without subscribing anew.
void FakePeripheral::end_notification_streams() {
  std::vector<StreamSender<Notification>> streams;
  {
    std::lock_guard lock(mutex_);
    streams.swap(streams_);
  }
  for (auto& s : streams) s.close();
}

// Shared by disconnect() and by leaving range. State is changed under the lock first, then the
// streams close, the handler hears false and the adapter sends DeviceDisconnected, so whoever
// reacts already sees connected() as false.
void FakePeripheral::drop_connection() {
  std::vector<StreamSender<Notification>> streams;
  std::function<void(bool)> handler;
  std::shared_ptr<FakeAdapter> adapter;
  {
    std::lock_guard lock(mutex_);
    if (!connected_) return;
    connected_ = false;
    // Subscriptions end with the connection; after a reconnect the caller has to subscribe and
    // open a stream again.
    subscribed_.clear();
    streams.swap(streams_);
    handler = connection_handler_;
    adapter = adapter_.lock();
  }
  for (auto& s : streams) s.close();
  if (handler) handler(false);
  if (adapter) adapter->broadcast({CentralEvent::about(CentralEventKind::DeviceDisconnected, id_)});
}

void FakePeripheral::set_advertisement(PeripheralProperties advertisement) {
  std::shared_ptr<FakeAdapter> adapter;
  {
    std::lock_guard lock(mutex_);
    // Stored before the adapter is told, because discover_locked() reads the advertisement back
    // from the peripheral when matching it against the filter.
    advertisement_ = advertisement;
    adapter = adapter_.lock();
  }
  if (adapter) adapter->advertisement_changed(*this, advertisement);
}

void FakePeripheral::set_properties_absent(bool absent) {
  std::lock_guard lock(mutex_);
  properties_absent_ = absent;
}

std::vector<FakeWrite> FakePeripheral::writes() const {
  std::lock_guard lock(mutex_);
  return std::vector<FakeWrite>(writes_.begin(), writes_.end());
}

void FakePeripheral::keep_writes(std::size_t n) {
  std::lock_guard lock(mutex_);
  keep_writes_ = n;
  while (writes_.size() > keep_writes_) writes_.pop_front();
}

void FakePeripheral::clear_writes() {
  std::lock_guard lock(mutex_);
  writes_.clear();
}

std::set<Uuid> FakePeripheral::subscribed() const {
  std::lock_guard lock(mutex_);
  return subscribed_;
}

bool FakePeripheral::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

int FakePeripheral::open_streams() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return s.is_open(); }));
}

PeripheralProperties FakePeripheral::advertisement() const {
  std::lock_guard lock(mutex_);
  return advertisement_;
}

void FakePeripheral::set_adapter(std::weak_ptr<FakeAdapter> adapter) {
  std::lock_guard lock(mutex_);
  adapter_ = std::move(adapter);
}

void FakePeripheral::set_in_range(bool in_range) {
  {
    std::lock_guard lock(mutex_);
    in_range_ = in_range;
  }
  // Called outside the locked block because drop_connection() takes mutex_ itself. Coming back
  // into range does not reconnect.
  if (!in_range) drop_connection();
}

// ---------------------------------------------------------------- adapter

bool FakeAdapter::matches(const ScanFilter& filter, const PeripheralProperties& ad) {
  if (filter.services.empty()) return true;
  return std::any_of(ad.services.begin(), ad.services.end(), [&](const Uuid& u) {
    return std::find(filter.services.begin(), filter.services.end(), u) != filter.services.end();
  });
}

// Needs the adapter's mutex_ held. Moves in-range peripherals that match the running scan into
// seen_ and adds one DeviceDiscovered for each to `out`, which the caller must broadcast after
// unlocking.
void FakeAdapter::discover_locked(std::vector<CentralEvent>& out) {
  if (!scan_) return;
  for (const auto& p : in_range_) {
    if (std::find(seen_.begin(), seen_.end(), p) != seen_.end()) continue;
    if (!matches(*scan_, p->advertisement())) continue;
    seen_.push_back(p);
    out.push_back(CentralEvent::about(CentralEventKind::DeviceDiscovered, p->id()));
  }
}

// Takes mutex_ itself, so callers must have released it. Streams closed by their readers are
// dropped here, and the others get the events in the order given.
void FakeAdapter::broadcast(const std::vector<CentralEvent>& events) {
  if (events.empty()) return;
  std::lock_guard lock(mutex_);
  std::erase_if(event_streams_, [](const StreamSender<CentralEvent>& s) { return !s.is_open(); });
  for (const auto& e : events) {
    for (auto& s : event_streams_) s.send(e);
  }
}

Async<void> FakeAdapter::start_scan(ScanFilter filter) {
  if (auto e = co_await faults_.enter(FakeOp::StartScan)) co_return std::unexpected(*e);
  std::vector<CentralEvent> events;
  {
    std::lock_guard lock(mutex_);
    // A new scan replaces the running filter but does not empty seen_, so peripherals found
    // earlier are not discovered a second time. last_filter_ keeps its copy after stop_scan().
    scan_ = filter;
    last_filter_ = std::move(filter);
    discover_locked(events);
  }
  broadcast(events);
  co_return std::expected<void, BluetoothError>{};
}

Async<void> FakeAdapter::stop_scan() {
  if (auto e = co_await faults_.enter(FakeOp::StopScan)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  scan_.reset();
  co_return std::expected<void, BluetoothError>{};
}

// Lists only peripherals that have been seen, not everything in range, and they remain listed
// after the scan stops.
Async<std::vector<std::shared_ptr<Peripheral>>> FakeAdapter::peripherals() {
  if (auto e = co_await faults_.enter(FakeOp::Peripherals)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  co_return std::vector<std::shared_ptr<Peripheral>>(seen_.begin(), seen_.end());
}

Async<std::shared_ptr<Peripheral>> FakeAdapter::peripheral(PeripheralId id) {
  if (auto e = co_await faults_.enter(FakeOp::PeripheralById)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  for (const auto& p : seen_) {
    if (p->id() == id) co_return std::shared_ptr<Peripheral>(p);
  }
  co_return std::unexpected(BluetoothError::device_not_found());
}

// The stream carries events sent from now on. Peripherals discovered earlier are not replayed, so
// open it before start_scan() to catch the first discoveries.
Async<EventStream> FakeAdapter::events() {
  if (auto e = co_await faults_.enter(FakeOp::Events)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  auto [tx, rx] = make_stream<CentralEvent>();
  event_streams_.push_back(std::move(tx));
  co_return std::move(rx);
}

std::shared_ptr<FakePeripheral> FakeAdapter::add_peripheral(PeripheralId id, PeripheralProperties advertisement,
                                                            bool seen_now) {
  auto p = std::make_shared<FakePeripheral>(id, std::move(advertisement));
  add_peripheral(p, seen_now);
  return p;
}

void FakeAdapter::add_peripheral(const std::shared_ptr<FakePeripheral>& peripheral, bool seen_now) {
  // Done before the adapter's mutex is taken, so that the peripheral can already reach its adapter
  // and accept connections when the discovery event goes out.
  peripheral->set_adapter(weak_from_this());
  peripheral->set_in_range(true);
  std::vector<CentralEvent> events;
  {
    std::lock_guard lock(mutex_);
    if (std::find(in_range_.begin(), in_range_.end(), peripheral) == in_range_.end()) in_range_.push_back(peripheral);
    const bool seen = std::find(seen_.begin(), seen_.end(), peripheral) != seen_.end();
    // With seen_now a new peripheral is announced even when no scan is running or the filter would
    // not match. Otherwise it has to be found by the running scan, if there is one.
    if (!seen && seen_now) {
      seen_.push_back(peripheral);
      events.push_back(CentralEvent::about(CentralEventKind::DeviceDiscovered, peripheral->id()));
    } else {
      discover_locked(events);
    }
  }
  broadcast(events);
}

void FakeAdapter::remove_peripheral(PeripheralId id) {
  std::vector<std::shared_ptr<FakePeripheral>> gone;
  {
    std::lock_guard lock(mutex_);
    for (const auto& p : in_range_) {
      if (p->id() == id) gone.push_back(p);
    }
    std::erase_if(in_range_, [&](const auto& p) { return p->id() == id; });
    std::erase_if(seen_, [&](const auto& p) { return p->id() == id; });
  }
  // Runs after the lock is released, because a connected peripheral answers with a
  // DeviceDisconnected broadcast that takes this same mutex. Anyone still holding the peripheral
  // gets device_not_found from connect().
  for (const auto& p : gone) p->set_in_range(false);
}

void FakeAdapter::advertisement_changed(const FakePeripheral& p, const PeripheralProperties& ad) {
  std::vector<CentralEvent> events;
  {
    std::lock_guard lock(mutex_);
    const bool seen =
        std::any_of(seen_.begin(), seen_.end(), [&](const auto& s) { return s.get() == &p; });
    // A peripheral already seen is reported as updated whether or not a scan is running; an unseen
    // one needs a running scan whose filter matches.
    if (seen) {
      // One event per advertisement, so that each leads to one recognition.
      events.push_back(CentralEvent::about(CentralEventKind::DeviceUpdated, p.id()));
    } else if (scan_ && matches(*scan_, ad)) {
      discover_locked(events);
    }
  }
  broadcast(events);
}

// Plays one round of advertising during a scan: unseen matches are discovered, and those seen
// before and still in range are updated. Without a scan nothing is sent.
void FakeAdapter::advertise() {
  std::vector<CentralEvent> events;
  {
    std::lock_guard lock(mutex_);
    if (!scan_) return;
    discover_locked(events);  // the newly seen
    for (const auto& p : seen_) {
      const bool in_range = std::find(in_range_.begin(), in_range_.end(), p) != in_range_.end();
      // discover_locked() has just put the new peripherals into seen_ as well, so this check keeps
      // them from getting an update on top of their discovery.
      const bool announced = std::any_of(events.begin(), events.end(), [&](const CentralEvent& e) { return e.id == p->id(); });
      if (in_range && !announced && matches(*scan_, p->advertisement())) {
        events.push_back(CentralEvent::about(CentralEventKind::DeviceUpdated, p->id()));
      }
    }
  }
  broadcast(events);
}

void FakeAdapter::emit(const CentralEvent& event) { broadcast({event}); }

// Readers see their streams end, while the scan and the seen peripherals stay as they are.
void FakeAdapter::end_event_streams() {
  std::vector<StreamSender<CentralEvent>> streams;
  {
    std::lock_guard lock(mutex_);
    streams.swap(event_streams_);
  }
  for (auto& s : streams) s.close();
}

bool FakeAdapter::scanning() const {
  std::lock_guard lock(mutex_);
  return scan_.has_value();
}

std::optional<ScanFilter> FakeAdapter::last_scan_filter() const {
  std::lock_guard lock(mutex_);
  return last_filter_;
}

int FakeAdapter::open_event_streams() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(event_streams_.begin(), event_streams_.end(), [](const auto& s) { return s.is_open(); }));
}

// ---------------------------------------------------------------- central

Async<std::vector<std::shared_ptr<Adapter>>> FakeCentral::adapters() {
  if (auto e = co_await faults_.enter(FakeOp::Adapters)) co_return std::unexpected(*e);
  std::lock_guard lock(mutex_);
  co_return std::vector<std::shared_ptr<Adapter>>(adapters_.begin(), adapters_.end());
}

std::shared_ptr<FakeAdapter> FakeCentral::add_adapter() {
  // Shared ownership is required, because add_peripheral() hands out weak_from_this() and
  // peripherals reach the adapter through it.
  auto a = std::make_shared<FakeAdapter>();
  std::lock_guard lock(mutex_);
  adapters_.push_back(a);
  return a;
}

void FakeCentral::remove_adapters() {
  std::vector<std::shared_ptr<FakeAdapter>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(adapters_);
  }
  // An adapter that someone else still holds lives on after removal, but its event streams end
  // here.
  for (auto& a : gone) a->end_event_streams();
}

}  // namespace quillmost::platform::ble
