#pragma once
// The UUIDs the device code and the virtual devices speak: Bluetooth SIG
// assigned numbers and the Click shifter's own service. One home for them, so
// the decoders and the virtual devices that serve them cannot drift apart.

#include "platform/ble/uuid.hpp"

namespace quillmost::platform::ble::uuids {

using namespace quillmost::platform::ble::literals;

// Services.
inline constexpr Uuid fitness_machine_service = sig_uuid(0x1826);
inline constexpr Uuid cycling_power_service = sig_uuid(0x1818);
inline constexpr Uuid heart_rate_service = sig_uuid(0x180D);
inline constexpr Uuid device_information_service = sig_uuid(0x180A);
inline constexpr Uuid battery_service = sig_uuid(0x180F);
inline constexpr Uuid weight_scale_service = sig_uuid(0x181D);

// Fitness Machine characteristics.
inline constexpr Uuid fitness_machine_feature = sig_uuid(0x2ACC);
inline constexpr Uuid indoor_bike_data = sig_uuid(0x2AD2);
inline constexpr Uuid training_status = sig_uuid(0x2AD3);
inline constexpr Uuid supported_inclination_range = sig_uuid(0x2AD5);
inline constexpr Uuid supported_resistance_level_range = sig_uuid(0x2AD6);
inline constexpr Uuid supported_power_range = sig_uuid(0x2AD8);
inline constexpr Uuid fitness_machine_control_point = sig_uuid(0x2AD9);
inline constexpr Uuid fitness_machine_status = sig_uuid(0x2ADA);

// Cycling Power.
inline constexpr Uuid cycling_power_measurement = sig_uuid(0x2A63);
inline constexpr Uuid cycling_power_feature = sig_uuid(0x2A65);

// Heart Rate.
inline constexpr Uuid heart_rate_measurement = sig_uuid(0x2A37);
inline constexpr Uuid body_sensor_location = sig_uuid(0x2A38);

// Device Information, Battery, Weight.
inline constexpr Uuid manufacturer_name_string = sig_uuid(0x2A29);
inline constexpr Uuid model_number_string = sig_uuid(0x2A24);
inline constexpr Uuid serial_number_string = sig_uuid(0x2A25);
inline constexpr Uuid firmware_revision_string = sig_uuid(0x2A26);
inline constexpr Uuid battery_level = sig_uuid(0x2A19);
inline constexpr Uuid weight = sig_uuid(0x2A98);

// The Client Characteristic Configuration descriptor (notifications on/off).
inline constexpr Uuid client_characteristic_configuration = sig_uuid(0x2902);

// The Click shifter's own service and its three characteristics.
inline constexpr Uuid click_service = "00000001-19ca-4651-86e5-fa29dcdd09d1"_uuid;
inline constexpr Uuid click_measurement = "00000002-19ca-4651-86e5-fa29dcdd09d1"_uuid;
inline constexpr Uuid click_control = "00000003-19ca-4651-86e5-fa29dcdd09d1"_uuid;
inline constexpr Uuid click_response = "00000004-19ca-4651-86e5-fa29dcdd09d1"_uuid;

// The maker's company identifier in the Click's manufacturer data.
inline constexpr std::uint16_t click_company_id = 0x094A;

}  // namespace quillmost::platform::ble::uuids
