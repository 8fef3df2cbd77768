/*
 * Serves the Bluetooth central, adapter and peripheral interfaces from BlueZ over D-Bus. A shared
 * context mirrors BlueZ's objects: signal handlers and call replies on the loop thread update its
 * entries under one mutex, while handles read those entries or send calls through the loop and
 * await the answers. Listing the adapters has to come first, because it adds the signal matches,
 * learns who owns BlueZ's bus name and loads the object list, in that order. Events and
 * notifications go from the handlers into streams, which close when the adapter or the link goes.
 */
#include "platform/ble/bluez_central.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "common/async/clock.hpp"
#include "common/async/time.hpp"
#include "common/async/waker.hpp"
#include "common/log.hpp"
#include "platform/logging.hpp"
#include "platform/ble/bluez_dbus.hpp"
#include "platform/ble/bluez_values.hpp"

namespace quillmost::platform::ble {

namespace {

using dbus::CallError;
using dbus::DbusLoop;
using dbus::Target;

using VariantDict = std::map<std::string, sdbus::Variant>;
using InterfaceDicts = std::map<std::string, VariantDict>;
// An object's interfaces and their properties, converted on the loop thread.
using InterfaceProps = std::map<std::string, bluez::Properties>;

// The signal and reply handlers call this before they take the mutex, so decoding variants does
// not hold up the handles.
InterfaceProps convert(const InterfaceDicts& dicts) {
  InterfaceProps out;
  for (const auto& [iface, dict] : dicts) out.emplace(iface, bluez::read_properties(dict));
  return out;
}

// Text that is no UUID becomes nullopt, and the callers then skip that one entry and keep the rest
// of the message.
std::optional<Uuid> uuid_of(const std::string& text) {
  auto u = Uuid::parse(text);
  if (!u) return std::nullopt;
  return *u;
}

// Stands in when BlueZ's properties do not name the parent: "/org/bluez/hci0/dev_X" gives
// "/org/bluez/hci0". A path with a single level, or with no slash at all, gives "/".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// One adapter as the mirror and the handles share it. The context drops its pointer when BlueZ
// removes the adapter, but handles may keep theirs, so the fields must still read sensibly
// afterwards. All access is under the context's mutex.
struct AdapterEntry {
  std::string path;
  // Goes false on removal and stays so: an adapter that comes back under the same path gets a new
  // entry, and old handles keep reporting that theirs is gone.
  bool present = true;
  bool powered = false;
  bool scanning = false;  // a discovery this backend started is running
  std::vector<StreamSender<CentralEvent>> events;

  // Receivers that were dropped are cleared out here, at the next event, so nobody has to
  // unregister. Call it under the mutex.
  void send(const CentralEvent& e) {
    std::erase_if(events, [](const auto& s) { return !s.is_open(); });
    for (auto& s : events) s.send(e);
  }
};

// One device, shared by the mirror and by every handle made for it, so a connection, a
// subscription or a stream belongs to the device and not to one handle. Like an adapter's entry it
// can outlive its removal, with present false.
struct DeviceEntry {
  std::string path;
  std::string adapter_path;
  PeripheralId id;
  // Gathered over many signals: a property missing from a signal keeps the value last seen.
  PeripheralProperties ad;
  bool present = true;
  bool connected = false;
  // True only while connected is true: device_changed_locked checks that when setting it, and
  // link_down clears both.
  bool resolved = false;
  // Connections this backend saw end; a handle's claim on a connection is
  // good only within the epoch it was made in.
  std::uint64_t epoch = 0;
  int links = 0;  // handles that connected it in this epoch and still live
  // Each stream receives the values of all subscribed characteristics of the device; the
  // notification carries the characteristic's UUID to tell them apart.
  std::vector<StreamSender<Notification>> streams;
  std::set<std::string> subscribed;  // characteristic paths
  std::vector<Service> discovered;
  std::vector<std::shared_ptr<async::Waker>> waiters;

  // A waker serves once. The coroutine it wakes reads the state again under the mutex and
  // registers anew if it still has to wait, so waking without a useful change does no harm.
  void wake_all() {
    auto w = std::move(waiters);
    waiters.clear();
    for (auto& waker : w) waker->wake();
  }
  // The connection ended: streams end, subscriptions go.
  void link_down() {
    connected = false;
    resolved = false;
    // Voids every claim made so far. A handle that claimed epoch 3 now finds 4, so its destructor
    // leaves the count alone; that is why links can be set to 0 while such handles still live.
    ++epoch;
    links = 0;
    for (auto& s : streams) s.close();
    streams.clear();
    subscribed.clear();
    // A service discovery that is waiting must learn of the lost link now and not sit until its
    // timeout.
    wake_all();
  }
};

// The GATT tables are flat maps keyed by object path, and each entry names its parent by path. The
// lookups join them, so an object whose parent is not known yet is kept and simply not found until
// the parent arrives.
struct ServiceState {
  std::string device_path;
  Uuid uuid;
  bool primary = true;
};
struct CharState {
  std::string service_path;
  Uuid uuid;
  CharPropFlags flags = CharPropFlags::None;
};
struct DescState {
  std::string char_path;
  Uuid uuid;
};

// What the backend knows of BlueZ's objects, shared by every handle. The
// loop thread writes it (signals, replies); handles read it. One mutex.
class Context : public std::enable_shared_from_this<Context> {
 public:
  // options_ is declared before loop_ and so is ready when the loop starts; the parameter has been
  // moved from by then and must not be read.
  explicit Context(BluezOptions options)
      : options_(std::move(options)), loop_(DbusLoop::start(options_.bus_address)) {}
  // Stops the loop before the members go, because its callbacks reach into them. For a context
  // from open_context the lease has already called stop(), and this is a second call.
  ~Context() { loop_->stop(); }

  const BluezOptions& options() const { return options_; }
  DbusLoop& loop() { return *loop_; }
  std::chrono::microseconds timeout() const { return options_.call_timeout; }
  // Not recursive. Methods ending in _locked expect the caller to hold it, while set_owner,
  // from_bluez, apply_snapshot and the two *_answered methods take it themselves and would
  // deadlock if called with it held.
  std::mutex& mutex() { return mutex_; }

