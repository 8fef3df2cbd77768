/*
 * Builds a fake peripheral from the options and acknowledges control point writes. The constructor
 * adds either a Cycling Power or a Fitness Machine service, then the device information, then the
 * write handler. Tests steer the answers through the shared results map and read back what was
 * written with control_writes.
 */
#include "hardware/testing/fake_trainer.hpp"

namespace quillmost::hardware::testing {

FakeTrainer::FakeTrainer(FakeTrainerOptions options) {
  adapter = central.add_adapter();
  ble::PeripheralProperties ad;
  ad.local_name = options.local_name;
  ad.rssi = options.rssi;
  ad.services = {options.cycling_power ? uuids::cycling_power_service : uuids::fitness_machine_service};
  peripheral = adapter->add_peripheral(fake_trainer_id, ad);
  if (options.cycling_power) {
    peripheral->add_service(uuids::cycling_power_service,
                            {{uuids::cycling_power_measurement, CharPropFlags::Notify, {}, {}}});
  } else {
    // Range values are little-endian triples of minimum, maximum and step: the inclination bytes
    // read -200, 200 and 10, the resistance bytes 0, 100 and 1.
    std::vector<ble::FakeCharacteristic> ftms = {
        {uuids::fitness_machine_feature, CharPropFlags::Read, options.feature, {}},
        {uuids::indoor_bike_data, CharPropFlags::Notify, {}, {}},
        {uuids::supported_inclination_range, CharPropFlags::Read, {0x38, 0xFF, 0xC8, 0x00, 0x0A, 0x00}, {}},
        {uuids::supported_resistance_level_range, CharPropFlags::Read, {0, 0, 0x64, 0, 1, 0}, {}},
        {uuids::supported_power_range, CharPropFlags::Read, options.power_range, {}},
        {uuids::fitness_machine_status, CharPropFlags::Notify, {}, {}},
    };
    if (options.control_point) {
      ftms.push_back({uuids::fitness_machine_control_point, CharPropFlags::Write | CharPropFlags::Indicate, {}, {}});
    }
    peripheral->add_service(uuids::fitness_machine_service, ftms);
  }
  peripheral->add_service(uuids::device_information_service,
                          {{uuids::manufacturer_name_string, CharPropFlags::Read, {'A', 'c', 'm', 'e', 0, 0}, {}},
                           {uuids::model_number_string, CharPropFlags::Read, {'R', 'o', 'l', 'l', 'e', 'r'}, {}},
                           {uuids::firmware_revision_string, CharPropFlags::Read, {'1', '.', '2'}, {}}});
  if (options.control_point && options.auto_acknowledge) {
    // The handler is handed to the peripheral, so a strong pointer in it would keep the peripheral
    // alive through itself.
    std::weak_ptr<ble::FakePeripheral> weak = peripheral;
    // Sharing the map lets a test change a result after construction and have the next write use
    // it.
    auto table = results;
    peripheral->on_write(uuids::fitness_machine_control_point,
                         [weak, table](ByteView value, ble::WriteType) -> std::optional<ble::BluetoothError> {
                           // The op code is the first byte, so an empty write gets no indication.
                           if (value.empty()) return std::nullopt;
                           auto p = weak.lock();
                           if (!p) return std::nullopt;
                           const auto it = table->find(value[0]);
                           // An op code without an entry succeeds: a write starting with 05 is
                           // answered 80 05 01.
                           const std::uint8_t result = it == table->end() ? 0x01 : it->second;
                           p->notify(uuids::fitness_machine_control_point, Bytes{0x80, value[0], result});
                           return std::nullopt;
                         });
  }
}

std::vector<std::string> FakeTrainer::control_writes() const {
  std::vector<std::string> out;
  for (const auto& w : peripheral->writes()) {
    if (w.uuid == uuids::fitness_machine_control_point) out.push_back(bytes::to_hex(w.value));
  }
  return out;
}

}  // namespace quillmost::hardware::testing
