#pragma once
// The trainer's device report: what the trainer serves, what was read from
// it and, connection by connection, every control point write and every
// notification with its time. Recording starts when the trainer is paired:
// every connection's link is wrapped in a RecordingLink that writes into the
// trainer's ReportRecorder and otherwise behaves exactly like the link.
//
//   auto recorder = new_report_recorder();
//   auto link = co_await record_connected_trainer(clock, adapter, id, recorder);
//   ...
//   std::string json = write_device_report(device_report_snapshot(*recorder));

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/json_record.hpp"
#include "hardware/trainer_link.hpp"
#include "hardware/errors.hpp"

namespace quillmost::hardware {

struct ReportRead {
  Uuid uuid;
  std::optional<Bytes> value;  // nothing when the read answered nothing
  bool operator==(const ReportRead&) const = default;
};

struct ReportEvent {
  enum class Kind : std::uint8_t { Write, Notification };
  Kind kind = Kind::Write;
  double t_s = 0;  // seconds since the start of the connection, to 0.0001 s
  Uuid uuid;       // notifications
  Bytes bytes;
  std::optional<std::string> failed;  // writes: why the write failed
  bool operator==(const ReportEvent&) const = default;
};

struct ReportConnection {
  std::vector<ReportEvent> events;
  std::optional<double> ended_s;
  std::uint64_t readings_cut = 0;
  bool operator==(const ReportConnection&) const = default;
};

struct DeviceReport {
  std::uint32_t format_version = 1;
  TrainerIdentity identity;
  ServedAttributes served;
  std::vector<ReportRead> reads;
  std::vector<ReportConnection> connections;
  bool operator==(const DeviceReport&) const = default;
};

// The report file's members: uuids as text, bytes as upper-case hex.
namespace detail {
void write_uuid(json::ValueWriter& w, const Uuid& uuid);
void write_uuid_set(json::ValueWriter& w, const std::set<Uuid>& uuids);
void write_optional_hex(json::ValueWriter& w, const std::optional<Bytes>& bytes);
}  // namespace detail

constexpr auto json_record(json::Tag<ServedAttributes>) {
  using S = ServedAttributes;
  return json::record<S>(
      "ServedAttributes", json::RecordRules{},
      json::field("services", &S::services).writing(detail::write_uuid_set).typed("string[]"),
      json::field("characteristics", &S::characteristics).writing(detail::write_uuid_set).typed("string[]"));
}
constexpr auto json_record(json::Tag<ReportRead>) {
  using R = ReportRead;
  return json::record<R>("ReportRead", json::RecordRules{},
                         json::field("uuid", &R::uuid).writing(detail::write_uuid).typed("string"),
                         json::field("hex", &R::value).writing(detail::write_optional_hex).typed("string | null"));
}
// A write's members (kind, t_s, hex, failed when it failed) differ from a
// notification's (kind, t_s, uuid, hex).
void json_write(json::ValueWriter& w, const ReportEvent& event);
constexpr auto json_record(json::Tag<ReportConnection>) {
  using C = ReportConnection;
  return json::record<C>("ReportConnection", json::RecordRules{}, json::field("events", &C::events),
                         json::field("ended_s", &C::ended_s, json::omit_none),
                         json::field("readings_cut", &C::readings_cut));
}
constexpr auto json_record(json::Tag<DeviceReport>) {
  using D = DeviceReport;
  return json::record<D>("DeviceReport", json::RecordRules{}, json::field("format_version", &D::format_version),
                         json::field("identity", &D::identity), json::field("served", &D::served),
                         json::field("reads", &D::reads), json::field("connections", &D::connections));
}

// Seconds of an elapsed time rounded to 0.0001 s.
double report_seconds(std::chrono::nanoseconds elapsed);

// One per held trainer; every operation takes the recorder's lock for its few
// steps only.
//
// Every connection and all its control traffic are kept for as long as the
// trainer is held, apart from the data notifications that come more than ten
// minutes into a connection (only counted, in `readings_cut`). The recorder
// still has an outer bound, so that a trainer held for days on a flapping link
// cannot grow it without end: the bounds lie far beyond any ride (a demand and
// its answer four times a second for more than twelve hours; hundreds of
// reconnections). Past them the oldest connection goes first, notifications
// count in `readings_cut`, and writes are not recorded.
class ReportRecorder {
 public:
  static constexpr std::size_t max_connections = 256;
  static constexpr std::size_t max_events_per_connection = 400000;