  // --- used by the handles (under mutex())
  std::vector<std::shared_ptr<AdapterEntry>> adapters_locked() const {
    // Adapters come in the order BlueZ announced them, not in path order. at() would throw if the
    // order list named an unknown path, so added_locked and removed_locked change both containers
    // together.
    std::vector<std::shared_ptr<AdapterEntry>> out;
    for (const auto& path : adapter_order_) out.push_back(adapters_.at(path));
    return out;
  }
  std::shared_ptr<AdapterEntry> adapter_locked(const std::string& path) const {
    auto it = adapters_.find(path);
    return it == adapters_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<DeviceEntry>> devices_of_locked(const std::string& adapter_path) const {
    std::vector<std::shared_ptr<DeviceEntry>> out;
    for (const auto& d : device_order_) {
      if (d->present && d->adapter_path == adapter_path) out.push_back(d);
    }
    return out;
  }
  // The D-Bus path of a discovered characteristic of the device.
  std::optional<std::string> characteristic_path_locked(const DeviceEntry& dev, const Characteristic& c) const {
    // A characteristic's UUID may occur in several services and on several devices, so the
    // service's UUID and the device's path must match too. If two still match, the one with the
    // lowest path wins, as the map is sorted by path.
    for (const auto& [path, ch] : chars_) {
      if (ch.uuid != c.uuid) continue;
      auto s = services_.find(ch.service_path);
      if (s == services_.end() || s->second.device_path != dev.path || s->second.uuid != c.service_uuid) continue;
      return path;
    }
    return std::nullopt;
  }
  // Builds the service tree by joining the flat tables: services of this device, the
  // characteristics under each, the descriptors under those. Every level scans its whole table,
  // which is acceptable for the one call per discovery.
  std::vector<Service> services_of_locked(const DeviceEntry& dev) const {
    std::vector<std::pair<std::string, Service>> found;
    for (const auto& [spath, s] : services_) {
      if (s.device_path != dev.path) continue;
      Service service{s.uuid, s.primary, {}};
      for (const auto& [cpath, c] : chars_) {
        if (c.service_path != spath) continue;
        Characteristic ch{c.uuid, s.uuid, c.flags, {}};
        for (const auto& [dpath, d] : descs_) {
          if (d.char_path == cpath) ch.descriptors.insert(d.uuid);
        }
        service.characteristics.insert(std::move(ch));
      }
      found.emplace_back(spath, std::move(service));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      // The path breaks ties, so two services with the same UUID come out in the same order each
      // time.
      return std::tie(a.second.uuid, a.first) < std::tie(b.second.uuid, b.first);
    });
    std::vector<Service> out;
    for (auto& [path, s] : found) out.push_back(std::move(s));
    return out;
  }

  // --- loop thread
  // Subscribes to BlueZ's signals, once. Jobs run in order, so a call posted
  // after this sees every signal sent after its answer.
  void watch_signals();
  // Replaces the mirror by a GetManagedObjects answer.
  void apply_snapshot(const std::map<std::string, InterfaceProps>& objects);
  void set_owner(std::string owner) {
    std::lock_guard lock(mutex_);
    owner_ = std::move(owner);
  }
  // Asks for a disconnection without waiting for it (a dropped handle).
  void send_disconnect(const std::string& device_path);
  // BlueZ answered Connect: the link is up. Loop thread, in order with the
  // signals, so that a link that drops right after the answer reads as
  // down. Answers the epoch of the link it saw come up.
  std::uint64_t connect_answered(DeviceEntry& d);
  // BlueZ answered Disconnect: the link is down. Loop thread.
  void disconnect_answered(DeviceEntry& d);

 private:
  // Takes the mutex itself, so handlers call it before their own lock. While the owner is unknown
  // every BlueZ signal is dropped, which is why adapters() asks for the owner before it asks for
  // the object list.
  bool from_bluez(const sdbus::Message& m) {
    std::lock_guard lock(mutex_);
    return !owner_.empty() && m.getSender() == owner_;
  }
  void added_locked(const std::string& path, const InterfaceProps& ifaces);
  void removed_locked(const std::string& path, const std::vector<std::string>& ifaces);
  void changed_locked(const std::string& path, const std::string& iface, const bluez::Properties& p);
  void device_changed_locked(DeviceEntry& d, const bluez::Properties& p, bool announce);
  void everything_gone_locked();
  void refresh();
  // Adds the matches of BlueZ's signals on the loop's connection.
  void subscribe(sdbus::IConnection& connection);
  sdbus::message_handler handler(void (Context::*handle)(sdbus::Message&));
  // The signals, one handler each (loop thread).
  void on_interfaces_added(sdbus::Message& m);
  void on_interfaces_removed(sdbus::Message& m);
  void on_properties_changed(sdbus::Message& m);
  void on_name_owner_changed(sdbus::Message& m);

  BluezOptions options_;
  std::shared_ptr<DbusLoop> loop_;
  mutable std::mutex mutex_;
  std::string owner_;  // BlueZ's unique name on the bus; its signals only
  // Set once the signal matches are being added, so that repeated calls of adapters() do not add
  // them twice and deliver each signal twice.
  bool watching_ = false;
  // Each order list goes with the map declared after it: an entry is in both or in neither.
  std::vector<std::string> adapter_order_;
  std::map<std::string, std::shared_ptr<AdapterEntry>> adapters_;
  std::vector<std::shared_ptr<DeviceEntry>> device_order_;
  std::map<std::string, std::shared_ptr<DeviceEntry>> devices_;
  std::map<std::string, ServiceState> services_;
  std::map<std::string, CharState> chars_;
  std::map<std::string, DescState> descs_;
};

void Context::watch_signals() {
  std::weak_ptr<Context> weak = weak_from_this();
  loop_->post([weak](sdbus::IConnection* connection) {
    auto self = weak.lock();
    // Without a connection the flag below stays unset, so a later call can still subscribe.
    if (!self || connection == nullptr) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->watching_) return;
      self->watching_ = true;
    }
    self->subscribe(*connection);
  });
}

// A signal handler that runs `handle` on the context while it lives.
sdbus::message_handler Context::handler(void (Context::*handle)(sdbus::Message&)) {
  // The context owns the loop and the loop keeps this handler, so a strong pointer here would form
  // a cycle and the context would never be released.
  return [weak = weak_from_this(), handle](sdbus::Message& m) {
    auto self = weak.lock();
    if (!self) return;
    try {
      ((*self).*handle)(m);
    } catch (const sdbus::Error& e) {
      // A signal that does not read as BlueZ sends it is dropped.
      logger(LogTarget::Ble).debug("unreadable BlueZ signal", {{"error", e.getMessage()}});
    }
  };
}

void Context::subscribe(sdbus::IConnection& connection) {
  auto& loop = this->loop();
  // The bus itself went away (or the loop stops): nothing BlueZ serves is
  // reachable any more, so every stream ends as if BlueZ had gone.
  loop.on_stop([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      // Clearing the owner first makes from_bluez refuse any signal that is still handled after
      // this point.
      self->owner_.clear();
      self->everything_gone_locked();
    }
  });
  // addMatch returns a slot that removes the match when it is destroyed; the loop keeps it so that
  // the match lasts as long as the loop does.
  loop.keep(connection.addMatch(
      "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
      handler(&Context::on_interfaces_added)));
  loop.keep(connection.addMatch(
      "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
      handler(&Context::on_interfaces_removed)));
  loop.keep(connection.addMatch(
      "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
      "path_namespace='/org/bluez'",
      handler(&Context::on_properties_changed)));
  loop.keep(connection.addMatch(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
      "arg0='org.bluez'",
      handler(&Context::on_name_owner_changed)));
}

