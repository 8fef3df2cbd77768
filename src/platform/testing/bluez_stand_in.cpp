// The stand-in BlueZ service and the private bus of the BlueZ backend's
// tests (see bluez_stand_in.hpp). Test code only.

#include "platform/testing/bluez_stand_in.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <thread>

#include "platform/ble/bluez_dbus.hpp"
#include "common/bytes.hpp"

namespace quillmost::platform::ble::testing {

// ---------------------------------------------------------------- private bus

std::unique_ptr<PrivateBus> PrivateBus::start(const std::string& extra_policy, std::string* why_not) {
  // Failures below go through here: the reason is stored when the caller asked for one, and the
  // null result lets a test skip itself instead of failing.
  auto fail = [&](std::string reason) -> std::unique_ptr<PrivateBus> {
    if (why_not != nullptr) *why_not = std::move(reason);
    return nullptr;
  };
  if (!process::find_in_path("dbus-daemon")) return fail("dbus-daemon is not installed (scripts/setup.sh installs it)");
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  // The bus listens on an abstract socket and reads its configuration from
  // an anonymous file: a test process that is killed leaves nothing behind
  // in the file system.
  static std::atomic<int> buses{0};
  // The process id keeps test processes apart and the counter keeps the buses of one process
  // apart, so tests running in parallel do not listen on the same socket name.
  const std::string name = "quillmost-bus-" + std::to_string(::getpid()) + "-" + std::to_string(buses++);
  // D-Bus lets the last matching rule win, so extra_policy stands after the general allow rules
  // and can take back part of what they grant, such as the right to send to one destination.
  std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:abstract=" +
      name +
      "</listen>\n"
      "  <auth>EXTERNAL</auth>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n" +
      extra_policy +
      "\n  </policy>\n"
      "</busconfig>\n";
  const int config_fd = ::memfd_create("quillmost-bus.conf", MFD_CLOEXEC);
  if (config_fd < 0) return fail("could not create the bus configuration");
  if (::write(config_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::close(config_fd);
    return fail("could not write the bus configuration");
  }
  // The daemon writes its address here once it listens.
  int address_pipe[2] = {-1, -1};
  if (::pipe2(address_pipe, O_CLOEXEC) != 0) {
    ::close(config_fd);
    return fail("could not create a pipe for dbus-daemon's address");
  }
  // Both arguments name descriptors by number, so the child must inherit them under these same
  // numbers, which is what keep_fds is for. Opening the memory file through /proc gives the daemon
  // a fresh read position at the start, although the write above left this descriptor's at the
  // end.
  const std::string config_arg = "--config-file=/proc/self/fd/" + std::to_string(config_fd);
  const std::string address_arg = "--print-address=" + std::to_string(address_pipe[1]);
  // The daemon keeps the pipe's writing end and reads its configuration;
  // it ends with the test process, also when the test crashes.
  auto daemon = process::Child::spawn(process::Command{
      .program = "dbus-daemon",
      .args = {config_arg, "--nofork", "--nopidfile", address_arg},
      .keep_fds = {address_pipe[1], config_fd},
      .end_with_parent = true});
  ::close(address_pipe[1]);
  ::close(config_fd);
  if (!daemon) {
    ::close(address_pipe[0]);
    return fail(daemon.error().message());
  }
  // Stored before the address is awaited: if none comes, the return below destroys the bus, and
  // its destructor ends the daemon.
  bus->daemon_.emplace(std::move(*daemon));
  process::LineReader lines(address_pipe[0]);
  // The wait is limited to five seconds, so a daemon that hangs makes start() fail rather than
  // block the test run.
  const auto line = lines.next(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ::close(address_pipe[0]);
  if (!line) return fail("dbus-daemon did not start listening");
  bus->address_ = *line;
  return bus;
}

// Ends the bus without an orderly shutdown, as a crash would. wait() collects the killed process,
// and the reset makes a second call, and the destructor, do nothing.
void PrivateBus::crash() {
  if (!daemon_) return;
  daemon_->kill(SIGKILL);
  daemon_->wait();
  daemon_.reset();
}

PrivateBus::~PrivateBus() {
  if (daemon_) daemon_->terminate(std::chrono::seconds(10));
}

// ---------------------------------------------------------------- stand-in

namespace {
constexpr const char* adapter_interface = "org.bluez.Adapter1";
constexpr const char* device_interface = "org.bluez.Device1";
constexpr const char* gatt_service_interface = "org.bluez.GattService1";
constexpr const char* gatt_characteristic_interface = "org.bluez.GattCharacteristic1";

std::vector<std::uint8_t> vec(const Bytes& b) { return std::vector<std::uint8_t>(b.begin(), b.end()); }
}  // namespace

// The service's whole state and its D-Bus objects. Handlers and getters look devices and adapters
// up by address or name on each call instead of keeping references, so entries can be replaced or
// removed between calls.
struct BluezStandIn::Impl {
  // Kept behind a unique_ptr so its address stays fixed while the D-Bus object's handlers point to
  // it. The object is the last member and so is destroyed first, before the data those handlers
  // read.
  struct Char {
    std::string path;
    StandInCharacteristic def;
    bool notifying = false;
    std::unique_ptr<sdbus::IObject> obj;
  };
  struct Svc {
    std::string path;
    Uuid uuid;
    std::unique_ptr<sdbus::IObject> obj;
    std::vector<std::unique_ptr<Char>> chars;
  };
  // A device outlives its connections: write handlers and recorded writes stay across a
  // disconnect, while gatt is filled only while connected.
  struct Dev {
    StandInDevice def;
    std::string adapter;
    std::string path;
    // exported means the object is on the bus, connected that the link is up, and resolved that
    // the services may be used; resolved is true only while connected is.
    bool exported = false;
    bool connected = false;
    bool resolved = false;
    std::unique_ptr<sdbus::IObject> obj;
    std::vector<std::unique_ptr<Svc>> gatt;
    std::map<Uuid, WriteHandler> handlers;
    std::vector<StandInWrite> writes;
  };
  struct Adp {
    std::string name;
    std::string path;
    bool powered = true;
    bool discovering = false;
    std::vector<std::string> filter;
    std::unique_ptr<sdbus::IObject> obj;
  };
  struct Fault {
    std::string method;
    std::optional<sdbus::Error> error;  // nothing: hang (or delay)
    std::optional<int> times;
    std::optional<std::chrono::milliseconds> delay;
  };

  std::shared_ptr<dbus::DbusLoop> loop;
  sdbus::IConnection* conn = nullptr;
  std::unique_ptr<sdbus::IObject> root;
  std::map<std::string, std::unique_ptr<Adp>> adapters;
  std::map<std::string, std::unique_ptr<Dev>> devices;  // by address
  std::vector<Fault> faults;
  std::vector<std::string> calls;
  // Results of calls that are never answered. Holding them keeps the calls pending, and
  // clear_faults() does not release them; they go when the loop stops.
  std::vector<std::shared_ptr<void>> hung;

  // All of the service's state lives on the loop thread: the test's thread
  // reaches it only through run(), so no lock is held while sd-bus (which
  // has its own) calls back.

  // Runs `f` on the loop thread and waits for it.
  void run(std::function<void()> f) {
    // f may capture the caller's locals by reference, because run() waits until it has finished.
    // What f throws travels through the promise and is thrown again by get(), in the test's own
    // thread.
    std::promise<void> done;
    auto fut = done.get_future();
    const bool posted = loop->post([&](sdbus::IConnection*) {
      try {
        f();
      } catch (...) {
        done.set_exception(std::current_exception());
        return;
      }
      done.set_value();
    });
    // Without this check a stopped loop would leave get() waiting for a promise nobody settles.
    if (!posted) throw std::runtime_error("the stand-in BlueZ has stopped");
    fut.get();
  }

  // Logs the call; answers an error, or parks the result of a hung call.
  // A delayed call is handed to `later` to be answered after its delay.
  template <class... R>
  bool intercept(const std::string& method, const std::string& about, sdbus::Result<R...>& result,
                 std::function<void(sdbus::Result<R...>&&)> later = {}) {
    // Logged before the faults are looked at, so refused and hung calls count as well. count()
    // compares this whole text, such as "Adapter1.StartDiscovery hci0".
    calls.push_back(method + " " + about);
    // The first fault for the method wins, in the order they were added: a fail() for one call
    // followed by hang() refuses the first call and leaves the second unanswered.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->method != method) continue;
      auto error = it->error;
      auto delay = it->delay;
      // With times at 2 the first match lowers it to 1 and keeps the fault, and the second lowers
      // it to 0 and erases it. This is why error and delay are copied out beforehand.
      if (it->times && --*it->times <= 0) faults.erase(it);
      // The wait has a thread of its own so that the loop keeps serving other calls, and the
      // answer is posted back because the state belongs to the loop thread. Where the handler
      // passes no `later`, a delay ends in the hung branch.
      if (delay && later) {
        auto parked = std::make_shared<sdbus::Result<R...>>(std::move(result));
        std::thread([l = loop, parked, later, delay = *delay] {
          std::this_thread::sleep_for(delay);
          l->post([parked, later](sdbus::IConnection*) { later(std::move(*parked)); });
        }).detach();
      } else if (error) {
        result.returnError(*error);
      } else {
        hung.push_back(std::make_shared<sdbus::Result<R...>>(std::move(result)));
      }
      // The result has been answered or moved away, so the handler must return without touching
      // it.
      return true;
    }
    return false;
  }

  static void invalid_arguments(sdbus::Result<>& result) {
    result.returnError(sdbus::Error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call"));
  }

  Adp* adapter(const std::string& name) {
    auto it = adapters.find(name);
    return it == adapters.end() ? nullptr : it->second.get();
  }
  // Unlike adapter(), which answers null, an unknown address throws; run() hands that to the test
  // as an exception.
  Dev& dev(const std::string& address) {
    auto it = devices.find(address);
    if (it == devices.end()) throw std::runtime_error("the stand-in has no device " + address);
    return *it->second;
  }
  // Searches the exported services only, so nothing is found while the device is disconnected.
  Char* find_char(Dev& d, const Uuid& uuid) {
    for (auto& s : d.gatt) {
      for (auto& c : s->chars) {
        if (c->def.uuid == uuid) return c.get();
      }
    }
    return nullptr;
  }

  // One shared UUID is enough. The comparison is of text, which is why SetDiscoveryFilter stores
  // its UUIDs in lower case.
  bool matches(const Adp& a, const Dev& d) const {
    if (a.filter.empty()) return true;
    for (const auto& u : d.def.uuids) {
      if (std::find(a.filter.begin(), a.filter.end(), u.to_string()) != a.filter.end()) return true;
    }
    return false;
  }

  // Puts the device on the bus once; a repeated discovery does not announce it again. The device
  // must already be in `devices`, since the getters look it up by address, also while the signal
  // at the end is being built.
  void export_device(Dev& d) {
    if (d.exported) return;
    const std::string address = d.def.address;
    auto obj = sdbus::createObject(*conn, d.path);
    obj->registerMethod("Connect").onInterface(device_interface).implementedAs([this, address](sdbus::Result<>&& result) {
      on_connect(address, std::move(result));
    });
    obj->registerMethod("Disconnect").onInterface(device_interface).implementedAs([this, address](sdbus::Result<>&& result) {
      if (intercept("Device1.Disconnect", address, result)) return;
      link_down(dev(address));
      result.returnResults();
    });
    obj->registerProperty("Address").onInterface(device_interface).withGetter([this, address] {
      return dev(address).def.address;
    });
    obj->registerProperty("Adapter").onInterface(device_interface).withGetter([this, address] {
      return sdbus::ObjectPath(adapter(dev(address).adapter)->path);
    });
    // Name and RSSI are registered only when the definition has them, so a client sees the
    // property missing rather than empty. The set of properties is then fixed for as long as the
    // object is exported.
    if (d.def.name) {
      obj->registerProperty("Name").onInterface(device_interface).withGetter([this, address] {
        return *dev(address).def.name;
      });
    }
    if (d.def.rssi) {
      obj->registerProperty("RSSI").onInterface(device_interface).withGetter([this, address] {
        return static_cast<std::int16_t>(*dev(address).def.rssi);
      });
    }
    obj->registerProperty("UUIDs").onInterface(device_interface).withGetter([this, address] {
      std::vector<std::string> out;
      for (const auto& u : dev(address).def.uuids) out.push_back(u.to_string());
      return out;
    });
    obj->registerProperty("ManufacturerData").onInterface(device_interface).withGetter([this, address] {
      std::map<std::uint16_t, sdbus::Variant> out;
      for (const auto& [k, v] : dev(address).def.manufacturer_data) out.emplace(k, sdbus::Variant(vec(v)));
      return out;
    });
    obj->registerProperty("Connected").onInterface(device_interface).withGetter([this, address] {
      return dev(address).connected;
    });
    obj->registerProperty("ServicesResolved").onInterface(device_interface).withGetter([this, address] {
      return dev(address).resolved;
    });
    obj->finishRegistration();
    d.obj = std::move(obj);
    d.exported = true;
    d.obj->emitInterfacesAddedSignal();
  }

  void on_connect(const std::string& address, sdbus::Result<>&& result) {
    // Used only after a delay(). connect_now() checks the adapter when it runs, so power lost
    // during the pause refuses the connection.
    std::function<void(sdbus::Result<> &&)> later = [this, address](sdbus::Result<>&& r) {
      connect_now(address, std::move(r));
    };
    if (intercept("Device1.Connect", address, result, later)) {
      return;
    }
    connect_now(address, std::move(result));
  }

  void connect_now(const std::string& address, sdbus::Result<>&& result) {
    auto& d = dev(address);
    auto* a = adapter(d.adapter);
    if (a == nullptr || !a->powered) {
      result.returnError(sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready"));
      return;
    }
    // Connecting twice succeeds and exports no second set of services.
    if (d.connected) {
      result.returnResults();
      return;
    }
    // Set before the signal, which reads the property through its getter. The services are
    // exported before the answer but stay unresolved, so a client has to wait for ServicesResolved
    // before it uses them.
    d.connected = true;
    d.obj->emitPropertiesChangedSignal(device_interface, {"Connected"});
    export_gatt(d);
    result.returnResults();
    // Like BlueZ, the services are resolved a moment after the answer.
    loop->post([this, address](sdbus::IConnection*) {
      // The device can be removed or disconnected before this runs, so it is looked up again
      // instead of keeping d.
      auto it = devices.find(address);
      if (it == devices.end() || !it->second->connected) return;
      it->second->resolved = true;
      it->second->obj->emitPropertiesChangedSignal(device_interface, {"ServicesResolved"});
    });
  }

  // Builds the services and characteristics from the definition for each connection, since
  // link_down() throws the earlier ones away. Values notified in the last connection go with them,
  // and each characteristic starts from its defined value again.
  void export_gatt(Dev& d) {
    int n = 0;
    for (const auto& sdef : d.def.services) {
      auto s = std::make_unique<Svc>();
      // Each service takes a block of 16 numbers: the first is service0001, the second 1 * 16 + 1
      // = 17, so service0011. Characteristics count from 2 inside their own service: char0002,
      // then char0003.
      s->path = fmt::format("{}/service{:04x}", d.path, n++ * 16 + 1);
      s->uuid = sdef.uuid;
      const std::string spath = s->path;
      const std::string dpath = d.path;
      const Uuid suuid = sdef.uuid;
      s->obj = sdbus::createObject(*conn, s->path);
      s->obj->registerProperty("UUID").onInterface(gatt_service_interface).withGetter([suuid] { return suuid.to_string(); });
      s->obj->registerProperty("Device").onInterface(gatt_service_interface).withGetter([dpath] { return sdbus::ObjectPath(dpath); });
      s->obj->registerProperty("Primary").onInterface(gatt_service_interface).withGetter([] { return true; });
      s->obj->finishRegistration();
      s->obj->emitInterfacesAddedSignal();
      int k = 0;
      for (const auto& cdef : sdef.characteristics) {
        auto c = std::make_unique<Char>();
        c->path = fmt::format("{}/char{:04x}", s->path, k++ + 2);
        c->def = cdef;
        Char* raw = c.get();
        const std::string address = d.def.address;
        auto& obj = c->obj;
        obj = sdbus::createObject(*conn, c->path);
        obj->registerProperty("UUID").onInterface(gatt_characteristic_interface).withGetter([raw] { return raw->def.uuid.to_string(); });
        obj->registerProperty("Service").onInterface(gatt_characteristic_interface).withGetter([spath] { return sdbus::ObjectPath(spath); });
        obj->registerProperty("Flags").onInterface(gatt_characteristic_interface).withGetter([raw] { return raw->def.flags; });
        obj->registerProperty("Value").onInterface(gatt_characteristic_interface).withGetter([this, raw] {
          return vec(raw->def.value);
        });
        obj->registerProperty("Notifying").onInterface(gatt_characteristic_interface).withGetter([this, raw] {
          return raw->notifying;
        });
        obj->registerMethod("ReadValue")
            .onInterface(gatt_characteristic_interface)
            .implementedAs([this, raw, address](sdbus::Result<std::vector<std::uint8_t>>&& result,
                                                std::map<std::string, sdbus::Variant>) {
              if (intercept("GattCharacteristic1.ReadValue", raw->def.uuid.to_string(), result)) return;
              result.returnResults(vec(raw->def.value));
            });
        obj->registerMethod("WriteValue")
            .onInterface(gatt_characteristic_interface)
            .implementedAs([this, raw, address](sdbus::Result<>&& result, std::vector<std::uint8_t> value,
                                                std::map<std::string, sdbus::Variant> options) {
              if (intercept("GattCharacteristic1.WriteValue", raw->def.uuid.to_string(), result)) return;
              std::string type = "request";
              if (auto it = options.find("type"); it != options.end()) {
                // BlueZ knows these three and refuses any other.
                if (!it->second.containsValueOfType<std::string>()) return invalid_arguments(result);
                type = it->second.get<std::string>();
                if (type != "request" && type != "command" && type != "reliable") return invalid_arguments(result);
              }
              auto& d = dev(address);
              const Bytes bytes(value.begin(), value.end());
              // Recorded only after the fault and type checks, so refused writes do not appear in
              // writes(). The characteristic's own value is left as it is; only send_value()
              // changes it.
              d.writes.push_back(StandInWrite{raw->def.uuid, bytes, type});
              std::optional<Bytes> answer;
              // The handler runs on the loop thread, before the write is answered. Without an
              // answer from it no indication follows.
              if (auto h = d.handlers.find(raw->def.uuid); h != d.handlers.end()) answer = h->second(bytes);
              result.returnResults();
              if (answer) {
                // The indication follows the write's answer.
                loop->post([this, address, uuid = raw->def.uuid, a = *answer](sdbus::IConnection*) {
                  // Found again by address and UUID, since the connection may end before this runs
                  // and take raw with it; send_value() then drops the answer.
                  send_value(address, uuid, a);
                });
              }
            });
        obj->registerMethod("StartNotify").onInterface(gatt_characteristic_interface).implementedAs([this, raw](sdbus::Result<>&& result) {
          if (intercept("GattCharacteristic1.StartNotify", raw->def.uuid.to_string(), result)) return;
          const auto& f = raw->def.flags;
          if (std::find(f.begin(), f.end(), "notify") == f.end() && std::find(f.begin(), f.end(), "indicate") == f.end()) {
            result.returnError(sdbus::Error("org.bluez.Error.NotSupported", "Operation is not supported"));
            return;
          }
          raw->notifying = true;
          raw->obj->emitPropertiesChangedSignal(gatt_characteristic_interface, {"Notifying"});
          result.returnResults();
        });
        obj->registerMethod("StopNotify").onInterface(gatt_characteristic_interface).implementedAs([this, raw](sdbus::Result<>&& result) {
          if (intercept("GattCharacteristic1.StopNotify", raw->def.uuid.to_string(), result)) return;
          raw->notifying = false;
          raw->obj->emitPropertiesChangedSignal(gatt_characteristic_interface, {"Notifying"});
          result.returnResults();
        });
        obj->finishRegistration();
        obj->emitInterfacesAddedSignal();
        s->chars.push_back(std::move(c));
      }
      d.gatt.push_back(std::move(s));
    }
  }

  // Sends one notification as BlueZ does, as a change of the Value property. Nothing is sent when
  // the device is unknown or disconnected, or when the characteristic is missing or not subscribed
  // to, and the test is not told.
  void send_value(const std::string& address, const Uuid& uuid, const Bytes& value) {
    auto it = devices.find(address);
    if (it == devices.end() || !it->second->connected) return;
    auto* c = find_char(*it->second, uuid);
    if (c == nullptr || !c->notifying) return;
    // Stored first, because the signal and a later ReadValue both take the value from here.
    c->def.value = value;
    c->obj->emitPropertiesChangedSignal(gatt_characteristic_interface, {"Value"});
  }

  // Ends the connection in an order a client can follow: the state change first, then each
  // service's characteristics, then the service. The objects are destroyed last because they send
  // their own removal signals. For a device that is not connected it does nothing.
  void link_down(Dev& d) {
    if (!d.connected) return;
    d.connected = false;
    d.resolved = false;
    d.obj->emitPropertiesChangedSignal(device_interface, {"Connected", "ServicesResolved"});
    for (auto& s : d.gatt) {
      for (auto& c : s->chars) c->obj->emitInterfacesRemovedSignal();
      s->obj->emitInterfacesRemovedSignal();
    }
    d.gatt.clear();
  }

  // Takes the device off the bus but leaves its entry in `devices` for the caller to erase. The
  // link goes down first, so its services vanish before it does.
  void forget(Dev& d) {
    link_down(d);
    if (d.exported) {
      d.obj->emitInterfacesRemovedSignal();
      d.obj.reset();
      d.exported = false;
    }
  }

  void add_adapter_object(Adp& a) {
    const std::string name = a.name;
    auto obj = sdbus::createObject(*conn, a.path);
    obj->registerMethod("SetDiscoveryFilter")
        .onInterface(adapter_interface)
        .implementedAs([this, name](sdbus::Result<>&& result, std::map<std::string, sdbus::Variant> filter) {
          if (intercept("Adapter1.SetDiscoveryFilter", name, result)) return;
          // Like BlueZ, a key it does not know, or a value of the wrong
          // type, refuses the whole filter.
          std::vector<std::string> uuids;
          // Collected in a local list and taken over only at the end, so a refused filter leaves
          // the old one in force. A filter without UUIDs replaces it with an empty list, which
          // matches every device. The other keys are checked but do not affect matching.
          for (const auto& [key, value] : filter) {
            if (key == "UUIDs") {
              if (!value.containsValueOfType<std::vector<std::string>>()) return invalid_arguments(result);
              for (auto& u : value.get<std::vector<std::string>>()) {
                if (!Uuid::parse(u)) return invalid_arguments(result);
                uuids.push_back(bytes::ascii_lower(u));
              }
            } else if (key == "Transport") {
              if (!value.containsValueOfType<std::string>()) return invalid_arguments(result);
              const auto t = value.get<std::string>();
              if (t != "auto" && t != "bredr" && t != "le") return invalid_arguments(result);
            } else if (key == "RSSI" || key == "Pathloss") {
              if (!value.containsValueOfType<std::int16_t>() && !value.containsValueOfType<std::uint16_t>()) {
                return invalid_arguments(result);
              }
            } else if (key == "DuplicateData" || key == "Discoverable") {
              if (!value.containsValueOfType<bool>()) return invalid_arguments(result);
            } else if (key == "Pattern") {
              if (!value.containsValueOfType<std::string>()) return invalid_arguments(result);
            } else {
              return invalid_arguments(result);
            }
          }
          adapter(name)->filter = std::move(uuids);
          result.returnResults();
        });
    obj->registerMethod("StartDiscovery").onInterface(adapter_interface).implementedAs([this, name](sdbus::Result<>&& result) {
      if (intercept("Adapter1.StartDiscovery", name, result)) return;
      auto* a = adapter(name);
      if (!a->powered) {
        result.returnError(sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready"));
        return;
      }
      if (a->discovering) {
        result.returnError(sdbus::Error("org.bluez.Error.InProgress", "Operation already in progress"));
        return;
      }
      a->discovering = true;
      a->obj->emitPropertiesChangedSignal(adapter_interface, {"Discovering"});
      result.returnResults();
      // Devices appear after the answer, as signals. Those exported earlier are skipped by
      // export_device().
      for (auto& [address, d] : devices) {
        if (d->adapter == name && matches(*a, *d)) export_device(*d);
      }
    });
    obj->registerMethod("StopDiscovery").onInterface(adapter_interface).implementedAs([this, name](sdbus::Result<>&& result) {
      if (intercept("Adapter1.StopDiscovery", name, result)) return;
      auto* a = adapter(name);
      if (!a->discovering) {
        result.returnError(sdbus::Error("org.bluez.Error.Failed", "No discovery started"));
        return;
      }
      // Devices found so far stay on the bus.
      a->discovering = false;
      a->obj->emitPropertiesChangedSignal(adapter_interface, {"Discovering"});
      result.returnResults();
    });
    obj->registerProperty("Address").onInterface(adapter_interface).withGetter([] { return std::string("00:1A:7D:DA:71:13"); });
    obj->registerProperty("Powered").onInterface(adapter_interface).withGetter([this, name] {
      return adapter(name)->powered;
    });
    obj->registerProperty("Discovering").onInterface(adapter_interface).withGetter([this, name] {
      return adapter(name)->discovering;
    });
    obj->finishRegistration();
    a.obj = std::move(obj);
    a.obj->emitInterfacesAddedSignal();
  }
};

// Blocks until the loop thread has claimed the name and exported the root object, so a client
// started afterwards finds the service. A failure there, such as a bus that cannot be opened, is
// thrown from here.
BluezStandIn::BluezStandIn(const std::string& bus_address) : impl_(std::make_shared<Impl>()) {
  impl_->loop = dbus::DbusLoop::start(bus_address);
  std::promise<void> ready;
  auto fut = ready.get_future();
  impl_->loop->post([impl = impl_.get(), &ready](sdbus::IConnection* connection) {
    try {
      if (connection == nullptr) throw std::runtime_error("no bus: " + impl->loop->open_error());
      impl->conn = connection;
      connection->requestName("org.bluez");
      impl->root = sdbus::createObject(*connection, "/");
      // The object manager at the root lets a client list the adapters, devices and services below
      // it and learn of added and removed ones.
      impl->root->addObjectManager();
      impl->root->finishRegistration();
      // The objects go before the connection does.
      impl->loop->on_stop([impl] {
        impl->hung.clear();
        impl->devices.clear();
        impl->adapters.clear();
        impl->root.reset();
      });
      ready.set_value();
    } catch (...) {
      ready.set_exception(std::current_exception());
    }
  });
  fut.get();
}

// The cleanup registered above uses a plain Impl pointer, so the loop is stopped while impl_ still
// exists.
BluezStandIn::~BluezStandIn() { impl_->loop->stop(); }

void BluezStandIn::add_adapter(const std::string& name, bool powered) {
  impl_->run([this, name, powered] {
    auto a = std::make_unique<Impl::Adp>();
    a->name = name;
    a->path = "/org/bluez/" + name;
    a->powered = powered;
    auto* raw = a.get();
    // In the map before export, because the adapter's getters look it up by name.
    impl_->adapters[name] = std::move(a);
    impl_->add_adapter_object(*raw);
  });
}

void BluezStandIn::remove_adapter(const std::string& name) {
  impl_->run([this, name] {
    // Devices go before their adapter, because their Adapter property reads its path.
    for (auto it = impl_->devices.begin(); it != impl_->devices.end();) {
      if (it->second->adapter == name) {
        impl_->forget(*it->second);
        it = impl_->devices.erase(it);
      } else {
        ++it;
      }
    }
    if (auto* a = impl_->adapter(name)) {
      a->obj->emitInterfacesRemovedSignal();
      impl_->adapters.erase(name);
    }
  });
}

void BluezStandIn::set_powered(const std::string& adapter, bool powered) {
  impl_->run([this, adapter, powered] {
    auto* a = impl_->adapter(adapter);
    // Switching off drops the adapter's links while it still counts as powered and ends discovery;
    // switching on again restores neither.
    if (!powered) {
      for (auto& [address, d] : impl_->devices) {
        if (d->adapter == adapter) impl_->link_down(*d);
      }
      a->discovering = false;
    }
    a->powered = powered;
    a->obj->emitPropertiesChangedSignal(adapter_interface, {"Powered", "Discovering"});
  });
}

// A known device is exported at once, like one BlueZ remembers. Others wait until a running or
// later discovery with a matching filter finds them.
void BluezStandIn::add_device(const std::string& adapter, StandInDevice device, bool known) {
  impl_->run([this, adapter, device = std::move(device), known] {
    auto* a = impl_->adapter(adapter);
    auto d = std::make_unique<Impl::Dev>();
    d->def = device;
    d->adapter = adapter;
    // BlueZ puts underscores for the colons in object paths, so an address starting AA:BB gives
    // dev_AA_BB.
    std::string tail = device.address;
    std::replace(tail.begin(), tail.end(), ':', '_');
    d->path = a->path + "/dev_" + tail;
    auto* raw = d.get();
    impl_->devices[device.address] = std::move(d);
    if (known || (a->discovering && impl_->matches(*a, *raw))) impl_->export_device(*raw);
  });
}

void BluezStandIn::remove_device(const std::string& address) {
  impl_->run([this, address] {
    impl_->forget(impl_->dev(address));
    impl_->devices.erase(address);
  });
}

void BluezStandIn::drop_connection(const std::string& address) {
  impl_->run([this, address] {
    impl_->link_down(impl_->dev(address));
  });
}

void BluezStandIn::set_rssi(const std::string& address, std::int16_t rssi) {
  impl_->run([this, address, rssi] {
    auto& d = impl_->dev(address);
    // The RSSI property is registered only for a device that had a value when exported, so one
    // cannot be added later.
    if (!d.def.rssi) throw std::runtime_error("a device without RSSI keeps none");
    d.def.rssi = rssi;
    if (d.exported) d.obj->emitPropertiesChangedSignal(device_interface, {"RSSI"});
  });
}

void BluezStandIn::set_manufacturer_data(const std::string& address, std::map<std::uint16_t, Bytes> data) {
  impl_->run([this, address, data = std::move(data)] {
    auto& d = impl_->dev(address);
    d.def.manufacturer_data = data;
    if (d.exported) d.obj->emitPropertiesChangedSignal(device_interface, {"ManufacturerData"});
  });
}

void BluezStandIn::notify(const std::string& address, const Uuid& characteristic, Bytes value) {
  impl_->run([this, address, characteristic, value = std::move(value)] {
    impl_->send_value(address, characteristic, value);
  });
}

void BluezStandIn::on_write(const std::string& address, const Uuid& characteristic, WriteHandler handler) {
  // Replaces an earlier handler for the characteristic and stays across reconnections.
  impl_->run([&] { impl_->dev(address).handlers[characteristic] = std::move(handler); });
}

void BluezStandIn::fail(const std::string& method, const std::string& error_name, const std::string& message,
                        std::optional<int> times) {
  impl_->run([&] { impl_->faults.push_back(Impl::Fault{method, sdbus::Error(error_name, message), times}); });
}

void BluezStandIn::hang(const std::string& method) {
  impl_->run([&] { impl_->faults.push_back(Impl::Fault{method, std::nullopt, std::nullopt}); });
}

void BluezStandIn::delay(const std::string& method, std::chrono::milliseconds by) {
  // Good for one call: times is 1, so the next call is answered normally.
  impl_->run([&] { impl_->faults.push_back(Impl::Fault{method, std::nullopt, 1, by}); });
}

void BluezStandIn::clear_faults() {
  impl_->run([&] { impl_->faults.clear(); });
}

std::vector<std::string> BluezStandIn::calls() const {
  std::vector<std::string> out;
  impl_->run([&] { out = impl_->calls; });
  return out;
}

int BluezStandIn::count(const std::string& call) const {
  int n = 0;
  impl_->run([&] { n = static_cast<int>(std::count(impl_->calls.begin(), impl_->calls.end(), call)); });
  return n;
}

bool BluezStandIn::connected(const std::string& address) const {
  bool out = false;
  impl_->run([&] {
    auto it = impl_->devices.find(address);
    // An unknown address counts as not connected here, whereas writes() throws for it.
    out = it != impl_->devices.end() && it->second->connected;
  });
  return out;
}

bool BluezStandIn::discovering(const std::string& adapter) const {
  bool out = false;
  impl_->run([&] {
    auto* a = impl_->adapter(adapter);
    out = a != nullptr && a->discovering;
  });
  return out;
}

std::vector<StandInWrite> BluezStandIn::writes(const std::string& address) const {
  std::vector<StandInWrite> out;
  impl_->run([&] { out = impl_->dev(address).writes; });
  return out;
}

std::vector<std::string> BluezStandIn::discovery_filter(const std::string& adapter) const {
  std::vector<std::string> out;
  impl_->run([&] {
    auto* a = impl_->adapter(adapter);
    // The result is empty both for an unknown adapter and for one without a filter.
    if (a != nullptr) out = a->filter;
  });
  return out;
}

}  // namespace quillmost::platform::ble::testing
