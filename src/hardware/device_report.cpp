/*
 * Keeps a log of what passes between the program and a trainer, and turns it into a report that
 * can be written as JSON. RecordingLink and RecordedNotifications wrap the real link and its
 * notification stream, pass calls on and note writes, reads, notifications and the end of the
 * connection in a ReportRecorder. The recorder guards its data with one mutex and limits
 * connections and events. begin_connection has to come first, since its index ties later entries
 * to their connection; device_report_snapshot then works on a copy.
 */
#include "hardware/device_report.hpp"

#include <cctype>
#include <cmath>

#include "common/errors.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
// Measured from the start of the connection; it limits notifications other than those of the
// control point and the machine status.
constexpr auto data_window = 600s;

std::string upper_hex(ByteView bytes) {
  std::string text = bytes::to_hex(bytes);
  // std::toupper is undefined for a negative value other than EOF, so the char goes through
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Rounds to four decimals: 1,234,560,000 ns splits into 1 s and 234,560,000 ns, makes 1.23456 and
// comes out as 1.2346.
double report_seconds(std::chrono::nanoseconds elapsed) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - secs;
  const double seconds = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  return std::round(seconds * 10000.0) / 10000.0;
}

// Takes no lock itself, so the caller must hold mutex_ and use the pointer only while holding it.
// With first_kept_ at 3, connection 5 is found at position 2; a connection already dropped, or one
// not yet begun, gives nullptr.
ReportRecorder::Kept* ReportRecorder::find(ConnectionIndex connection) {
  if (connection < first_kept_) return nullptr;
  const auto at = connection - first_kept_;
  if (at >= connections_.size()) return nullptr;
  return &connections_[at];
}

ReportRecorder::ConnectionIndex ReportRecorder::begin_connection(const ServedAttributes& served,
                                                                 async::Instant now) {
  std::lock_guard lock(mutex_);
  if (!served_set_) {
    served_ = served;
    served_set_ = true;
  }
  if (connections_.size() >= max_connections) {
    connections_.erase(connections_.begin());
    // Moves with the erased entry, so indices already handed out keep pointing at the same
    // connections. Without it they would be off by one.
    ++first_kept_;
  }
  connections_.push_back(Kept{ReportConnection{}, now});
  return first_kept_ + connections_.size() - 1;
}

ReportRecorder::EventIndex ReportRecorder::record_write(ConnectionIndex connection, ByteView bytes,
                                                        async::Instant now) {
  std::lock_guard lock(mutex_);
  Kept* kept = find(connection);
  // No index comes back when the connection was dropped or its event list is full;
  // mark_write_failed then does nothing. Events are only appended, so an index given out stays
  // right.
  if (!kept || kept->connection.events.size() >= max_events_per_connection) return std::nullopt;
  ReportEvent event;
  event.kind = ReportEvent::Kind::Write;
  event.t_s = report_seconds(async::saturating_elapsed(now, kept->started));
  event.bytes.assign(bytes.begin(), bytes.end());
  kept->connection.events.push_back(std::move(event));
  return kept->connection.events.size() - 1;
}

void ReportRecorder::mark_write_failed(ConnectionIndex connection, EventIndex event, std::string text) {
  std::lock_guard lock(mutex_);
  Kept* kept = find(connection);
  if (!kept || !event || *event >= kept->connection.events.size()) return;
  ReportEvent& e = kept->connection.events[*event];
  if (e.kind != ReportEvent::Kind::Write) return;
  e.failed = std::move(text);
}

void ReportRecorder::record_read(const Uuid& uuid, const std::optional<Bytes>& value) {
  std::lock_guard lock(mutex_);
  for (const auto& read : reads_) {
    // The first read of a UUID is the one kept, even if it brought no value.
    if (read.uuid == uuid) return;
  }
  reads_.push_back(ReportRead{uuid, value});
}