void Context::on_interfaces_added(sdbus::Message& m) {
  if (!from_bluez(m)) return;
  sdbus::ObjectPath path;
  InterfaceDicts dicts;
  // The fields must be read in the order of the signal's signature: the object path, then the
  // dictionary of interfaces.
  m >> path >> dicts;
  auto props = convert(dicts);
  std::lock_guard lock(mutex_);
  added_locked(path, props);
}

void Context::on_interfaces_removed(sdbus::Message& m) {
  if (!from_bluez(m)) return;
  sdbus::ObjectPath path;
  std::vector<std::string> ifaces;
  m >> path >> ifaces;
  std::lock_guard lock(mutex_);
  removed_locked(path, ifaces);
}

void Context::on_properties_changed(sdbus::Message& m) {
  if (!from_bluez(m)) return;
  std::string iface;
  VariantDict changed;
  // The signal has a third argument, the names of invalidated properties, which is left unread: a
  // property without a new value keeps the old one in the mirror.
  m >> iface >> changed;
  auto props = bluez::read_properties(changed);
  std::lock_guard lock(mutex_);
  changed_locked(m.getPath(), iface, props);
}

void Context::on_name_owner_changed(sdbus::Message& m) {
  // This signal comes from the bus itself, so from_bluez would reject it and the sender is
  // compared with the bus's own name.
  if (m.getSender() != "org.freedesktop.DBus") return;
  std::string name, old_owner, new_owner;
  m >> name >> old_owner >> new_owner;
  if (name != bluez::bluez_service) return;
  {
    std::lock_guard lock(mutex_);
    owner_ = new_owner;
    // Any change of owner empties the mirror, a direct handover included, because objects of the
    // old process mean nothing to the new one. Event streams close and old handles stay dead, so
    // users must call adapters() again to get live ones.
    everything_gone_locked();
  }
  // BlueZ came back: learn its objects again.
  if (!new_owner.empty()) refresh();
}

// Sends the same request as adapters() but awaits nothing: the answer is applied in the reply
// handler on the loop thread. After an error the mirror stays as it is, filled only by later
// signals or the next adapters() call.
void Context::refresh() {
  std::weak_ptr<Context> weak = weak_from_this();
  loop_->post([weak](sdbus::IConnection* connection) {
    auto self = weak.lock();
    if (!self || connection == nullptr) return;
    auto& proxy = self->loop().proxy(*connection, bluez::bluez_service, "/");
    auto call = proxy.createMethodCall(bluez::object_manager_interface, "GetManagedObjects");
    proxy.callMethod(
        call,
        [weak](sdbus::MethodReply& reply, const sdbus::Error* error) {
          auto self = weak.lock();
          if (!self || error != nullptr) return;
          try {
            std::map<sdbus::ObjectPath, InterfaceDicts> objects;
            reply >> objects;
            std::map<std::string, InterfaceProps> converted;
            for (const auto& [path, dicts] : objects) converted.emplace(path, convert(dicts));
            self->apply_snapshot(converted);
          } catch (const sdbus::Error& e) {
            logger(LogTarget::Ble).debug("unreadable BlueZ object list", {{"error", e.getMessage()}});
          }
        },
        static_cast<std::uint64_t>(self->timeout().count()));
  });
}

// Brings the mirror in line with the list without replacing entries that are still valid, so
// existing handles, claims and streams survive a repeated adapters() call. Removal comes first,
// then every listed object passes through added_locked, which updates known ones in place.
void Context::apply_snapshot(const std::map<std::string, InterfaceProps>& objects) {
  std::lock_guard lock(mutex_);
  // What BlueZ no longer has goes as if removed.
  auto gone = [&](const std::string& path, const char* iface) {
    auto it = objects.find(path);
    return it == objects.end() || !it->second.contains(iface);
  };
  // Loops over a copy because the body erases from the map. For devices and adapters further down
  // this matters even more, since removed_locked can erase many entries at once.
  for (const auto& [path, s] : std::map(services_)) {
    if (gone(path, bluez::gatt_service_interface)) services_.erase(path);
  }
  for (const auto& [path, c] : std::map(chars_)) {
    if (gone(path, bluez::gatt_characteristic_interface)) chars_.erase(path);
  }
  for (const auto& [path, d] : std::map(descs_)) {
    if (gone(path, bluez::gatt_descriptor_interface)) descs_.erase(path);
  }
  for (const auto& [path, d] : std::map(devices_)) {
    if (gone(path, bluez::device_interface)) removed_locked(path, {bluez::device_interface});
  }
  for (const auto& [path, a] : std::map(adapters_)) {
    if (gone(path, bluez::adapter_interface)) removed_locked(path, {bluez::adapter_interface});
  }
  // Adapters first, then devices, then their GATT objects: a device's
  // adapter must be known when the device arrives.
  for (const char* kind : {bluez::adapter_interface, bluez::device_interface, bluez::gatt_service_interface, bluez::gatt_characteristic_interface,
                           bluez::gatt_descriptor_interface}) {
    for (const auto& [path, ifaces] : objects) {
      auto it = ifaces.find(kind);
      if (it == ifaces.end()) continue;
      // Passes one interface at a time, so that the order of kinds set by the outer loop holds
      // across all objects.
      InterfaceProps one{{kind, it->second}};
      added_locked(path, one);
    }
  }
}

// Handles both a signal's new objects and a snapshot's listed ones, so a path that is known
// already is normal here and must be updated, not replaced.
void Context::added_locked(const std::string& path, const InterfaceProps& ifaces) {
  for (const auto& [iface, p] : ifaces) {
    if (iface == bluez::adapter_interface) {
      auto& a = adapters_[path];
      if (!a) {
        a = std::make_shared<AdapterEntry>();
        a->path = path;
        adapter_order_.push_back(path);
      }
      if (p.powered) a->powered = *p.powered;
    } else if (iface == bluez::device_interface) {
      if (auto it = devices_.find(path); it != devices_.end()) {
        // Updates a known device without advertisement or connection events. A Connected value of
        // false still ends its streams through link_down.
        device_changed_locked(*it->second, p, false);
        continue;
      }
      // The address is the device's identity towards the handles; without a readable one there is
      // nothing to look it up by, and it stays out of the mirror.
      if (!p.address) continue;
      auto id = PeripheralId::parse(*p.address);
      if (!id) {
        logger(LogTarget::Ble).debug("BlueZ device with an unreadable address", {{"error", id.error().text()}});
        continue;
      }
      auto d = std::make_shared<DeviceEntry>();
      d->path = path;
      d->adapter_path = p.adapter ? *p.adapter : parent_of(path);
      d->id = *id;
      // The entry is filled and stored before the event goes out, so a listener that reacts by
      // asking for the device finds it with its properties.
      device_changed_locked(*d, p, false);
      devices_[path] = d;
      device_order_.push_back(d);
      if (auto a = adapter_locked(d->adapter_path)) a->send(CentralEvent::about(CentralEventKind::DeviceDiscovered, d->id));
    } else if (iface == bluez::gatt_service_interface) {
      auto u = p.uuid ? uuid_of(*p.uuid) : std::nullopt;
      if (!u) continue;
      // GATT entries hold no handle state, so a repeated announcement just overwrites them. A
      // service that does not say whether it is primary counts as primary.
      services_[path] = ServiceState{p.device ? *p.device : parent_of(path), *u, p.primary.value_or(true)};
    } else if (iface == bluez::gatt_characteristic_interface) {
      auto u = p.uuid ? uuid_of(*p.uuid) : std::nullopt;
      if (!u) continue;
      chars_[path] = CharState{p.service ? *p.service : parent_of(path), *u,
                               p.flags ? bluez::flags_from(*p.flags) : CharPropFlags::None};
    } else if (iface == bluez::gatt_descriptor_interface) {
      auto u = p.uuid ? uuid_of(*p.uuid) : std::nullopt;
      if (!u) continue;
      descs_[path] = DescState{p.characteristic ? *p.characteristic : parent_of(path), *u};
    }
  }
}

