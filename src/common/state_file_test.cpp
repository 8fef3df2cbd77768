/*
 * Exercises loading, saving and setting aside of state files against real files in a temporary
 * folder. The fixture builds two StateFile descriptions, one with a separate text for another
 * format version and one without, and wraps load and save around a list of strings kept under
 * "entries". A typical test puts content or an odd entry at the file's path, loads or saves, then
 * compares the outcome, the records held by a log::Capture and what is left on disk. A derived
 * fixture adds a second folder whose file must stay untouched.
 */
#include "common/state_file.hpp"
#include "common/state_record.hpp"

#include "common/log.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace quillmost::json {
namespace {

namespace fs = std::filesystem;

using quillmost::testing::read_text;
using quillmost::testing::TempDir;
using quillmost::testing::write_text;

// Spells the copy's name out by hand, so a changed suffix in set_aside fails these tests. `+=`
// appends without a separator: plan-state.json becomes plan-state.json.corrupt, not a child of it.
fs::path aside_of(const fs::path& target) {
  fs::path aside = target;
  aside += ".corrupt";
  return aside;
}

constexpr std::string_view test_target = "quillmost_client::test_store";

class StateFileTest : public ::testing::Test {
 protected:

  // A two-text file (corrupt and other version share one text).
  StateFile kept() const {
    // Leaving out .other_version keeps it empty; the bad-file test branches on that to pick the
    // expected message and fields.
    return StateFile{.path = dir_ / "plan-state.json",
                     .target = test_target,
                     .texts = {.unreadable = "kept answers unreadable; none are kept",
                               .corrupt = "kept answers corrupt or in another format; none are kept",
                               .write_failed = "could not keep an answer"}};
  }
  // A three-text file.
  StateFile pending() const {
    return StateFile{
        .path = dir_ / "ride-deletes-pending.json",
        .target = test_target,
        .texts = {.unreadable = "unsent ride deletes unreadable; none are pending",
                  .corrupt = "unsent ride deletes corrupt; none are pending",
                  .other_version = "unsent ride deletes in a format this build does not read; none are pending",
                  .write_failed = "could not keep the unsent ride deletes"}};
  }

  static std::optional<std::vector<std::string>> load(const StateFile& f, LoadOutcome* outcome = nullptr) {
    // The callback does not check for failure itself: a missing or mistyped member makes the whole
    // load fail as Corrupt, as the bad-file cases show.
    return load_state_file<std::vector<std::string>>(
        f,
        [](RecordReader& r) {
          std::vector<std::string> entries;
          r.required("entries", entries);
          return entries;
        },
        outcome);
  }

  static void save(const StateFile& f, const std::vector<std::string>& entries) {
    // ordered_json keeps insertion order, so starting from state_document puts format_version
    // ahead of the entries in the written text.
    nlohmann::ordered_json doc = state_document(f);
    doc["entries"] = entries;
    // A failed ASSERT leaves this helper but not the test that called it, which runs on with the
    // failure recorded.
    ASSERT_TRUE(save_state_file(f, doc).has_value());
  }

