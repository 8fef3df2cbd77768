/*
 * Exercises the report from recording to JSON text. Most tests drive a ReportRecorder directly
 * with hand-made instants, so hours of riding pass without a clock, then compare what a snapshot
 * holds. Two tests cover the identity and the exact JSON; the one for the document builds its
 * DeviceReport by hand and needs no recorder. The last test goes through record_connected_trainer
 * and a fake trainer on a TestRuntime, which shows that the wrapped link feeds the recorder by
 * itself.
 */
#include "hardware/device_report.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "hardware/testing/fake_trainer.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
// Deliberately not the clock's zero: an event at t0 + 600s must be reported as 600.0, which fails
// if the recorder keeps absolute times instead of times since the connection began.
const async::Instant t0 = async::Instant{} + 1000s;

ble::Notification note(const Uuid& uuid, Bytes value) { return ble::Notification{uuid, std::move(value)}; }

// Of five notifications three stay. Bike data at exactly 600 s is kept, bike data just after it
// and power data at 700 s are only counted (readings_cut is 2), while control point and status
// notifications are kept however late they come.
TEST(ReportRecorder, TenMinuteCutKeepsControlTraffic) {
  ReportRecorder recorder;
  const auto c = recorder.begin_connection({}, t0);
  recorder.record_notification(c, note(uuids::indoor_bike_data, {1}), t0 + 600s);
  // 100 us is 0.0001 s, the smallest step that t_s can show, so this pins the limit as inclusive:
  // 600.0 s is in, 600.0001 s is out.
  recorder.record_notification(c, note(uuids::indoor_bike_data, {2}), t0 + 600s + 100us);
  recorder.record_notification(c, note(uuids::cycling_power_measurement, {3}), t0 + 700s);
  recorder.record_notification(c, note(uuids::fitness_machine_control_point, {0x80, 0, 1}), t0 + 700s);
  recorder.record_notification(c, note(uuids::fitness_machine_status, {4}), t0 + 800s);
  const auto report = recorder.snapshot();
  ASSERT_EQ(report.connections.size(), 1U);
  const auto& events = report.connections[0].events;
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].t_s, 600.0);
  EXPECT_EQ(events[1].uuid, uuids::fitness_machine_control_point);
  EXPECT_EQ(events[2].uuid, uuids::fitness_machine_status);
  EXPECT_EQ(report.connections[0].readings_cut, 2U);
}

// One connection goes through every recording call, then a second begins with other served
// attributes. The checks pin which value wins when something is recorded twice.
TEST(ReportRecorder, WritesReadsAndEnds) {
  ReportRecorder recorder;
  ServedAttributes first{{uuids::fitness_machine_service}, {}};
  ServedAttributes second{{uuids::cycling_power_service}, {}};
  const auto c0 = recorder.begin_connection(first, t0);
  // 1.23456789 s is rounded, not truncated, to four decimals: t_s becomes 1.2346.
  const auto w = recorder.record_write(c0, Bytes{0x00}, t0 + 1234567890ns);
  recorder.mark_write_failed(c0, w, "control point write failed: Not connected");
  recorder.record_notification(c0, note(uuids::indoor_bike_data, {1}), t0 + 2s);
  // Writes and notifications share one run of indices within a connection: the write is event 0
  // and the notification event 1. Marking must therefore check the kind as well as the range.
  recorder.mark_write_failed(c0, 1, "not a write");  // a notification: nothing happens
  recorder.mark_write_failed(c0, 9, "no such event");
  recorder.record_read(uuids::manufacturer_name_string, Bytes{'A'});
  // A second read of the same uuid is dropped, so the first value, A, stays. The unanswered model
  // read below still gets its own entry, which makes two reads in all.
  recorder.record_read(uuids::manufacturer_name_string, Bytes{'B'});
  recorder.record_read(uuids::model_number_string, std::nullopt);
  recorder.mark_connection_ended(c0, t0 + 3s);
  recorder.mark_connection_ended(c0, t0 + 4s);  // the first end stays
  // The report has one served set for the whole trainer, taken from the first connection; what
  // this later one serves does not replace it.
  const auto c1 = recorder.begin_connection(second, t0 + 10s);
  recorder.record_write(c1, Bytes{0x07}, t0 + 10s);

  // Taken with device_report_snapshot because the identity is computed there from the recorded
  // reads. The model read had no value, so the model stays empty.
  const auto report = device_report_snapshot(recorder);
  EXPECT_EQ(report.served, first);
  ASSERT_EQ(report.reads.size(), 2U);
  EXPECT_EQ(report.reads[0].value, Bytes{'A'});
  EXPECT_EQ(report.identity.manufacturer, "A");
  EXPECT_EQ(report.identity.model, std::nullopt);
  ASSERT_EQ(report.connections.size(), 2U);
  EXPECT_EQ(report.connections[0].events[0].t_s, 1.2346);
  EXPECT_EQ(report.connections[0].events[0].failed, "control point write failed: Not connected");
  EXPECT_FALSE(report.connections[0].events[1].failed);
  EXPECT_EQ(report.connections[0].ended_s, 3.0);
  EXPECT_EQ(report.connections[1].ended_s, std::nullopt);
}