  using ConnectionIndex = std::uint64_t;
  using EventIndex = std::optional<std::size_t>;

  ConnectionIndex begin_connection(const ServedAttributes& served, async::Instant now);
  EventIndex record_write(ConnectionIndex connection, ByteView bytes, async::Instant now);
  void mark_write_failed(ConnectionIndex connection, EventIndex event, std::string text);
  void record_read(const Uuid& uuid, const std::optional<Bytes>& value);
  void record_notification(ConnectionIndex connection, const ble::Notification& notification, async::Instant now);
  void mark_connection_ended(ConnectionIndex connection, async::Instant now);

  DeviceReport snapshot() const;

 private:
  struct Kept {
    ReportConnection connection;
    async::Instant started;
  };
  Kept* find(ConnectionIndex connection);

  mutable std::mutex mutex_;
  bool served_set_ = false;
  ServedAttributes served_;
  std::vector<ReportRead> reads_;
  std::vector<Kept> connections_;
  ConnectionIndex first_kept_ = 0;  // index of connections_[0]
};

std::shared_ptr<ReportRecorder> new_report_recorder();

// A snapshot with the identity computed from the reads of 0x2A29, 0x2A24 and
// 0x2A26.
DeviceReport device_report_snapshot(const ReportRecorder& recorder);

// The report as JSON text, two-space indent.
std::string write_device_report(const DeviceReport& report);

// The link of one recorded connection.
class RecordingLink final : public TrainerLink {
 public:
  RecordingLink(async::Clock& clock, std::shared_ptr<TrainerLink> inner, std::shared_ptr<ReportRecorder> recorder,
                ReportRecorder::ConnectionIndex connection);

  asio::awaitable<std::expected<void, TrainerError>> write_control_point(Bytes value) override;
  asio::awaitable<std::expected<std::unique_ptr<TrainerNotifications>, TrainerError>> notifications() override;
  asio::awaitable<bool> is_connected() override;
  ServedAttributes served_attributes() const override { return inner_->served_attributes(); }
  bool has_control_point() const override { return inner_->has_control_point(); }
  asio::awaitable<std::optional<Bytes>> read_characteristic(Uuid uuid) override;
  asio::awaitable<std::optional<std::string>> read_advertised_name() override;
  asio::awaitable<void> disconnect() override;

  ReportRecorder::ConnectionIndex connection() const { return connection_; }
  const std::shared_ptr<ReportRecorder>& recorder() const { return recorder_; }

 private:
  async::Clock& clock_;
  std::shared_ptr<TrainerLink> inner_;
  std::shared_ptr<ReportRecorder> recorder_;
  ReportRecorder::ConnectionIndex connection_;
};

// Wraps a link that has just connected: begins a connection in the recorder.
std::shared_ptr<TrainerLink> record_link(async::Clock& clock, std::shared_ptr<TrainerLink> link,
                                         std::shared_ptr<ReportRecorder> recorder);

// One connection attempt for the trainer tasks: connect_trainer_device, and on
// success the recorded link. A failed attempt records nothing.
asio::awaitable<std::expected<std::shared_ptr<TrainerLink>, DeviceError>> record_connected_trainer(
    async::Clock& clock, std::shared_ptr<ble::Adapter> adapter, std::string id,
    std::shared_ptr<ReportRecorder> recorder);

}  // namespace quillmost::hardware