  TempDir temp_{"state_file_test"};
  // Refers into temp_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  const fs::path& dir_ = temp_.path();
};

TEST_F(StateFileTest, WritesPrettyWholeDocumentsThatLoadBack) {
  log::Capture capture;
  const StateFile f = kept();
  LoadOutcome outcome{};
  EXPECT_FALSE(load(f, &outcome).has_value());
  EXPECT_EQ(outcome, LoadOutcome::Missing);
  EXPECT_TRUE(capture.records().empty());  // a missing file is simply empty

  save(f, {});
  // The bytes are compared exactly: two-space indent, an empty list on one line and no newline at
  // the end.
  EXPECT_EQ(read_text(f.path), "{\n  \"format_version\": 1,\n  \"entries\": []\n}");
  save(f, {"a", "b"});
  EXPECT_EQ(read_text(f.path), "{\n  \"format_version\": 1,\n  \"entries\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  // The rename onto the target takes the temporary name away, so a finished save leaves one file.
  EXPECT_FALSE(fs::exists(temporary_path(f.path)));
  EXPECT_EQ(temporary_path(f.path).filename(), "plan-state.json.tmp");

  auto loaded = load(f, &outcome);
  EXPECT_EQ(outcome, LoadOutcome::Loaded);
  EXPECT_EQ(loaded, (std::vector<std::string>{"a", "b"}));

  // Members the owner does not name are ignored.
  write_text(f.path, R"({"entries": ["x"], "later": {"y": 1}, "format_version": 1})");
  // The version may also stand last: the order of members does not matter to the loader.
  EXPECT_EQ(load(f), (std::vector<std::string>{"x"}));
  // The capture has been open since the start, so this covers the saves as well as the loads.
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(StateFileTest, BadFilesAreLoggedAndTreatedAsEmptyWithoutTouchingThem) {
  struct Case {
    std::string text;
    LoadOutcome outcome;
    bool three_text_error;  // three-text files log `error` (else `version`)
  };
  // A missing version, or 1.0 in place of the integer 1, counts as corrupt and not as another
  // version. A repeated member and text after the closing brace are rejected too. The last case
  // alone has a sound record under a different version.
  const std::vector<Case> cases = {
      {"", LoadOutcome::Corrupt, true},
      {"  \n", LoadOutcome::Corrupt, true},
      {"not json", LoadOutcome::Corrupt, true},
      {R"({"format_version": 1})", LoadOutcome::Corrupt, true},
      {R"({"entries": []})", LoadOutcome::Corrupt, true},
      {R"({"format_version": 1, "entries": [], "entries": []})", LoadOutcome::Corrupt, true},
      {R"({"format_version": 1, "entries": [1]})", LoadOutcome::Corrupt, true},
      {R"({"format_version": 1, "entries": []} x)", LoadOutcome::Corrupt, true},
      {R"({"format_version": 1.0, "entries": []})", LoadOutcome::Corrupt, true},
      {R"({"format_version": 2, "entries": []})", LoadOutcome::OtherVersion, false},
  };
  for (const auto& c : cases) {
    // The two files have different paths, so they do not share a copy; within one path, each
    // case's copy replaces that of the case before.
    for (const StateFile& f : {kept(), pending()}) {
      log::Capture capture;
      write_text(f.path, c.text);
      LoadOutcome outcome{};
      EXPECT_FALSE(load(f, &outcome).has_value()) << c.text;
      EXPECT_EQ(outcome, c.outcome) << c.text;
      EXPECT_EQ(read_text(f.path), c.text);  // nothing deletes or rewrites it
      // ...but a copy is kept aside before the owner's next change replaces it.
      EXPECT_EQ(read_text(aside_of(f.path)), c.text);
      std::vector<log::Record> records;
      // Only warnings are counted, because keeping the copy aside logs a record of its own.
      for (const log::Record& r : capture.records()) {
        if (r.level == log::Level::Warn) records.push_back(r);
      }
      ASSERT_EQ(records.size(), 1u) << c.text;
      const log::Record& r = records[0];
      EXPECT_EQ(r.level, log::Level::Warn);
      EXPECT_EQ(r.target, test_target);
      EXPECT_EQ(r.field("path"), f.path.string());
      // A two-text file words both failures alike. For version 2 its outcome is still
      // OtherVersion, but the message is the corrupt text and no version is logged.
      if (!f.texts.other_version) {
        EXPECT_EQ(r.message, f.texts.corrupt) << c.text;
        EXPECT_EQ(r.fields.size(), 1u) << c.text;  // path only
      } else if (c.three_text_error) {
        EXPECT_EQ(r.message, f.texts.corrupt) << c.text;
        EXPECT_TRUE(r.field("error").has_value()) << c.text;
      } else {
        EXPECT_EQ(r.message, *f.texts.other_version) << c.text;
        EXPECT_EQ(r.field("version"), "2");
      }
    }
  }
}

TEST_F(StateFileTest, TheCopyOfAnUnreadFileOutlivesTheNextWrite) {
  log::Capture capture;
  const StateFile f = pending();
  write_text(f.path, R"({"format_version": 2, "entries": ["from a newer build"]})");
  // The copy is made by this load, not by the save below, so the order matters: a save with no
  // load before it would replace the text with no copy taken.
  EXPECT_FALSE(load(f).has_value());
  EXPECT_EQ(aside_of(f.path).filename(), "ride-deletes-pending.json.corrupt");
  EXPECT_FALSE(capture.find(test_target, "kept a copy of the unread state file").empty());
  save(f, {"new"});
  EXPECT_EQ(load(f), (std::vector<std::string>{"new"}));
  // The copy still holds the version 2 text after a save and a good load, though the file itself
  // now holds "new".
  EXPECT_EQ(read_text(aside_of(f.path)), R"({"format_version": 2, "entries": ["from a newer build"]})");

  // A readable or missing file is never copied.
  fs::remove(aside_of(f.path));
  // The earlier copy was removed just before, so one made by either of the next two loads would
  // show at the end.
  EXPECT_TRUE(load(f).has_value());
  fs::remove(f.path);
  EXPECT_FALSE(load(f).has_value());
  EXPECT_FALSE(fs::exists(aside_of(f.path)));
}

TEST_F(StateFileTest, ParseErrorsAreLoggedWithTheReadersMessage) {
  log::Capture capture;
  const StateFile f = pending();
  write_text(f.path, "{\"format_version\": 1,\n \"entries\": [1]}");
  EXPECT_FALSE(load(f).has_value());
  const auto warnings = capture.find(test_target, "unsent ride deletes corrupt; none are pending");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), "invalid type: integer `1`, expected a string at line 2 column 14");
}

TEST_F(StateFileTest, VersionCanBeCheckedBeforeTheRecord) {
  log::Capture capture;
  StateFile f = pending();
  f.version_check = VersionCheck::BeforeRecord;
  // Wrong in two ways at once: another version, and a string where the list should be. Which one
  // is reported shows which check ran first.
  write_text(f.path, R"({"format_version": 2, "entries": "a later layout"})");
  LoadOutcome outcome{};
  EXPECT_FALSE(load(f, &outcome).has_value());
  EXPECT_EQ(outcome, LoadOutcome::OtherVersion);
  // The first load left the file in place, so the same bytes are read again. Now the record is
  // read first and its string fails before the version counts.
  f.version_check = VersionCheck::AfterRecord;
  EXPECT_FALSE(load(f, &outcome).has_value());
  EXPECT_EQ(outcome, LoadOutcome::Corrupt);
}

TEST_F(StateFileTest, UnreadableFilesAreLoggedWithTheSystemError) {
  log::Capture capture;
  StateFile f = kept();
  fs::create_directories(f.path);  // a folder where the file should be
  LoadOutcome outcome{};
  EXPECT_FALSE(load(f, &outcome).has_value());
  EXPECT_EQ(outcome, LoadOutcome::Unreadable);
  // Asserted rather than expected, since the next lines index the first record.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message, f.texts.unreadable);
  EXPECT_TRUE(capture.records()[0].field("error").has_value());
}

TEST_F(StateFileTest, AnInterruptedWriteLeavesTheOldDocumentWhole) {
  const StateFile f = kept();
  save(f, {"old"});
  const std::string before = read_text(f.path);

  // The process stops after the temporary file is written, before the rename.
  auto fd = detail::write_temporary(temporary_path(f.path), "{\"format_version\": 1, \"entries\": [\"new\"",
                                    Sync::Yes);
  // On success the caller owns the open descriptor and has to close it. The text written is cut
  // short on purpose, so a load that took it for the document would fail.
  ASSERT_TRUE(fd.has_value());
  ::close(*fd);
  EXPECT_TRUE(fs::exists(temporary_path(f.path)));
  EXPECT_EQ(read_text(f.path), before);
  // The loader looks at the target alone and is not disturbed by the leftover temporary file.
  EXPECT_EQ(load(f), (std::vector<std::string>{"old"}));

  // The next write truncates and reuses the stale temporary file.
  save(f, {"newer"});
  EXPECT_FALSE(fs::exists(temporary_path(f.path)));
  EXPECT_EQ(load(f), (std::vector<std::string>{"newer"}));
}

TEST_F(StateFileTest, AFailedRenameRemovesTheTemporaryFileAndIsLogged) {
  log::Capture capture;
  StateFile f = kept();
  fs::create_directories(f.path / "occupied");  // a non-empty folder cannot be replaced by a file
  // Built by hand because the fixture's save asserts success, and here the failure is what is
  // wanted.
  nlohmann::ordered_json doc = state_document(f);
  doc["entries"] = nlohmann::ordered_json::array();
  auto written = save_state_file(f, doc);
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(fs::exists(temporary_path(f.path)));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message, "could not keep an answer");
  // The failure is logged by save_state_file itself, with the same sentence it returns to the
  // caller.
  EXPECT_EQ(capture.records()[0].field("error"), written.error().message());
  EXPECT_EQ(capture.records()[0].field("path"), f.path.string());
}