TEST(ReportRecorder, KeepsEveryConnectionAndAllControlTraffic) {
  // A trainer held for a long time: every connection stays, in order, and
  // control traffic is never cut however long a connection runs.
  ReportRecorder recorder;
  std::vector<ReportRecorder::ConnectionIndex> indices;
  for (std::size_t i = 0; i < 40; ++i) {
    indices.push_back(recorder.begin_connection({}, t0));
    // The payload carries the loop number, so the checks below can tell which connection stands
    // first and which last.
    recorder.record_write(indices.back(), Bytes{static_cast<std::uint8_t>(i)}, t0);
  }
  recorder.mark_connection_ended(indices[0], t0 + 1s);
  auto report = recorder.snapshot();
  ASSERT_EQ(report.connections.size(), 40U);
  EXPECT_EQ(report.connections.front().events[0].bytes, Bytes{0});
  EXPECT_EQ(report.connections.back().events[0].bytes, Bytes{39});
  EXPECT_EQ(report.connections.front().ended_s, 1.0);

  ReportRecorder busy;
  const auto c = busy.begin_connection({}, t0);
  // At four demands a second, 40000 of them last 10000 s, far past the ten-minute cut. With their
  // answers they make 80000 events, still well below max_events_per_connection, so neither limit
  // may drop anything.
  constexpr std::size_t commands = 40000;  // a long ride's worth of demands
  for (std::size_t i = 0; i < commands; ++i) {
    const auto at = t0 + std::chrono::milliseconds(250 * i);
    // Tests that an index was returned, not its value: the first event's index is 0, and an
    // optional holding 0 still counts as true.
    ASSERT_TRUE(busy.record_write(c, Bytes{0x05, 0xC8, 0x00}, at));
    busy.record_notification(c, note(uuids::fitness_machine_control_point, {0x80, 0x05, 0x01}), at);
  }
  report = busy.snapshot();
  EXPECT_EQ(report.connections[0].events.size(), 2 * commands);
  EXPECT_EQ(report.connections[0].readings_cut, 0U);
  // Recording into a connection that never began changes nothing.
  EXPECT_EQ(busy.record_write(7, Bytes{0}, t0), std::nullopt);
  busy.mark_connection_ended(7, t0);
  // The whole reports are compared, so a change anywhere, not only in the events, would show.
  EXPECT_EQ(busy.snapshot(), report);
}

