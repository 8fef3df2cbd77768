#pragma once
// The Bluetooth LE central on Linux: BlueZ over D-Bus.
//
// Adapters are BlueZ's org.bluez.Adapter1 objects, peripherals its
// org.bluez.Device1 objects, services and characteristics its GattService1
// and GattCharacteristic1 objects. The backend mirrors BlueZ's objects
// (GetManagedObjects, then InterfacesAdded / InterfacesRemoved and
// PropertiesChanged), so immediate questions need no bus round trip; every
// radio operation is an asynchronous D-Bus call (see bluez_dbus.hpp: one
// connection with its own loop thread; the runtime's threads never wait on
// the bus).
//
//   auto central = make_bluez_central(bluez_options_from_environment());
//   auto adapters = co_await central->adapters();   // "No Bluetooth adapter
//                                                   // available" without BlueZ
//
// Mapping of the operations:
//   start_scan     SetDiscoveryFilter {UUIDs, Transport "le"} + StartDiscovery
//                  (InProgress: this client's discovery runs already)
//   stop_scan      StopDiscovery
//   events         Device1 appearing (DeviceDiscovered), its advertisement
//                  properties changing (ManufacturerData, ServiceData, UUIDs,
//                  or else RSSI / Name / TxPower: one event per change),
//                  Connected (DeviceConnected / DeviceDisconnected),
//                  ServicesResolved (DeviceServicesModified), Powered
//                  (StateUpdate); the stream ends when the adapter goes
//                  (also when BlueZ leaves the bus or the bus itself goes)
//   connect        Device1.Connect; discover_services waits for
//                  ServicesResolved
//   read / write   ReadValue / WriteValue with type "request" or "command"
//   subscribe      StartNotify; notifications are the PropertiesChanged of
//                  Value of the subscribed characteristics
//
// Links: a peripheral handle that connected a device and is dropped while
// that connection is still up (and no other handle connected it since)
// disconnects it, also when it outlives the central; a connect() that was
// abandoned (cancelled) and succeeded anyway is disconnected, and one that
// timed out is called off: no connection is left open in BlueZ that nobody
// holds. A link that drops before connect() has run on after BlueZ's answer
// makes connect() fail with "Not connected".
//
// Errors: NotPermitted, NotAuthorized and AccessDenied read "Permission
// denied"; UnknownObject and DoesNotExist "Device not found"; NotConnected
// "Not connected"; NotReady (the adapter is off) "Runtime Error: the
// Bluetooth adapter is powered off"; a call without an answer within the
// call limit "Timed out after ..."; no BlueZ on the bus, or no bus, "No
// Bluetooth adapter available"; Failed, InProgress and the rest "Runtime
// Error: " followed by BlueZ's text.

#include <chrono>
#include <memory>
#include <string>

#include "platform/ble/central.hpp"

namespace quillmost::platform::ble {

struct BluezOptions {
  // The D-Bus address of the bus BlueZ is on; empty: the system bus.
  std::string bus_address;
  // The limit of one D-Bus call (BlueZ's own limits are shorter for most
  // operations), and of the wait for a connected device's services.
  std::chrono::milliseconds call_timeout{25000};
};

// The options the environment asks for: QUILLMOST_BLUEZ_BUS, when set, is
// the bus address (tests run a private bus with a stand-in BlueZ).
BluezOptions bluez_options_from_environment();

// The BlueZ central. Opening it never waits on the bus: its connection opens
// on the central's own D-Bus thread, and the first adapters() learns
// BlueZ's objects.
std::shared_ptr<Central> make_bluez_central(BluezOptions options);

}  // namespace quillmost::platform::ble