TEST_F(StateFileTest, OtherTemporaryNamesAndNoSync) {
  const fs::path target = dir_ / "route-editor.json";
  const fs::path temporary = dir_ / "route-editor.json.saving";
  write_text(target, "old");
  // The temporary name is the caller's choice here, not the ".tmp" one from temporary_path; it is
  // gone afterwards all the same.
  ASSERT_TRUE(replace_file(target, "new", temporary, Sync::No).has_value());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(StateFileTest, AnUnusableFileIsSetAsideWhole) {
  const fs::path target = dir_ / "numbers.json";
  write_text(target, "{\"format_version\": 1, broken");
  write_text(dir_ / "numbers.json.corrupt", "an older copy");
  // An older copy already has the name, and the new one replaces it: a single copy is kept, the
  // latest.
  auto aside = set_aside(target);
  ASSERT_TRUE(aside) << aside.error().message();
  EXPECT_EQ(*aside, dir_ / "numbers.json.corrupt");
  EXPECT_EQ(read_text(*aside), "{\"format_version\": 1, broken");
  // An ordinary file is copied and stays where it was, unlike the planted entries further down,
  // which are moved.
  EXPECT_EQ(read_text(target), "{\"format_version\": 1, broken");
  // With nothing to set aside the answer is an error, not a path to an empty copy.
  EXPECT_FALSE(set_aside(dir_ / "missing.json"));
}

TEST_F(StateFileTest, AFailedCreateLeavesTheTargetAlone) {
  StateFile f = kept();
  // The parent folder does not exist and the write does not create it, so the write fails and no
  // target appears.
  f.path = dir_ / "missing-folder" / "plan-state.json";
  EXPECT_FALSE(write_state_file(f.path, "{}").has_value());
  EXPECT_FALSE(fs::exists(f.path));
}


// What another local process may plant at a state file's name, or at the
// names its writes use: nothing outside the folder is read or written, a
// load never waits, and the next save leaves a plain file of ours.
class PlantedStateFileTest : public StateFileTest {
 protected:
  void SetUp() override {
    outside_ = outside_dir_.path() / "precious";
    write_text(outside_, original_);
  }
  // The second check covers a copy named after the link's destination instead of the link.
  void expect_outside_untouched() const {
    EXPECT_EQ(read_text(outside_), original_);
    EXPECT_FALSE(fs::exists(outside_dir_.path() / "precious.corrupt"));
  }
  static void expect_plain_file_holding(const StateFile& f, const std::vector<std::string>& entries) {
    // Checked apart because is_regular_file follows links and would be true for a link to a
    // regular file.
    EXPECT_FALSE(fs::is_symlink(f.path));
    EXPECT_TRUE(fs::is_regular_file(f.path));
    LoadOutcome outcome{};
    EXPECT_EQ(load(f, &outcome), entries);
    EXPECT_EQ(outcome, LoadOutcome::Loaded);
  }

  TempDir outside_dir_{"state_file_outside"};
  fs::path outside_;
  // A valid document in the current format, so a load that followed a link would succeed with
  // "outside" and be noticed, rather than fail for some other reason.
  const std::string original_ = R"({"format_version": 1, "entries": ["outside"]})";
};

TEST_F(PlantedStateFileTest, ANameHoldingNoFileOfOursIsSetAsideUnread) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  // Each entry would betray an ordinary read: opening a FIFO with no writer blocks, /dev/zero
  // never ends, and the outside file would load as a valid document.
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a link to a file outside", [this](const fs::path& p) { fs::create_symlink(outside_, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::Capture capture;
    const StateFile f = kept();
    // remove_all deletes a link itself and not what it points to, so clearing up between cases
    // leaves the outside file alone.
    fs::remove_all(f.path);
    fs::remove_all(aside_of(f.path));
    c.plant(f.path);
    LoadOutcome outcome{};
    EXPECT_FALSE(load(f, &outcome).has_value());
    EXPECT_EQ(outcome, LoadOutcome::Unreadable);
    ASSERT_FALSE(capture.find(std::string(test_target), f.texts.unreadable).empty());
    // The planted entry itself moved aside, as it was.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.path)));
    // symlink_status looks at the entry itself; a plain exists would follow a link and answer for
    // its destination.
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside_of(f.path))));
    expect_outside_untouched();
    save(f, {"mine"});
    expect_plain_file_holding(f, {"mine"});
    expect_outside_untouched();
  }
}