TEST(ReportRecorder, HasAnOuterBoundFarBeyondAnyRide) {
  ReportRecorder recorder;
  std::vector<ReportRecorder::ConnectionIndex> indices;
  // 259 connections begin and 256 fit, so numbers 0, 1 and 2 are dropped. The byte wraps for the
  // last three (256 becomes 0), which means a 3 at the front can only come from connection 3.
  for (std::size_t i = 0; i < ReportRecorder::max_connections + 3; ++i) {
    indices.push_back(recorder.begin_connection({}, t0));
    recorder.record_write(indices.back(), Bytes{static_cast<std::uint8_t>(i)}, t0);
  }
  auto report = recorder.snapshot();
  ASSERT_EQ(report.connections.size(), ReportRecorder::max_connections);
  EXPECT_EQ(report.connections.front().events[0].bytes, Bytes{3});  // the oldest three went
  // Recording into a connection that was let go changes nothing.
  recorder.record_write(indices[0], Bytes{0xFF}, t0);
  // A ConnectionIndex is not a position in the kept list: after the drop, index 0 must find
  // nothing rather than the connection that now stands first.
  recorder.mark_connection_ended(indices[0], t0);
  EXPECT_EQ(recorder.snapshot(), report);

  ReportRecorder busy;
  const auto c = busy.begin_connection({}, t0);
  // All at t0 and all control point traffic, so the ten-minute cut plays no part. Of 400005
  // notifications 400000 are kept and 5 counted.
  for (std::size_t i = 0; i < ReportRecorder::max_events_per_connection + 5; ++i) {
    busy.record_notification(c, note(uuids::fitness_machine_control_point, {1}), t0);
  }
  // A write to a full connection gets no index and is not counted either: readings_cut stays at 5
  // below.
  EXPECT_EQ(busy.record_write(c, Bytes{0}, t0), std::nullopt);
  report = busy.snapshot();
  EXPECT_EQ(report.connections[0].events.size(), ReportRecorder::max_events_per_connection);
  EXPECT_EQ(report.connections[0].readings_cut, 5U);
}

// Text that is not valid UTF-8 gives no identity value, while surrounding blanks and trailing zero
// bytes are stripped from text that is. The raw bytes stay in the reads either way, as the hex
// check at the end shows.
TEST(DeviceReportIdentity, TextRules) {
  ReportRecorder recorder;
  recorder.record_read(uuids::manufacturer_name_string, Bytes{0xFF, 0xFE});  // not UTF-8
  recorder.record_read(uuids::firmware_revision_string, Bytes{' ', '2', 0, 0});
  const auto report = device_report_snapshot(recorder);
  EXPECT_EQ(report.identity.manufacturer, std::nullopt);
  EXPECT_EQ(report.identity.firmware, "2");
  const auto text = write_device_report(report);
  EXPECT_NE(text.find("\"hex\": \"FFFE\""), std::string::npos) << text;
}