// Drops the named interfaces and all that depends on them: an adapter takes its devices along, a
// device its GATT objects. An unknown path is skipped, so a removal that is reported twice does
// nothing the second time.
void Context::removed_locked(const std::string& path, const std::vector<std::string>& ifaces) {
  for (const auto& iface : ifaces) {
    if (iface == bluez::adapter_interface) {
      auto it = adapters_.find(path);
      if (it == adapters_.end()) continue;
      auto a = it->second;
      // The adapter leaves the map before its devices do, so removing them finds no adapter to
      // notify: listeners get the end of the event stream and not a series of disconnections.
      adapters_.erase(it);
      std::erase(adapter_order_, path);
      // The copy is needed because the recursive call erases from devices_.
      for (const auto& [dpath, d] : std::map(devices_)) {
        if (d->adapter_path == path) removed_locked(dpath, {bluez::device_interface});
      }
      a->present = false;
      a->scanning = false;
      for (auto& s : a->events) s.close();
      a->events.clear();
    } else if (iface == bluez::device_interface) {
      auto it = devices_.find(path);
      if (it == devices_.end()) continue;
      auto d = it->second;
      devices_.erase(it);
      std::erase(device_order_, d);
      // Read before link_down clears it; a device that was not connected must not be reported as
      // disconnected.
      const bool was_connected = d->connected;
      d->present = false;
      d->link_down();
      if (was_connected) {
        if (auto a = adapter_locked(d->adapter_path)) {
          a->send(CentralEvent::about(CentralEventKind::DeviceDisconnected, d->id));
        }
      }
      // Its GATT objects go with it.
      std::erase_if(services_, [&](const auto& kv) { return kv.second.device_path == path; });
      // Characteristics are matched by path and not through their service, since the services have
      // just been erased.
      std::erase_if(chars_, [&](const auto& kv) { return bluez::path_within(kv.first, path); });
      std::erase_if(descs_, [&](const auto& kv) { return bluez::path_within(kv.first, path); });
    } else if (iface == bluez::gatt_service_interface) {
      services_.erase(path);
    } else if (iface == bluez::gatt_characteristic_interface) {
      chars_.erase(path);
    } else if (iface == bluez::gatt_descriptor_interface) {
      descs_.erase(path);
    }
  }
}

// Merges one set of changed properties into the entry and, if announce is set, tells the adapter's
// listeners. The connection state is handled before the resolved state, so a message that carries
// both as true is taken in fully in one pass.
void Context::device_changed_locked(DeviceEntry& d, const bluez::Properties& p, bool announce) {
  if (p.name) d.ad.local_name = *p.name;
  if (p.rssi) d.ad.rssi = *p.rssi;
  if (p.tx_power) d.ad.tx_power_level = *p.tx_power;
  if (p.uuids) {
    // BlueZ sends the whole list, so it replaces the old one. Manufacturer data and service data
    // are replaced in the same way.
    d.ad.services.clear();
    for (const auto& text : *p.uuids) {
      if (auto u = uuid_of(text)) d.ad.services.push_back(*u);
    }
  }
  if (p.manufacturer_data) d.ad.manufacturer_data = *p.manufacturer_data;
  if (p.service_data) {
    d.ad.service_data.clear();
    for (const auto& [text, bytes] : *p.service_data) {
      if (auto u = uuid_of(text)) d.ad.service_data[*u] = bytes;
    }
  }
  auto adapter = announce ? adapter_locked(d.adapter_path) : nullptr;
  // Acts on a real change only. When Connect's answer has already marked the link as up, the
  // Connected signal that follows finds no difference, and listeners get a single event.
  if (p.connected && *p.connected != d.connected) {
    if (*p.connected) {
      d.connected = true;
      d.wake_all();
    } else {
      d.link_down();
    }
    if (adapter) {
      adapter->send(CentralEvent::about(
          *p.connected ? CentralEventKind::DeviceConnected : CentralEventKind::DeviceDisconnected, d.id));
    }
  }
  if (p.services_resolved && *p.services_resolved != d.resolved) {
    // Resolved services without a link are ignored: with Connected false and ServicesResolved true
    // this stays false.
    d.resolved = *p.services_resolved && d.connected;
    d.wake_all();
    if (adapter && d.resolved) {
      adapter->send(CentralEvent::about(CentralEventKind::DeviceServicesModified, d.id));
    }
  }
  // A silent update ends here, as everything below is events.
  if (!adapter) return;
  // One advertisement event per change, of the most telling kind.
  if (p.manufacturer_data) {
    auto e = CentralEvent::about(CentralEventKind::ManufacturerDataAdvertisement, d.id);
    e.manufacturer_data = d.ad.manufacturer_data;
    adapter->send(e);
  } else if (p.service_data) {
    auto e = CentralEvent::about(CentralEventKind::ServiceDataAdvertisement, d.id);
    e.service_data = d.ad.service_data;
    adapter->send(e);
  } else if (p.uuids) {
    auto e = CentralEvent::about(CentralEventKind::ServicesAdvertisement, d.id);
    e.services = d.ad.services;
    adapter->send(e);
  } else if (p.rssi || p.name || p.tx_power) {
    adapter->send(CentralEvent::about(CentralEventKind::DeviceUpdated, d.id));
  }
}