void ReportRecorder::record_notification(ConnectionIndex connection, const ble::Notification& notification,
                                         async::Instant now) {
  std::lock_guard lock(mutex_);
  Kept* kept = find(connection);
  if (!kept) return;
  const auto elapsed = async::saturating_elapsed(now, kept->started);
  const bool control = notification.uuid == uuids::fitness_machine_control_point ||
                       notification.uuid == uuids::fitness_machine_status;
  // Control point and status messages are kept past the 600 s, but the event limit, shared with
  // writes, applies to them too. What is not stored is counted in readings_cut.
  if ((control || elapsed <= data_window) && kept->connection.events.size() < max_events_per_connection) {
    ReportEvent event;
    event.kind = ReportEvent::Kind::Notification;
    event.t_s = report_seconds(elapsed);
    event.uuid = notification.uuid;
    event.bytes = notification.value;
    kept->connection.events.push_back(std::move(event));
  } else {
    kept->connection.readings_cut += 1;
  }
}

void ReportRecorder::mark_connection_ended(ConnectionIndex connection, async::Instant now) {
  std::lock_guard lock(mutex_);
  Kept* kept = find(connection);
  // The end can be reported by the notification stream, a connection check and disconnect; the
  // first report sets the time and the rest change nothing.
  if (!kept || kept->connection.ended_s) return;
  kept->connection.ended_s = report_seconds(async::saturating_elapsed(now, kept->started));
}

DeviceReport ReportRecorder::snapshot() const {
  std::lock_guard lock(mutex_);
  DeviceReport report;
  report.served = served_;
  report.reads = reads_;
  report.connections.reserve(connections_.size());
  for (const auto& kept : connections_) report.connections.push_back(kept.connection);
  return report;
}

std::shared_ptr<ReportRecorder> new_report_recorder() { return std::make_shared<ReportRecorder>(); }

// Fills in the identity from the recorded reads of the copy; a text that was not read, or was read
// without a value, stays empty.
DeviceReport device_report_snapshot(const ReportRecorder& recorder) {
  DeviceReport report = recorder.snapshot();
  auto text_of = [&](const Uuid& uuid) -> std::optional<std::string> {
    for (const auto& read : report.reads) {
      if (read.uuid == uuid) return read.value ? device_information_text(*read.value) : std::nullopt;
    }
    return std::nullopt;
  };
  report.identity.manufacturer = text_of(uuids::manufacturer_name_string);
  report.identity.model = text_of(uuids::model_number_string);
  report.identity.firmware = text_of(uuids::firmware_revision_string);
  return report;
}

namespace detail {

void write_uuid(json::ValueWriter& w, const Uuid& uuid) { w.string(uuid.to_string()); }

void write_uuid_set(json::ValueWriter& w, const std::set<Uuid>& uuids) {
  w.begin_array();
  for (const auto& uuid : uuids) write_uuid(w, uuid);
  w.end_array();
}

void write_optional_hex(json::ValueWriter& w, const std::optional<Bytes>& bytes) {
  if (bytes) {
    w.string(upper_hex(*bytes));
  } else {
    w.null();
  }
}

}  // namespace detail

void json_write(json::ValueWriter& w, const ReportEvent& event) {
  w.begin_object();
  if (event.kind == ReportEvent::Kind::Write) {
    w.member("kind", "write");
    w.member("t_s", event.t_s);
    w.member("hex", upper_hex(event.bytes));
    if (event.failed) w.member("failed", *event.failed);
  } else {
    w.member("kind", "notification");
    w.member("t_s", event.t_s);
    w.key("uuid");
    detail::write_uuid(w, event.uuid);
    w.member("hex", upper_hex(event.bytes));
  }
  w.end_object();
}

std::string write_device_report(const DeviceReport& report) { return json::write_pretty(report); }

RecordingLink::RecordingLink(async::Clock& clock, std::shared_ptr<TrainerLink> inner,
                             std::shared_ptr<ReportRecorder> recorder, ReportRecorder::ConnectionIndex connection)
    : clock_(clock), inner_(std::move(inner)), recorder_(std::move(recorder)), connection_(connection) {}