// Compares the complete text, so member order, indentation and number format are all fixed here; a
// change to any json_record of the report must be matched in this string.
TEST(WriteDeviceReport, Document) {
  DeviceReport report;
  report.identity.manufacturer = "Acme";
  report.served.services = {uuids::fitness_machine_service};
  report.served.characteristics = {uuids::fitness_machine_control_point};
  report.reads = {{uuids::manufacturer_name_string, Bytes{'A', 'c', 'm', 'e'}}, {uuids::weight, std::nullopt}};
  ReportConnection c;
  c.events.push_back(ReportEvent{ReportEvent::Kind::Write, 5.0, {}, Bytes{0x00}, std::nullopt});
  // Empty bytes are written as an empty string, unlike the read without a value above, whose hex
  // is null.
  c.events.push_back(ReportEvent{ReportEvent::Kind::Write, 5.25, {}, Bytes{}, "control point write failed: x"});
  // Its time is earlier than both writes before it, yet it is written last: events keep the order
  // of the vector and are not sorted by t_s.
  c.events.push_back(
      ReportEvent{ReportEvent::Kind::Notification, 1.2346, uuids::fitness_machine_control_point, Bytes{0x80, 0, 1}, {}});
  c.ended_s = 7.5;
  report.connections.push_back(c);
  // Without an end the ended_s member is left out altogether, whereas missing identity values
  // appear as null.
  report.connections.push_back(ReportConnection{{}, std::nullopt, 3});
  const std::string expected = R"({
  "format_version": 1,
  "identity": {
    "manufacturer": "Acme",
    "model": null,
    "firmware": null
  },
  "served": {
    "services": [
      "00001826-0000-1000-8000-00805f9b34fb"
    ],
    "characteristics": [
      "00002ad9-0000-1000-8000-00805f9b34fb"
    ]
  },
  "reads": [
    {
      "uuid": "00002a29-0000-1000-8000-00805f9b34fb",
      "hex": "41636D65"
    },
    {
      "uuid": "00002a98-0000-1000-8000-00805f9b34fb",
      "hex": null
    }
  ],
  "connections": [
    {
      "events": [
        {
          "kind": "write",
          "t_s": 5.0,
          "hex": "00"
        },
        {
          "kind": "write",
          "t_s": 5.25,
          "hex": "",
          "failed": "control point write failed: x"
        },
        {
          "kind": "notification",
          "t_s": 1.2346,
          "uuid": "00002ad9-0000-1000-8000-00805f9b34fb",
          "hex": "800001"
        }
      ],
      "ended_s": 7.5,
      "readings_cut": 0
    },
    {
      "events": [],
      "readings_cut": 3
    }
  ]
})";
  EXPECT_EQ(write_device_report(report), expected);
}

TEST(RecordingLink, RecordsAConnectionOfTheFakeTrainer) {
  async::TestRuntime rt;
  testing::FakeTrainer trainer;
  auto recorder = new_report_recorder();
  auto link = rt.block_on(record_connected_trainer(rt.clock(), trainer.adapter, testing::fake_trainer_text, recorder));
  ASSERT_TRUE(link);
  // Opened before the first write, so that the trainer's answer to it is waiting in the stream
  // when next() is called further down.
  auto stream = rt.block_on((*link)->notifications());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(rt.block_on((*link)->write_control_point(Bytes{0x00})));
  // Fails one write only. The attempt must still appear in the report, with its bytes and the
  // error text.
  trainer.peripheral->fail(ble::FakeOp::Write, ble::BluetoothError::not_connected(), 1);
  ASSERT_FALSE(rt.block_on((*link)->write_control_point(Bytes{0x07})));
  // The answer belongs to the first write but is taken from the stream after both, and it stands
  // third in the report.
  auto ack = rt.block_on((*stream)->next());
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->value, (Bytes{0x80, 0x00, 0x01}));
  rt.block_on((*link)->read_characteristic(uuids::manufacturer_name_string));
  // Nobody calls disconnect() here: the lost connection ends the stream, and ended_s must be set
  // all the same.
  trainer.peripheral->drop_connection();
  EXPECT_EQ(rt.block_on((*stream)->next()), std::nullopt);

  const auto report = device_report_snapshot(*recorder);
  EXPECT_EQ(report.identity.manufacturer, "Acme");
  ASSERT_EQ(report.connections.size(), 1U);
  const auto& events = report.connections[0].events;
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].bytes, Bytes{0x00});
  EXPECT_EQ(events[1].bytes, Bytes{0x07});
  ASSERT_TRUE(events[1].failed);
  EXPECT_TRUE(events[1].failed->starts_with("control point write failed: "));
  EXPECT_EQ(events[2].kind, ReportEvent::Kind::Notification);
  EXPECT_EQ(events[2].uuid, uuids::fitness_machine_control_point);
  EXPECT_TRUE(report.connections[0].ended_s);
  EXPECT_TRUE(report.served.characteristics.contains(uuids::fitness_machine_control_point));
}

}  // namespace
}  // namespace quillmost::hardware