void Context::changed_locked(const std::string& path, const std::string& iface, const bluez::Properties& p) {
  if (iface == bluez::adapter_interface) {
    auto a = adapter_locked(path);
    // A repeated value sends no event, so listeners see one state update for each actual change of
    // power.
    if (!a || !p.powered || *p.powered == a->powered) return;
    a->powered = *p.powered;
    // Without this, start_scan after the adapter is powered on again would take the discovery for
    // running and not send StartDiscovery.
    if (!a->powered) a->scanning = false;
    a->send(CentralEvent::state_update(a->powered ? ble::AdapterState::PoweredOn : ble::AdapterState::PoweredOff));
  } else if (iface == bluez::device_interface) {
    auto it = devices_.find(path);
    if (it != devices_.end()) device_changed_locked(*it->second, p, true);
  } else if (iface == bluez::gatt_characteristic_interface) {
    // Walks from the characteristic through its service to the device. If one of them is unknown,
    // the value belongs to nobody here and is dropped.
    auto c = chars_.find(path);
    if (c == chars_.end()) return;
    auto s = services_.find(c->second.service_path);
    if (s == services_.end()) return;
    auto d = devices_.find(s->second.device_path);
    if (d == devices_.end()) return;
    auto& dev = *d->second;
    // Done before the value is looked at: a message that ends notifying and carries a value does
    // not deliver that value.
    if (p.notifying && !*p.notifying) dev.subscribed.erase(path);
    // Values pass only for characteristics that were subscribed through this backend; other
    // changes of the cached value are not notifications.
    if (!p.value || !dev.subscribed.contains(path)) return;
    std::erase_if(dev.streams, [](const auto& st) { return !st.is_open(); });
    for (auto& st : dev.streams) st.send(Notification{c->second.uuid, *p.value});
  }
}

// Removing the adapters takes their devices along; the second loop catches devices whose adapter
// was not in the mirror. Everything goes through removed_locked, so streams close and waiters wake
// as in a normal removal.
void Context::everything_gone_locked() {
  for (const auto& path : std::vector(adapter_order_)) removed_locked(path, {bluez::adapter_interface});
  for (const auto& [path, d] : std::map(devices_)) removed_locked(path, {bluez::device_interface});
  services_.clear();
  chars_.clear();
  descs_.clear();
}

// Returns the epoch so that connect() can tell whether the link it resumes with is the one that
// was answered. If this returns 4 and the link drops before the coroutine runs, link_down makes it
// 5, and the mismatch reads as not connected.
std::uint64_t Context::connect_answered(DeviceEntry& d) {
  std::lock_guard lock(mutex_);
  if (d.present && !d.connected) {
    d.connected = true;
    d.wake_all();
    if (auto a = adapter_locked(d.adapter_path)) a->send(CentralEvent::about(CentralEventKind::DeviceConnected, d.id));
  }
  return d.epoch;
}

void Context::disconnect_answered(DeviceEntry& d) {
  std::lock_guard lock(mutex_);
  // The Connected signal may have arrived first. Whichever comes second finds the link down
  // already, so the epoch rises once and one event goes out.
  if (!d.connected) return;
  d.link_down();
  if (auto a = adapter_locked(d.adapter_path)) a->send(CentralEvent::about(CentralEventKind::DeviceDisconnected, d.id));
}

void Context::send_disconnect(const std::string& device_path) {
  // Only the loop is needed: the handle dropped last takes this context with
  // it, and the loop still sends what was posted before it stops.
  std::weak_ptr<DbusLoop> weak_loop = loop_;
  const auto timeout = this->timeout();
  // Takes no lock on the context, so it can be called with the mutex held, as the handle's
  // destructor does. The path and timeout are copied because the context may be gone when the job
  // runs.
  loop_->post([weak_loop, device_path, timeout](sdbus::IConnection* connection) {
    auto loop = weak_loop.lock();
    if (!loop || connection == nullptr) return;
    try {
      auto& proxy = loop->proxy(*connection, bluez::bluez_service, device_path);
      auto call = proxy.createMethodCall(bluez::device_interface, "Disconnect");
      proxy.callMethod(
          call,
          [device_path](sdbus::MethodReply&, const sdbus::Error* error) {
            // No caller waits for this answer, so the log is the only place the error can go.
            if (error != nullptr) {
              logger(LogTarget::Ble).debug("could not disconnect a device nobody holds",
                             {{"error", error->getMessage()}, {"note", device_path}});
            }
          },
          static_cast<std::uint64_t>(timeout.count()));
    } catch (const sdbus::Error& e) {
      logger(LogTarget::Ble).debug("could not disconnect a device nobody holds", {{"error", e.getMessage()}});
    }
  });
}

// ---------------------------------------------------------------- handles

class BluezPeripheral final : public Peripheral {
 public:
  // Any number of handles may share one device entry. The id is copied so that id() needs no lock.
  BluezPeripheral(std::shared_ptr<Context> ctx, std::shared_ptr<DeviceEntry> dev)
      : ctx_(std::move(ctx)), dev_(std::move(dev)), id_(dev_->id) {}

  ~BluezPeripheral() override {
    std::lock_guard lock(ctx_->mutex());
    // A handle that never connected, or whose connection has ended since, has no share in the
    // count and must not lower it.
    if (!claim_ || *claim_ != dev_->epoch) return;
    // With two handles on the link the count is 2: dropping the first leaves 1 and the link stays,
    // dropping the second reaches 0 and closes it.
    if (--dev_->links == 0 && dev_->connected && dev_->present) {
      // Nobody uses this link any more: close it in BlueZ.
      ctx_->send_disconnect(dev_->path);
    }
  }

  PeripheralId id() const override { return id_; }

  Async<std::optional<PeripheralProperties>> properties() override {
    std::lock_guard lock(ctx_->mutex());
    co_return std::optional<PeripheralProperties>(dev_->ad);
  }

  // Success means that this handle holds a claim on the current link. The link itself is shared:
  // an existing one is joined without a call to BlueZ, and dropping the last claim closes it.
  Async<void> connect() override {
    {
      // The scope ends the lock before the co_await. The loop thread needs the mutex to process
      // the answer, and a coroutine may resume on another thread, which must not unlock it. The
      // other calls to BlueZ keep to this as well.
      std::lock_guard lock(ctx_->mutex());
      if (!dev_->present) co_return std::unexpected(BluetoothError::device_not_found());
      if (dev_->connected) {
        claim_locked();
        co_return std::expected<void, BluetoothError>{};
      }
    }
    // Comes from the context itself. A weak pointer made from ctx_ would lock the lease of
    // open_context and could run its end on the loop thread.
    std::weak_ptr<Context> weak = ctx_->weak_from_this();
    auto dev = dev_;
    auto r_call = ctx_->loop().call<std::uint64_t>(
        Target{bluez::bluez_service, dev_->path, bluez::device_interface, "Connect"}, [](sdbus::MethodCall&) {},
        [weak, dev](sdbus::MethodReply&) {
          auto ctx = weak.lock();
          return ctx ? ctx->connect_answered(*dev) : std::uint64_t{0};
        },
        ctx_->timeout(),
        // Abandoned (cancelled) but connected after all: nobody holds it.
        [weak, dev](const std::expected<std::uint64_t, CallError>& late) {
          if (!late) return;
          auto ctx = weak.lock();
          if (!ctx) return;
          // The check and the request happen under one lock, so no handle can claim the link in
          // between.
          std::lock_guard lock(ctx->mutex());
          if (dev->links == 0) ctx->send_disconnect(dev->path);
        });
    auto r = co_await std::move(r_call);
    // AlreadyConnected is as good as success, because the link that was asked for exists.
    if (!r && r.error().name != "org.bluez.Error.AlreadyConnected") {
      auto e = bluez::error_from_dbus(r.error(), ctx_->timeout());
      if (e.kind() == BluetoothErrorKind::TimedOut) {
        // BlueZ may still be connecting: call it off, unless someone else
        // holds the link by now.
        std::lock_guard lock(ctx_->mutex());
        if (dev_->links == 0) ctx_->send_disconnect(dev_->path);
      }
      co_return std::unexpected(e);
    }
    std::lock_guard lock(ctx_->mutex());
    if (!dev_->present) co_return std::unexpected(BluetoothError::device_not_found());
    if (r) {
      // The link came up and went down again before this coroutine ran on.
      if (!dev_->connected || dev_->epoch != *r) co_return std::unexpected(BluetoothError::not_connected());
    } else {
      // In this case there is no answered epoch to compare, so the mirror is set directly and the
      // claim below takes the current one. A Connected signal that comes later finds nothing
      // changed.
      dev_->connected = true;  // AlreadyConnected
    }
    claim_locked();
    co_return std::expected<void, BluetoothError>{};
  }

