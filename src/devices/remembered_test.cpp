// devices.json: its exact form, its lenient reader and when it is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "common/temp_dir.hpp"
#include "common/testing/files.hpp"
#include "devices/remembered.hpp"

namespace quillmost::devices {
namespace {

namespace fs = std::filesystem;
using quillmost::testing::read_text;
using quillmost::testing::write_text;

// Covers the two empty forms, null and no key, the escaping of quotes inside a name, and the
// missing newline at the end.
TEST(Remembered, WritesTheExactPrettyForm) {
  EXPECT_EQ(serialize_devices_file({}),
            "{\n  \"format_version\": 1,\n  \"trainer\": null,\n  \"heart_rate_monitor\": null\n}");
  RememberedEntries all{.trainer = RememberedDevice{"C8:3F", "KICKR \"Core\""},
                        .heart_rate_monitor = std::nullopt,
                        .shifter = RememberedDevice{"02:5A", "Click (right)"}};
  EXPECT_EQ(serialize_devices_file(all),
            "{\n"
            "  \"format_version\": 1,\n"
            "  \"trainer\": {\n"
            "    \"id\": \"C8:3F\",\n"
            "    \"name\": \"KICKR \\\"Core\\\"\"\n"
            "  },\n"
            "  \"heart_rate_monitor\": null,\n"
            "  \"shifter\": {\n"
            "    \"id\": \"02:5A\",\n"
            "    \"name\": \"Click (right)\"\n"
            "  }\n"
            "}");
  // What is written reads back the same.
  EXPECT_EQ(read_devices_text(serialize_devices_file(all)).entries, all);
}

// Runs a table through the text reader alone, with no file involved.
TEST(Remembered, ReadsLenientlyAndRefusesWhatItCannotUse) {
  using Kind = DevicesFileProblem::Kind;
  const RememberedDevice kickr{"C8", "KICKR"};
  // The version is compared only for OtherVersion. The text of a Corrupt message is not checked,
  // so its wording may change without breaking the cases.
  struct Case {
    const char* text;
    std::optional<RememberedEntries> entries;
    std::optional<Kind> problem;
    std::string version = "";
  };
  // Four usable texts come first, then five of another version, then six corrupt ones. The fourth
  // gives trainer twice: the later object wins, its members may come in either order, and the
  // unknown key k is ignored. A missing version counts as another version, not as corruption, even
  // when the rest is well formed.
  const std::vector<Case> cases = {
      {R"({"format_version": 1})", RememberedEntries{}, std::nullopt},
      {R"({"format_version": 1, "trainer": null, "shifter": null})", RememberedEntries{}, std::nullopt},
      {R"( {"format_version": 1, "trainer": ["C8", "KICKR"], "extra": [1]} )",
       RememberedEntries{.trainer = kickr, .heart_rate_monitor = {}, .shifter = {}}, std::nullopt},
      {R"({"format_version": 1, "trainer": {"id": "X", "name": "Y"}, "trainer": {"name": "KICKR", "id": "C8", "k": 2}})",
       RememberedEntries{.trainer = kickr, .heart_rate_monitor = {}, .shifter = {}}, std::nullopt},
      {R"({"format_version": 2})", std::nullopt, Kind::OtherVersion, "2"},
      {R"({"format_version": 1.0})", std::nullopt, Kind::OtherVersion, ""},
      {R"({"trainer": null})", std::nullopt, Kind::OtherVersion, ""},
      {R"([1])", std::nullopt, Kind::OtherVersion, ""},
      {R"({"format_version": -1})", std::nullopt, Kind::OtherVersion, ""},
      {R"({"format_version": 1} x)", std::nullopt, Kind::Corrupt},
      {R"({"format_version": 1, "trainer": {"id": "C8"}})", std::nullopt, Kind::Corrupt},
      {R"({"format_version": 1, "shifter": {"id": 5, "name": "C"}})", std::nullopt, Kind::Corrupt},
      {R"({"format_version": 1, "trainer": "C8"})", std::nullopt, Kind::Corrupt},
      {R"({"format_version": 1, "trainer": ["C8"]})", std::nullopt, Kind::Corrupt},
      {"", std::nullopt, Kind::Corrupt},
  };
  for (const Case& c : cases) {
    // Names the failing text in the output, since the cases share the same assertions.
    SCOPED_TRACE(c.text);
    DevicesFileReading reading = read_devices_text(c.text);
    EXPECT_EQ(reading.entries, c.entries);
    // Must be an ASSERT: the lines below dereference reading.problem, which would be undefined if
    // it were empty.
    ASSERT_EQ(reading.problem.has_value(), c.problem.has_value());
    if (c.problem) {
      EXPECT_EQ(reading.problem->kind, *c.problem);
      if (*c.problem == Kind::OtherVersion) {
        EXPECT_EQ(reading.problem->detail, c.version);
      }
    }
  }
}

// The steps build on one another: they share one folder and one handle, and each starts from the
// entries and the write state the last one left.
TEST(Remembered, WritesOnlyRealChangesAndRetriesAFailedWrite) {
  TempDir dir;
  const fs::path file = dir.path() / "devices.json";
  RememberedDevices remembered = open_remembered_devices(dir.path());
  EXPECT_EQ(remembered_devices_snapshot(remembered), RememberedEntries{});
  // Opening alone creates no file; the first real change does.
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(remember_devices(remembered, set_remembered(DeviceKind::Shifter, RememberedDevice{"S", "Click"})),
            std::nullopt);
  // Reads the disk afresh instead of asking the handle, so it proves the write and not just the
  // change in memory.
  EXPECT_EQ(read_devices_file(file).shifter, (RememberedDevice{"S", "Click"}));

  // No change, no write: a file changed behind our back stays as it is.
  write_text(file, "left alone");
  // Sets the device already held, so the entries before and after compare equal.
  EXPECT_EQ(remember_devices(remembered, set_remembered(DeviceKind::Shifter, RememberedDevice{"S", "Click"})),
            std::nullopt);
  // The id "other" does not match the stored "S", so the rename has no effect.
  EXPECT_EQ(remember_devices(remembered, rename_remembered_device(DeviceKind::Shifter, "other", "Name")),
            std::nullopt);
  EXPECT_EQ(read_text(file), "left alone");

  // A folder in the file's place: the write fails, the sentence says why,
  // the change stays in memory and the next call writes again.
  fs::remove(file);
  // Makes devices.json itself a directory with a folder inside, which a plain file cannot be
  // renamed over.
  fs::create_directories(file / "in-the-way");
  auto failed = remember_devices(remembered, rename_remembered_device(DeviceKind::Shifter, "S", "Click (right)"));
  // Stops the test here if no sentence came back, because the next lines dereference it.
  ASSERT_TRUE(failed);
  // Only the fixed start and the closing bracket are checked; the system's error text between them
  // can vary.
  EXPECT_TRUE(failed->starts_with("Not remembered after a restart: could not write " + file.string() + " ("))
      << *failed;
  EXPECT_TRUE(failed->ends_with(")"));
  EXPECT_EQ(remembered_devices_snapshot(remembered).shifter, (RememberedDevice{"S", "Click (right)"}));
  fs::remove_all(file);
  // The trainer is already empty, so this change alters nothing. The write happens only because
  // the last one failed, and it carries the earlier rename to disk, as the next line shows.
  EXPECT_EQ(remember_devices(remembered, set_remembered(DeviceKind::Trainer, std::nullopt)), std::nullopt);
  EXPECT_EQ(read_devices_file(file).shifter, (RememberedDevice{"S", "Click (right)"}));

  // Unpairing the shifter leaves no shifter key at all.
  EXPECT_EQ(remember_devices(remembered, set_remembered(DeviceKind::Shifter, std::nullopt)), std::nullopt);
  // Comparing the whole text also proves that the shifter key is gone, not written as null.
  EXPECT_EQ(read_text(file), serialize_devices_file({}));

  // A handle without a path keeps its changes in memory only.
  RememberedDevices memory_only = empty_remembered_devices();
  EXPECT_EQ(remember_devices(memory_only, set_remembered(DeviceKind::Trainer, RememberedDevice{"T", "N"})),
            std::nullopt);
  EXPECT_EQ(remembered_devices_snapshot(memory_only).trainer, (RememberedDevice{"T", "N"}));
}

// The trainer here is well formed, so only the version, which is checked before the entries are
// read, makes the file unusable.
TEST(Remembered, AnUnusableFileRemembersNothingAndIsLeftAlone) {
  TempDir dir;
  const fs::path file = dir.path() / "devices.json";
  write_text(file, R"({"format_version": 2, "trainer": ["C8", "KICKR"]})");
  // Opening is enough to produce the copy checked below; no change is made through this handle.
  EXPECT_EQ(remembered_devices_snapshot(open_remembered_devices(dir.path())), RememberedEntries{});
  EXPECT_EQ(read_text(file), R"({"format_version": 2, "trainer": ["C8", "KICKR"]})");
  // Kept aside, as every state file of another version is, before a change
  // of ours replaces it.
  EXPECT_EQ(read_text(dir.path() / "devices.json.corrupt"), R"({"format_version": 2, "trainer": ["C8", "KICKR"]})");
}

// A FIFO or a link at the file's name neither holds the start-up nor is
// followed: it is moved aside unread and the next change writes a plain file.
TEST(Remembered, ANameHoldingNoFileIsMovedAsideUnread) {
  // Each kind gets fresh folders, so the name set aside in the first round cannot satisfy the
  // second.
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    TempDir dir;
    TempDir outside;
    const fs::path file = dir.path() / "devices.json";
    const fs::path precious = outside.path() / "precious";
    // Valid content on purpose: if the link were followed, the trainer would show up in the
    // snapshot and the test would fail.
    write_text(precious, R"({"format_version": 1, "trainer": ["C8", "KICKR"]})");
    if (fifo) {
      // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test
      // instead of failing it.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink(precious, file);
    }
    RememberedDevices remembered = open_remembered_devices(dir.path());
    EXPECT_EQ(remembered_devices_snapshot(remembered), RememberedEntries{});
    // symlink_status looks at the name itself and not at what a link points to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "devices.json.corrupt")));
    EXPECT_EQ(remember_devices(remembered, set_remembered(DeviceKind::Shifter, RememberedDevice{"S", "Click"})),
              std::nullopt);
    // A status that followed links would also accept a link to precious, so this must look at the
    // name itself.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    // Unchanged text shows that the write did not go through the link to the file outside.
    EXPECT_EQ(read_text(precious), R"({"format_version": 1, "trainer": ["C8", "KICKR"]})");
  }
}

}  // namespace
}  // namespace quillmost::devices