TEST_F(PlantedStateFileTest, AFileFarPastTheBoundIsNotRead) {
  const fs::path big = dir_ / "big.json";
  // 4096 bytes against a bound of 1024 give EFBIG, while a bound of exactly 4096 lets the same
  // file through: the bound is inclusive.
  write_text(big, std::string(4096, ' '));
  auto text = read_state_text(big, 1024);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), EFBIG);
  EXPECT_TRUE(refused_state_file(text.error()));
  EXPECT_EQ(read_state_text(big, 4096).value().size(), 4096u);
}

TEST_F(PlantedStateFileTest, WritesNeverGoThroughAPlantedLink) {
  struct Case {
    const char* what;
    fs::path planted;
  };
  const StateFile f = kept();
  // For plan-state.json these are plan-state.json.tmp, plan-state.json.corrupt and
  // plan-state.json.corrupt.tmp.
  const Case cases[] = {
      {"the temporary name", temporary_path(f.path)},
      {"the copy's name", aside_of(f.path)},
      {"the copy's temporary name", fs::path(aside_of(f.path).string() + ".tmp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(f.path);
    fs::remove_all(aside_of(f.path));
    fs::create_symlink(outside_, c.planted);
    save(f, {"mine"});
    expect_plain_file_holding(f, {"mine"});
    // A corrupt file kept aside goes to a copy of ours, not through the link.
    write_text(f.path, "{\"format_version\": 1, broken");
    EXPECT_FALSE(load(f).has_value());
    EXPECT_FALSE(fs::is_symlink(aside_of(f.path)));
    EXPECT_EQ(read_text(aside_of(f.path)), "{\"format_version\": 1, broken");
    expect_outside_untouched();
    // By now the name may be free again or hold our own copy; remove does not fail on a missing
    // name. Left in place, it could disturb the next case.
    fs::remove(c.planted);
  }
}

// An owner's one member goes after the file's own version, in the layout
// every state file has, and reads back through the same loader.
TEST_F(StateFileTest, OneMemberDocumentFollowsTheVersion) {
  StateFile file = kept();
  // "b" before "a" shows that the list is written in the order given, not sorted.
  ASSERT_TRUE(save_state_member<"entries">(file, std::vector<std::string>{"b", "a"}).has_value());
  EXPECT_EQ(read_text(file.path), "{\n  \"format_version\": 1,\n  \"entries\": [\n    \"b\",\n    \"a\"\n  ]\n}");
  EXPECT_EQ(load(file), (std::vector<std::string>{"b", "a"}));

  // The version comes from the StateFile, not from the default of 1 in StateDocument.
  file.format_version = 3;
  ASSERT_TRUE(save_state_member<"entries">(file, std::vector<std::string>{}).has_value());
  EXPECT_EQ(read_text(file.path), "{\n  \"format_version\": 3,\n  \"entries\": []\n}");

  // Nested maps go through the same path: an empty inner map is written as {} on one line, a
  // filled one two spaces further in.
  const std::map<std::string, std::map<std::string, bool>> answers = {{"", {}}, {"sub-1", {{"on", true}}}};
  ASSERT_TRUE(save_state_member<"answers">(pending(), answers).has_value());
  EXPECT_EQ(read_text(pending().path),
            "{\n  \"format_version\": 1,\n  \"answers\": {\n    \"\": {},\n    \"sub-1\": {\n      \"on\": true\n    }\n  }\n}");
}

}  // namespace
}  // namespace quillmost::json