  // Closes the link for every handle of the device, whatever the number of claims; link_down voids
  // them all. A device that is gone or not connected counts as success.
  Async<void> disconnect() override {
    {
      std::lock_guard lock(ctx_->mutex());
      if (!dev_->present || !dev_->connected) co_return std::expected<void, BluetoothError>{};
    }
    std::weak_ptr<Context> weak = ctx_->weak_from_this();
    auto dev = dev_;
    auto r_call = ctx_->loop().call<bool>(Target{bluez::bluez_service, dev_->path, bluez::device_interface, "Disconnect"},
                                          [](sdbus::MethodCall&) {},
                                          // In order with the signals, like Connect's answer.
                                          [weak, dev](sdbus::MethodReply&) {
                                            if (auto ctx = weak.lock()) ctx->disconnect_answered(*dev);
                                            return true;
                                          },
                                          ctx_->timeout());
    auto r = co_await std::move(r_call);
    if (!r) {
      auto e = bluez::error_from_dbus(r.error(), ctx_->timeout());
      // Already gone or not connected: the link is closed either way.
      if (e.kind() != BluetoothErrorKind::NotConnected && e.kind() != BluetoothErrorKind::DeviceNotFound) {
        co_return std::unexpected(e);
      }
    }
    std::lock_guard lock(ctx_->mutex());
    // After a normal answer disconnect_answered has done this already. It matters when BlueZ
    // replied that the device was not connected or gone while the mirror still showed a link.
    if (dev_->connected) dev_->link_down();
    co_return std::expected<void, BluetoothError>{};
  }

  // Asks BlueZ for the property and does not read the mirror; the answer is returned without
  // changing the mirror.
  Async<bool> is_connected() override {
    auto r_call = ctx_->loop().call<bool>(
        Target{bluez::bluez_service, dev_->path, bluez::properties_interface, "Get"},
        [](sdbus::MethodCall& m) { m << std::string(bluez::device_interface) << std::string("Connected"); },
        [](sdbus::MethodReply& reply) {
          sdbus::Variant v;
          reply >> v;
          return v.get<bool>();
        },
        ctx_->timeout());
    auto r = co_await std::move(r_call);
    if (!r) co_return std::unexpected(bluez::error_from_dbus(r.error(), ctx_->timeout()));
    co_return *r;
  }

  Async<void> discover_services() override {
    auto& clock = async::SteadyClock::instance();
    // There are two layers of result: the outer one is empty when the time ran out, the inner one
    // is wait_resolved's own success or error.
    auto r = co_await async::with_timeout(clock, ctx_->options().call_timeout, wait_resolved());
    if (!r) co_return std::unexpected(BluetoothError::timed_out(ctx_->options().call_timeout));
    co_return *r;
  }

  std::vector<Service> services() const override {
    std::lock_guard lock(ctx_->mutex());
    // The list taken by the last successful discover_services on any handle of this device. It is
    // empty before the first one and is not cleared when the link drops.
    return dev_->discovered;
  }

  Async<Bytes> read(const Characteristic& characteristic) override {
    // path_of fails early when there is no link or no such characteristic, and the macro returns
    // that error before anything is sent.
    QUILLMOST_CO_TRY(path, path_of(characteristic));
    auto r_call = ctx_->loop().call<Bytes>(
        Target{bluez::bluez_service, path, bluez::gatt_characteristic_interface, "ReadValue"},
        [](sdbus::MethodCall& m) { m << std::map<std::string, sdbus::Variant>{}; },
        [](sdbus::MethodReply& reply) {
          std::vector<std::uint8_t> v;
          reply >> v;
          return Bytes(v.begin(), v.end());
        },
        ctx_->timeout());
    auto r = co_await std::move(r_call);
    if (!r) co_return std::unexpected(bluez::error_from_dbus(r.error(), ctx_->timeout()));
    co_return std::move(*r);
  }

  Async<void> write(const Characteristic& characteristic, ByteView value, WriteType type) override {
    // The caller's bytes may not outlive its first suspension: copy them now.
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    QUILLMOST_CO_TRY(path, path_of(characteristic));
    // BlueZ answers the D-Bus call in both cases. For a "command" that says nothing about the
    // device having received the value, since such a write has no response.
    const std::string kind = type == WriteType::WithResponse ? "request" : "command";
    auto r_call = ctx_->loop().call<bool>(
        Target{bluez::bluez_service, path, bluez::gatt_characteristic_interface, "WriteValue"},
        [bytes, kind](sdbus::MethodCall& m) {
          m << bytes << std::map<std::string, sdbus::Variant>{{"type", sdbus::Variant(kind)}};
        },
        [](sdbus::MethodReply&) { return true; }, ctx_->timeout());
    auto r = co_await std::move(r_call);
    if (!r) co_return std::unexpected(bluez::error_from_dbus(r.error(), ctx_->timeout()));
    co_return std::expected<void, BluetoothError>{};
  }

  Async<void> subscribe(const Characteristic& characteristic) override {
    QUILLMOST_CO_TRY(path, path_of(characteristic));
    {
      std::lock_guard lock(ctx_->mutex());
      // Subscriptions belong to the device, so a characteristic that another handle has subscribed
      // needs no second StartNotify.
      if (dev_->subscribed.contains(path)) co_return std::expected<void, BluetoothError>{};
    }
    std::weak_ptr<Context> weak = ctx_->weak_from_this();
    auto dev = dev_;
    auto p = path;
    auto r_call = ctx_->loop().call<bool>(
        Target{bluez::bluez_service, path, bluez::gatt_characteristic_interface, "StartNotify"}, [](sdbus::MethodCall&) {},
        // Taken on the loop thread, before the signals that follow the
        // answer: the first notification is never missed.
        [weak, dev, p](sdbus::MethodReply&) {
          if (auto ctx = weak.lock()) {
            std::lock_guard lock(ctx->mutex());
            // If the link dropped before the answer was handled, link_down has emptied the set;
            // adding the path now would leave it there for the next connection.
            if (dev->connected) dev->subscribed.insert(p);
          }
          return true;
        },
        ctx_->timeout());
    auto r = co_await std::move(r_call);
    if (!r) co_return std::unexpected(bluez::error_from_dbus(r.error(), ctx_->timeout()));
    co_return std::expected<void, BluetoothError>{};
  }

