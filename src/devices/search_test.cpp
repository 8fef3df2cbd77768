// The device search's lists and events, and the device report export.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <chrono>
#include <filesystem>

#include "common/temp_dir.hpp"
#include "common/testing/files.hpp"
#include "common/testing/typescript.hpp"
#include "devices/holding.hpp"
#include "devices/lending.hpp"
#include "devices/report_export.hpp"
#include "devices/search.hpp"
#include "devices/testing/device_world.hpp"
#include "devices/views.hpp"

namespace quillmost::devices {
namespace {

using namespace std::chrono_literals;
using hardware::DeviceKind;
using testing::DeviceWorld;

// The interface types of the forms built by hand name each member written,
// in order, and each value a member names.
TEST(DeviceForms, TheirInterfaceTypesNameWhatIsWritten) {
  // Every optional member is filled and locked is true, so the omit rules drop nothing and each
  // member gets written and checked.
  const FoundDevice found{.id = "L", .name = "Click", .signal_bars = 1, .note = "locked", .locked = true};
  const std::vector<std::pair<nlohmann::ordered_json, std::string_view>> cases = {
      {search_view_json(DeviceKind::Shifter, {found}, 3), DeviceSearchForms::typescript},
      {heart_rate_json(120, hardware::LinkStatus::connected), HeartRateForms::typescript},
      {device_report_outcome_json(std::filesystem::path("/tmp/r.json")), DeviceReportOutcomeForms::typescript},
      {device_report_outcome_json(std::nullopt), DeviceReportOutcomeForms::typescript},
  };
  for (const auto& [written, type] : cases) {
    EXPECT_EQ(quillmost::testing::unnamed_member(written, type), std::nullopt) << written;
    // Each form carries only some of these tags, so absent ones are skipped.
    for (const char* tag : {"kind", "connection", "outcome"}) {
      if (!written.contains(tag)) continue;
      const std::string value = written[tag];
      // The quotes are part of the search text, so a value cannot pass by being a piece of a
      // longer word.
      EXPECT_NE(type.find("\"" + value + "\""), std::string::npos) << value;
    }
  }
  // The cases above write only the shifter kind; this loop covers the text of all three.
  for (auto kind : {DeviceKind::Trainer, DeviceKind::HeartRate, DeviceKind::Shifter}) {
    EXPECT_NE(std::string_view(DeviceSearchForms::typescript).find(fmt::format("\"{}\"", device_kind_text(kind))),
              std::string::npos);
  }
  // Runs the connection numbers 0, 1 and 2, with no heart rate given, to reach each connection
  // text and not just the connected one above.
  for (std::uint8_t connection = 0; connection < 3; ++connection) {
    const std::string value = heart_rate_json(std::nullopt, connection)["connection"];
    EXPECT_NE(std::string_view(HeartRateForms::typescript).find("\"" + value + "\""), std::string::npos) << value;
  }
}

TEST(DeviceSearch, ListsTheFixedRowsFirstAndEachIdOnce) {
  const FoundDevice held{.id = "H", .name = "Held", .signal_bars = {}, .note = {}, .locked = false};
  // H is both held and heard, A is heard twice under different names, and L is locked, so one list
  // exercises both duplicate rules and the lock.
  const std::vector<hardware::SearchEntry> heard = {
      {"A", "Alpha", 4, false}, {"H", "Held heard", 2, false}, {"L", "Click (left)", 1, true}, {"A", "Again", 3, false}};
  auto ids = [](const std::vector<FoundDevice>& list) {
    std::string out;
    for (const auto& d : list) out += d.id + " ";
    return out;
  };
  // The simulated row and held H come first, then A; heard H is dropped, L is added, and the
  // second A is dropped.
  EXPECT_EQ(ids(list_found_devices(DeviceKind::HeartRate, held, heard)), "simulated H A L ");
  // With nothing held and no simulated row, the order is the order heard, and H now comes from its
  // heard entry.
  EXPECT_EQ(ids(list_found_devices(DeviceKind::Trainer, std::nullopt, heard)), "A H L ");

  auto shifters = list_found_devices(DeviceKind::Shifter, std::nullopt, heard);
  // Four bars show that the first A won over the later one with three. The empty note and the
  // false locked flag are left out of the JSON.
  EXPECT_EQ(found_device_json(shifters[0]).dump(), R"({"id":"A","name":"Alpha","signal_bars":4})");
  EXPECT_EQ(found_device_json(shifters[2]).dump(),
            R"j({"id":"L","name":"Click (left)","signal_bars":1,"note":"Locked by its maker — use the right-hand Click","locked":true})j");
  // Only shifters are ever locked.
  EXPECT_FALSE(list_found_devices(DeviceKind::Trainer, std::nullopt, heard)[2].locked);

  EXPECT_EQ(search_failure_note(DeviceKind::HeartRate, "no Bluetooth adapter found"),
            "no real heart rate monitor appeared: no Bluetooth adapter found — showing the simulated monitor only");
  EXPECT_EQ(search_failure_note(DeviceKind::Shifter, "off"), "no shifter can be heard: off");
  EXPECT_EQ(parse_device_kind("heart_rate"), DeviceKind::HeartRate);
  // Matching is case-sensitive, and the message quotes the text as given.
  EXPECT_EQ(parse_device_kind("Trainer"), std::unexpected(DevicesError("unknown device search kind \"Trainer\"")));
}

TEST(DeviceSearch, SendsWhatItHearsAndKeepsTheIdsForTheReconnectTasks) {
  DeviceWorld w;
  EXPECT_EQ(is_found_device(*w.devices->found_ids, w.strap_id), Sighting::NoSearch);
  w.rt.block_on(start_device_search(*w.devices, DeviceKind::Trainer, w.senders()));
  // Lets the trainer search get under way, so the next start has a running task to replace.
  w.rt.advance(500ms);
  // A new search replaces the running one, whatever its kind.
  w.rt.block_on(start_device_search(*w.devices, DeviceKind::HeartRate, w.senders()));
  // Checked before time advances again: the ids may be empty or filled, but the new start must not
  // leave them at none.
  EXPECT_NE(is_found_device(*w.devices->found_ids, w.strap_id), Sighting::NoSearch);
  // Throws away what the trainer search sent. A trainer event among the later ones would mean the
  // old task survived.
  w.take_events();
  w.rt.advance(3500ms);
  auto views = w.take_events("device_search");
  ASSERT_FALSE(views.empty());
  for (const auto& view : views) {
    EXPECT_EQ(view["kind"], "heart_rate");
    EXPECT_EQ(view["devices"][0]["id"], "simulated");
  }
  // The simulated monitor and the strap; the trainer in this world must not appear in a heart-rate
  // list.
  EXPECT_EQ(views.back()["devices"].size(), 2U);
  EXPECT_EQ(views.back()["devices"][1]["id"], w.strap_id);
  // In 3.5 s the one-second ticks fall at 1, 2 and 3 s, and the last half second adds nothing to
  // the count.
  EXPECT_EQ(views.back()["searched_s"], 3);
  EXPECT_EQ(is_found_device(*w.devices->found_ids, w.strap_id), Sighting::Found);

  stop_device_search(*w.devices);
  // A second stop with no task running must be harmless.
  stop_device_search(*w.devices);
  EXPECT_EQ(is_found_device(*w.devices->found_ids, w.strap_id), Sighting::NoSearch);
  // A task still alive would send at least once a second, so two silent seconds show that it is
  // gone.
  w.rt.advance(2s);
  EXPECT_TRUE(w.take_events("device_search").empty());
}

TEST(DeviceSearch, ASearchThatCannotStartExplainsItselfOnce) {
  DeviceWorld w;
  w.central->adapter()->fail(platform::ble::FakeOp::StartScan, platform::ble::BluetoothError::other("the adapter is off"), 1);
  w.rt.block_on(start_device_search(*w.devices, DeviceKind::HeartRate, w.senders()));
  // Long enough for several one-second events if the loop had been entered; exactly one event is
  // expected.
  w.rt.advance(3s);
  auto views = w.take_events("device_search");
  ASSERT_EQ(views.size(), 1U);
  EXPECT_EQ(views[0]["searched_s"], 0);
  // Nothing is held, so the simulated monitor is the only row, and it carries the note.
  ASSERT_EQ(views[0]["devices"].size(), 1U);
  EXPECT_TRUE(views[0]["devices"][0]["note"].get<std::string>().starts_with("no real heart rate monitor appeared: "));
  // The start first set an empty list; the failed scan must put it back to none.
  EXPECT_EQ(is_found_device(*w.devices->found_ids, w.strap_id), Sighting::NoSearch);
}

TEST(DeviceReport, NamesTheFileAfterTheTrainer) {
  struct Case {
    std::optional<std::string> manufacturer, model;
    const char* name;
  };
  // In "Acme Co. Turbo 2" the dot and the space after it each become a hyphen, hence the double
  // one. The letter ä, two bytes in UTF-8, becomes a single hyphen. With no parts at all, no
  // hyphen is left at the end.
  const std::vector<Case> cases = {
      {"Acme Co.", "Turbo 2", "zembrane-device-report-Acme-Co--Turbo-2.json"},
      {std::nullopt, std::nullopt, "zembrane-device-report.json"},
      {std::nullopt, "Rädchen", "zembrane-device-report-R-dchen.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_report_file_name({.manufacturer = c.manufacturer, .model = c.model, .firmware = {}}), c.name);
  }
}

TEST(DeviceReport, ExportsOnlyATrainerLentToARide) {
  DeviceWorld w;
  TempDir downloads;
  w.hold_trainer(w.trainer_id);
  // The trainer is held but was not lent, so it has no link yet. The call succeeds with an empty
  // optional, which is not an error.
  auto nothing = export_device_report_body(*w.devices, w.trainer_id, downloads.path());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(device_report_outcome_json(*nothing).dump(), R"({"outcome":"nothing_to_export"})");

  auto loan = w.rt.block_on(lend_held_trainer(*w.devices, w.trainer_id));
  ASSERT_TRUE(loan);
  // The loan is given back before exporting, which shows that the link stays available once the
  // ride is over.
  release_lent_trainer(*loan);
  auto saved = export_device_report_body(*w.devices, w.trainer_id, downloads.path());
  ASSERT_TRUE(saved && *saved) << (saved ? "" : saved.error().message());
  EXPECT_EQ((*saved)->parent_path(), downloads.path());
  EXPECT_TRUE((*saved)->filename().string().starts_with("zembrane-device-report"));
  const std::string text = quillmost::testing::read_text(**saved);
  EXPECT_NE(text.find("\"format_version\""), std::string::npos);
  // Compared for equality, so any permission for the group or others fails the test.
  EXPECT_EQ(std::filesystem::status(**saved).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A second report never replaces the first.
  const auto again = export_device_report_body(*w.devices, w.trainer_id, downloads.path());
  ASSERT_TRUE(again && *again);
  // The first file used the plain name, so the second gets copy number 2 before the extension.
  EXPECT_EQ((*again)->filename().string(),
            (*saved)->stem().string() + " (2).json");
  // Read again after the second export, to show that the first file's content is unchanged.
  EXPECT_EQ(quillmost::testing::read_text(**saved), text);

  // A failed save names the file and the failing call's own reason, even
  // when errno says something else on the way in.
  errno = EDOM;
  // This folder is not created, so the write must fail and not make the folder itself.
  const auto missing = downloads.path() / "missing";
  auto failed = export_device_report_body(*w.devices, w.trainer_id, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "could not save " + (missing / (*saved)->filename()).string() + ": No such file or directory");
  // Whatever holds the report's name, even a folder, is left alone: the
  // report takes the next free name.
  std::filesystem::create_directories(downloads.path() / "taken" / (*saved)->filename());
  auto beside = export_device_report_body(*w.devices, w.trainer_id, downloads.path() / "taken");
  ASSERT_TRUE(beside && *beside) << (beside ? "" : beside.error().message());
  EXPECT_EQ((*beside)->filename().string(), (*saved)->stem().string() + " (2).json");
}

}  // namespace
}  // namespace quillmost::devices