asio::awaitable<std::expected<void, TrainerError>> RecordingLink::write_control_point(Bytes value) {
  // Recorded before the write is awaited: value is moved away in the next statement, and a
  // notification arriving meanwhile then follows its write in the log.
  const auto event = recorder_->record_write(connection_, value, clock_.now());
  auto result = co_await inner_->write_control_point(std::move(value));
  if (!result) recorder_->mark_write_failed(connection_, event, result.error().message());
  co_return result;
}

namespace {

class RecordedNotifications final : public TrainerNotifications {
 public:
  RecordedNotifications(async::Clock& clock, std::unique_ptr<TrainerNotifications> inner,
                        std::shared_ptr<ReportRecorder> recorder, ReportRecorder::ConnectionIndex connection)
      : clock_(clock), inner_(std::move(inner)), recorder_(std::move(recorder)), connection_(connection) {}

  asio::awaitable<std::optional<ble::Notification>> next() override {
    // After the end the inner stream is not asked again; further calls return nothing at once.
    if (ended_) co_return std::nullopt;
    auto notification = co_await inner_->next();
    if (notification) {
      recorder_->record_notification(connection_, *notification, clock_.now());
    } else {
      ended_ = true;
      recorder_->mark_connection_ended(connection_, clock_.now());
    }
    co_return notification;
  }

 private:
  // A plain reference, so the clock must outlive the stream; the recorder is shared and kept alive
  // here.
  async::Clock& clock_;
  std::unique_ptr<TrainerNotifications> inner_;
  std::shared_ptr<ReportRecorder> recorder_;
  ReportRecorder::ConnectionIndex connection_;
  bool ended_ = false;
};

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<TrainerNotifications>, TrainerError>> RecordingLink::notifications() {
  QUILLMOST_CO_TRY(inner, co_await inner_->notifications());
  std::unique_ptr<TrainerNotifications> wrapped =
      std::make_unique<RecordedNotifications>(clock_, std::move(inner), recorder_, connection_);
  co_return wrapped;
}

asio::awaitable<bool> RecordingLink::is_connected() {
  const bool connected = co_await inner_->is_connected();
  if (!connected) recorder_->mark_connection_ended(connection_, clock_.now());
  co_return connected;
}

asio::awaitable<std::optional<Bytes>> RecordingLink::read_characteristic(Uuid uuid) {
  auto value = co_await inner_->read_characteristic(uuid);
  recorder_->record_read(uuid, value);
  co_return value;
}

asio::awaitable<std::optional<std::string>> RecordingLink::read_advertised_name() {
  // Passed straight through; the name is not recorded.
  return inner_->read_advertised_name();
}

asio::awaitable<void> RecordingLink::disconnect() {
  co_await inner_->disconnect();
  // The time is taken after the inner disconnect has finished, and counts only if no end was noted
  // before.
  recorder_->mark_connection_ended(connection_, clock_.now());
}

std::shared_ptr<TrainerLink> record_link(async::Clock& clock, std::shared_ptr<TrainerLink> link,
                                         std::shared_ptr<ReportRecorder> recorder) {
  // Has to run before the next line, which moves link and recorder away.
  const auto index = recorder->begin_connection(link->served_attributes(), clock.now());
  return std::make_shared<RecordingLink>(clock, std::move(link), std::move(recorder), index);
}

asio::awaitable<std::expected<std::shared_ptr<TrainerLink>, DeviceError>> record_connected_trainer(
    async::Clock& clock, std::shared_ptr<ble::Adapter> adapter, std::string id,
    std::shared_ptr<ReportRecorder> recorder) {
  // The recorder gets a connection only once connecting has succeeded.
  QUILLMOST_CO_TRY(link, co_await connect_trainer_device(clock, std::move(adapter), std::move(id)));
  co_return record_link(clock, std::move(link), std::move(recorder));
}

}  // namespace quillmost::hardware