  Async<void> unsubscribe(const Characteristic& characteristic) override {
    QUILLMOST_CO_TRY(path, path_of(characteristic));
    {
      std::lock_guard lock(ctx_->mutex());
      // Erased before the call, so values stop reaching the streams at once, even if StopNotify
      // then fails. This ends the subscription for all handles of the device, and a second call
      // finds nothing to erase and succeeds.
      if (!dev_->subscribed.erase(path)) co_return std::expected<void, BluetoothError>{};
    }
    auto r_call = ctx_->loop().call<bool>(
        Target{bluez::bluez_service, path, bluez::gatt_characteristic_interface, "StopNotify"}, [](sdbus::MethodCall&) {},
        [](sdbus::MethodReply&) { return true; }, ctx_->timeout());
    auto r = co_await std::move(r_call);
    if (!r) co_return std::unexpected(bluez::error_from_dbus(r.error(), ctx_->timeout()));
    co_return std::expected<void, BluetoothError>{};
  }

  // Opens a stream but subscribes to nothing, and values that arrive before it exists are not kept
  // for it. To get a characteristic's first value, open the stream before calling subscribe. The
  // stream ends with the link.
  Async<NotificationStream> notifications() override {
    std::lock_guard lock(ctx_->mutex());
    if (!dev_->connected) co_return std::unexpected(BluetoothError::not_connected());
    auto [tx, rx] = make_stream<Notification>();
    dev_->streams.push_back(std::move(tx));
    co_return std::move(rx);
  }

 private:
  // This handle holds the current connection. Under the mutex.
  void claim_locked() {
    // A handle counts once per epoch, however often it calls connect(). After a lost link its old
    // claim no longer matches, and connecting again counts it anew.
    if (claim_ && *claim_ == dev_->epoch) return;
    claim_ = dev_->epoch;
    ++dev_->links;
  }

  // Takes the mutex, so it must not be called with it held. The returned path is a copy and may be
  // out of date when the call goes out; BlueZ then answers with an error.
  std::expected<std::string, BluetoothError> path_of(const Characteristic& c) const {
    std::lock_guard lock(ctx_->mutex());
    if (!dev_->connected) return std::unexpected(BluetoothError::not_connected());
    auto path = ctx_->characteristic_path_locked(*dev_, c);
    if (!path) return std::unexpected(BluetoothError::no_such_characteristic());
    return *path;
  }

  // Loops until the services are resolved or the link or device is gone. It has no time limit of
  // its own, which is why discover_services wraps it in one.
  Async<void> wait_resolved() {
    for (;;) {
      {
        std::lock_guard lock(ctx_->mutex());
        if (!dev_->present) co_return std::unexpected(BluetoothError::device_not_found());
        if (!dev_->connected) co_return std::unexpected(BluetoothError::not_connected());
        if (dev_->resolved) {
          // Copied in the same lock that saw the resolved state, so the list matches that state.
          dev_->discovered = ctx_->services_of_locked(*dev_);
          co_return std::expected<void, BluetoothError>{};
        }
      }
      co_await async::wait_woken([this](const std::shared_ptr<async::Waker>& waker) {
        std::lock_guard lock(ctx_->mutex());
        // Checks again under the lock that registers the waker. A signal handled between the first
        // check and this one has already called wake_all, and without this the coroutine would
        // wait for a wake that is past.
        if (!dev_->present || !dev_->connected || dev_->resolved) {
          waker->wake();
          return;
        }
        dev_->waiters.push_back(waker);
      });
    }
  }

  std::shared_ptr<Context> ctx_;
  std::shared_ptr<DeviceEntry> dev_;
  const PeripheralId id_;
  std::optional<std::uint64_t> claim_;  // the epoch of the connection this handle holds
};

class BluezAdapter final : public Adapter {
 public:
  // Handles are made anew on each adapters() call but share the adapter's entry, so a scan started
  // through one is seen by the others.
  BluezAdapter(std::shared_ptr<Context> ctx, std::shared_ptr<AdapterEntry> state)
      : ctx_(std::move(ctx)), state_(std::move(state)) {}

  // The filter is sent first and on every call, also when a scan is running, so calling this again
  // changes the filter of the current scan.
  Async<void> start_scan(ScanFilter filter) override {
    std::vector<std::string> uuids;
    for (const auto& u : filter.services) uuids.push_back(u.to_string());
    {
      std::lock_guard lock(ctx_->mutex());
      if (!state_->present) co_return std::unexpected(BluetoothError::no_adapter());
    }
    auto f_call = ctx_->loop().call<bool>(
        Target{bluez::bluez_service, state_->path, bluez::adapter_interface, "SetDiscoveryFilter"},
        [uuids](sdbus::MethodCall& m) {
          // Transport "le" limits the discovery to Bluetooth Low Energy, so classic devices are
          // not searched for.
          m << std::map<std::string, sdbus::Variant>{{"UUIDs", sdbus::Variant(uuids)},
                                                     {"Transport", sdbus::Variant(std::string("le"))}};
        },
        [](sdbus::MethodReply&) { return true; }, ctx_->timeout());
    auto f = co_await std::move(f_call);
    if (!f) co_return std::unexpected(bluez::error_from_dbus(f.error(), ctx_->timeout()));
    {
      std::lock_guard lock(ctx_->mutex());
      if (state_->scanning) co_return std::expected<void, BluetoothError>{};  // the new filter applies
    }
    auto r_call = ctx_->loop().call<bool>(Target{bluez::bluez_service, state_->path, bluez::adapter_interface, "StartDiscovery"},
                                              [](sdbus::MethodCall&) {}, [](sdbus::MethodReply&) { return true; },
                                              ctx_->timeout());
    auto r = co_await std::move(r_call);
    // BlueZ keeps one discovery per client and answers InProgress when this
    // client's runs already (a stop that failed, or that was given up before
    // it went out): it is running, as asked.
    if (!r && r.error().name != "org.bluez.Error.InProgress") {
      co_return std::unexpected(bluez::error_from_dbus(r.error(), ctx_->timeout()));
    }
    std::lock_guard lock(ctx_->mutex());
    state_->scanning = true;
    co_return std::expected<void, BluetoothError>{};
  }

  Async<void> stop_scan() override {
    {
      std::lock_guard lock(ctx_->mutex());
      if (!state_->scanning) co_return std::expected<void, BluetoothError>{};
      // Cleared before the call, so a second stop_scan in the meantime returns at once. If
      // StopDiscovery fails the flag stays false; the next start_scan then gets InProgress from
      // BlueZ and counts that as running.
      state_->scanning = false;
    }
    auto r_call = ctx_->loop().call<bool>(Target{bluez::bluez_service, state_->path, bluez::adapter_interface, "StopDiscovery"},
                                              [](sdbus::MethodCall&) {}, [](sdbus::MethodReply&) { return true; },
                                              ctx_->timeout());
    auto r = co_await std::move(r_call);
    if (!r) co_return std::unexpected(bluez::error_from_dbus(r.error(), ctx_->timeout()));
    co_return std::expected<void, BluetoothError>{};
  }

  Async<std::vector<std::shared_ptr<Peripheral>>> peripherals() override {
    std::lock_guard lock(ctx_->mutex());
    std::vector<std::shared_ptr<Peripheral>> out;
    // Each call makes new handles without a claim, so dropping such a list closes no connection.
    for (auto& d : ctx_->devices_of_locked(state_->path)) out.push_back(std::make_shared<BluezPeripheral>(ctx_, d));
    co_return out;
  }

  Async<std::shared_ptr<Peripheral>> peripheral(PeripheralId id) override {
    std::lock_guard lock(ctx_->mutex());
    // Searches this adapter's present devices only; a device that BlueZ has removed is reported as
    // not found.
    for (auto& d : ctx_->devices_of_locked(state_->path)) {
      if (d->id == id) co_return std::shared_ptr<Peripheral>(std::make_shared<BluezPeripheral>(ctx_, d));
    }
    co_return std::unexpected(BluetoothError::device_not_found());
  }

  Async<EventStream> events() override {
    std::lock_guard lock(ctx_->mutex());
    if (!state_->present) co_return std::unexpected(BluetoothError::no_adapter());
    auto [tx, rx] = make_stream<CentralEvent>();
    // The stream carries events from here on. Devices found earlier are not repeated, so read
    // peripherals() as well to know them.
    state_->events.push_back(std::move(tx));
    co_return std::move(rx);
  }

 private:
  std::shared_ptr<Context> ctx_;
  std::shared_ptr<AdapterEntry> state_;
};

// The context as the central and its handles hold it. The last of them to
// go stops the D-Bus loop and joins its thread before the context, its
// connection and its proxies are released: the loop's own callbacks hold the
// context itself (weak_from_this(), never this lease), so a signal handler
// still running cannot end up releasing them on the loop thread, unjoined.
std::shared_ptr<Context> open_context(BluezOptions options) {
  struct Lease {
    explicit Lease(std::shared_ptr<Context> c) : ctx(std::move(c)) {}
    // stop() joins the loop's thread, so this must not run on that thread; that is why callbacks
    // hold the context and not the lease.
    ~Lease() { ctx->loop().stop(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::shared_ptr<Context> ctx;
  };
  auto lease = std::make_shared<Lease>(std::make_shared<Context>(std::move(options)));
  // The aliasing constructor yields a pointer to the context that shares ownership of the lease,
  // so the last copy to go ends the lease first and the context with it.
  return std::shared_ptr<Context>(lease, lease->ctx.get());
}

class BluezCentral final : public Central {
 public:
  explicit BluezCentral(BluezOptions options) : ctx_(open_context(std::move(options))) {}

  // May be called again at any time: the matches are added once, the owner is asked for afresh,
  // and the snapshot updates the mirror in place, so handles from an earlier call keep working if
  // their adapter still exists.
  Async<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    // Comes before the two calls below because the loop runs its jobs in order: the matches are in
    // place before BlueZ is asked, so a change right after an answer is not missed.
    ctx_->watch_signals();
    // Who BlueZ is on the bus: only its signals count.
    std::weak_ptr<Context> weak = ctx_->weak_from_this();
    auto owner_call = ctx_->loop().call<std::string>(
        Target{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner"},
        [](sdbus::MethodCall& m) { m << std::string(bluez::bluez_service); },
        // Taken on the loop thread, in order with NameOwnerChanged: a BlueZ
        // that restarts right after this answer is not forgotten for it.
        [weak](sdbus::MethodReply& reply) {
          std::string name;
          reply >> name;
          if (auto ctx = weak.lock()) ctx->set_owner(name);
          return name;
        },
        ctx_->timeout());
    auto owner = co_await std::move(owner_call);
    if (!owner) co_return std::unexpected(failure(owner.error()));
    // Signals accepted since the owner became known may already have changed the mirror. The
    // answer is handled in bus order, so it reflects them and later signals build on it.
    auto listed_call = ctx_->loop().call<bool>(
        Target{bluez::bluez_service, "/", bluez::object_manager_interface, "GetManagedObjects"}, [](sdbus::MethodCall&) {},
        // Applied on the loop thread, in order with the signals.
        [weak](sdbus::MethodReply& reply) {
          std::map<sdbus::ObjectPath, InterfaceDicts> objects;
          reply >> objects;
          std::map<std::string, InterfaceProps> converted;
          for (const auto& [path, dicts] : objects) converted.emplace(path, convert(dicts));
          if (auto ctx = weak.lock()) ctx->apply_snapshot(converted);
          return true;
        },
        ctx_->timeout());
    auto listed = co_await std::move(listed_call);
    if (!listed) co_return std::unexpected(failure(listed.error()));
    std::lock_guard lock(ctx_->mutex());
    std::vector<std::shared_ptr<Adapter>> out;
    for (auto& a : ctx_->adapters_locked()) out.push_back(std::make_shared<BluezAdapter>(ctx_, a));
    co_return out;
  }

 private:
  // exchange returns the previous value: false for the first failure, which is logged at info
  // level, and true for later ones, which go to debug. The flag is atomic because this runs
  // without the mutex.
  BluetoothError failure(const CallError& error) {
    if (bluez::means_no_service(error)) {
      // Said once at info level; the device code asks again on every
      // reconnection attempt.
      const auto level = told_.exchange(true) ? log::Level::Debug : log::Level::Info;
      logger(LogTarget::Ble).log(level, "BlueZ is not reachable on the bus",
                    {{"error", error.message.empty() ? error.name : error.message},
                     {"note", "start the bluetooth service, or set QUILLMOST_BLUETOOTH=virtual for virtual devices"}});
    }
    return bluez::error_from_dbus(error, ctx_->timeout());
  }

  std::shared_ptr<Context> ctx_;
  std::atomic<bool> told_{false};
};

}  // namespace

BluezOptions bluez_options_from_environment() {
  BluezOptions options;
  // A variable that is set but empty counts as not set, and bus_address then keeps its default.
  if (const char* address = std::getenv("QUILLMOST_BLUEZ_BUS"); address != nullptr && *address != '\0') {
    options.bus_address = address;
  }
  return options;
}

// Creating the central starts the D-Bus loop but sends nothing to BlueZ; a missing service shows
// up as an error from the first adapters() call.
std::shared_ptr<Central> make_bluez_central(BluezOptions options) {
  return std::make_shared<BluezCentral>(std::move(options));
}

}  // namespace quillmost::platform::ble
