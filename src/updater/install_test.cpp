/*
 * Tests unpacking by itself, then the whole update with the real installer program, and last the
 * installer's handling of bad arguments. The archives are built in memory and each test works in
 * temporary folders, whose full listing is compared afterwards, so leftovers show up as well as
 * missing files. In the InstallerTest cases a sleeping child plays the running program: the
 * installer is started by install_package, and finish() then ends the child to let it go on.
 */
#include "updater/install.hpp"

#include "updater/testing/update_kit.hpp"
#include "common/state_file.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace quillmost::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ZipEntry;
using Kind = ZipEntry::Kind;

using testing::tree;

// The default content is one byte, enough where only the name matters and far below the size
// bounds used here.
ZipEntry file(std::string name, std::string content = "x") { return ZipEntry{.name = std::move(name), .content = std::move(content)}; }
// A symlink's target is stored as the entry's content, which is where read_entry picks it up.
ZipEntry link(std::string name, std::string target) {
  return ZipEntry{.name = std::move(name), .content = std::move(target), .kind = Kind::Symlink, .mode = 0777};
}

TEST(UpdateArchive, AReleaseUnpacksWithItsModesAndLinksThatStayInside) {
  quillmost::testing::TempDir dir;
  auto entries = testing::release_entries("1.2.0");
  // 04755 carries the set-user-ID bit, which the mask in checked_entries drops: the file should
  // end up as 0755.
  entries.push_back(ZipEntry{.name = "lib/libz.so.1", .content = "lib", .mode = 04755});
  entries.push_back(link("lib/libz.so", "libz.so.1"));
  // Goes up one level from "bin" and so lands on the top of the folder, still inside: ".." by
  // itself is allowed in a link, unlike in an entry's name.
  entries.push_back(link("bin/quillmost", "../quillmost"));
  const auto folder = dir.path() / "app.update-1.2.0";
  ASSERT_TRUE(extract_update_archive(testing::make_zip(entries), folder));
  EXPECT_EQ(tree(folder), (std::vector<std::string>{"bin", "bin/quillmost", "lib", "lib/libz.so", "lib/libz.so.1",
                                                     "quillmost", "share", "share/VERSION"}));
  EXPECT_EQ(json::read_whole_file(folder / "share" / "VERSION"), std::string("1.2.0\n"));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "quillmost").c_str(), &st), 0);
  // An exact match, which holds under any umask because write_file sets the mode again after
  // creating the file.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((folder / "lib" / "libz.so.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u) << "never set-id";
  // The target is written as it stood in the archive, relative, so it still holds after the folder
  // is renamed.
  EXPECT_EQ(fs::read_symlink(folder / "lib" / "libz.so"), "libz.so.1");
}

// Some cases put a good entry before the bad one, to show that the whole list is checked before
// the first file is written.
TEST(UpdateArchive, EntriesThatWouldWriteOutsideTheFolderAreRefusedAndNothingIsLeft) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string error;
  };
  // Each case breaks one rule, and the exact message shows that this rule caught it. With the
  // limits below, 2000 bytes exceed 1000 and four entries exceed 3, while the other cases stay
  // under both.
  const std::vector<Case> cases = {
      {{file("ok"), file("../escape.txt")}, "the update archive holds an entry that leaves its folder: ../escape.txt"},
      {{file("a/../../escape.txt")}, "the update archive holds an entry that leaves its folder: a/../../escape.txt"},
      {{file("/tmp/escape.txt")}, "the update archive holds an entry with an absolute path: /tmp/escape.txt"},
      {{link("passwd", "/etc/passwd")}, "the update archive holds a link that leaves its folder: passwd"},
      {{link("up", "../..")}, "the update archive holds a link that leaves its folder: up"},
      {{link("d/l", ".."), link("m", "d/l/..")}, "the update archive holds a link that leaves its folder: m"},
      {{link("l", "sub"), file("l/x")}, "the update archive holds an entry below a link: l/x"},
      {{file("big", std::string(2000, 'b'))}, "the update archive is larger than 1000 bytes unpacked"},
      {{file("a"), file("b"), file("c"), file("d")}, "the update archive holds more than 3 entries"},
  };
  for (const auto& c : cases) {
    quillmost::testing::TempDir dir;
    const auto folder = dir.path() / "app.update-1.0.0";
    auto done = extract_update_archive(testing::make_zip(c.entries), folder,
                                       ExtractLimits{.max_bytes = 1000, .max_entries = 3});
    ASSERT_FALSE(done.has_value()) << c.error;
    EXPECT_EQ(done.error().message(), c.error);
    // Lists the parent and not just the target folder, so a file written one level up, as
    // "../escape.txt" asks for, would be seen too.
    EXPECT_TRUE(tree(dir.path()).empty()) << c.error;
  }
  quillmost::testing::TempDir dir;
  // These bytes begin like a ZIP archive but hold none, so the refusal comes from libzip. Only the
  // start of the message is compared, because the rest is the library's wording.
  auto not_zip = extract_update_archive(bytes::Bytes{'P', 'K', 3, 4, 0}, dir.path() / "x");
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_TRUE(not_zip.error().message().starts_with("the update archive cannot be read: "))
      << not_zip.error().message();
}

using testing::StartingHandOff;

// Sets up an installed release 1.0.0 in "app" and a live process for the installer to wait for.
// The staged folder appears beside "app" in the same root, so listing the root covers both.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = root_.path() / "app";
    fs::create_directories(program_);
    ASSERT_TRUE(json::write_state_file(program_ / "VERSION", "1.0.0\n"));
    // The old program: it says it was started.
    ASSERT_TRUE(json::write_state_file(program_ / "quillmost", "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n"));
    // The script has to be executable, or the installer could not start the old release again
    // after a failed update.
    fs::permissions(program_ / "quillmost", fs::perms(0755));
    // Stands in for the running program. It lasts longer than the 20 seconds finish() waits, so it
    // does not end by itself during that wait.
    process::Command sleeper{.program = "sleep", .args = {"30"}};
    auto child = process::Child::spawn(sleeper);
    ASSERT_TRUE(child.has_value());
    running_.emplace(std::move(*child));
  }
  // Needs SetUp to have started the child, as wait_pid is read from it. One argument contains
  // spaces, to see it come through to the new program.
  InstallSettings settings() const {
    return InstallSettings{.program_folder = program_,
                           .program_name = "quillmost",
                           .program_args = {"--from", "update with spaces"},
                           .installer = INSTALLER_PATH,
                           .wait_pid = running_->pid()};
  }
  // Ends the "old process" and waits for the installer.
  process::ExitStatus finish(StartingHandOff& hand_off) {
    // The order is essential: the installer waits for this process, so waiting for the installer
    // first would only run into the time limit.
    running_->terminate(2s);
    auto ended = hand_off.installer->wait_for(20s);
    EXPECT_TRUE(ended.has_value());
    // EXPECT_TRUE records a timeout but does not stop the test, so a substitute status is returned
    // for the caller to compare.
    return ended.value_or(process::ExitStatus::from_wait_status(-1));
  }

  quillmost::testing::TempDir root_{"quillmost-install"};
  fs::path program_;
  std::optional<process::Child> running_;
};

// The two releases keep their VERSION at different places, "VERSION" in the old and
// "share/VERSION" in the new, so the listing tells which folder stands at "app".
TEST_F(InstallerTest, TheInstallerWaitsSwapsTheFoldersAndStartsTheNewRelease) {
  StartingHandOff hand_off;
  // StartingHandOff returns after starting the installer, so unlike in the real program this call
  // comes back on success.
  ASSERT_TRUE(install_package(settings(), "1.2.0", testing::make_zip(testing::release_entries("1.2.0")), hand_off));
  EXPECT_TRUE(fs::exists(root_.path() / "app.update-1.2.0" / "quillmost"));
  // Nothing moves while the old process runs.
  EXPECT_FALSE(hand_off.installer->wait_for(300ms).has_value());
  EXPECT_EQ(json::read_whole_file(program_ / "VERSION"), std::string("1.0.0\n"));

  EXPECT_TRUE(finish(hand_off).success());
  EXPECT_EQ(json::read_whole_file(program_ / "share" / "VERSION"), std::string("1.2.0\n"));
  // The new release's program writes its arguments to this file, which proves both that it was
  // started and that they were passed on.
  EXPECT_EQ(json::read_whole_file(program_ / "started"), std::string("--from update with spaces\n"));
  // Neither the staged folder nor a copy of the old release remains once the new one has started.
  EXPECT_EQ(tree(root_.path()), (std::vector<std::string>{"app", "app/quillmost", "app/share", "app/share/VERSION",
                                                           "app/started"}));
}

TEST_F(InstallerTest, ANewReleaseThatDoesNotStartIsTakenOutAndTheOldOneStartedAgain) {
  auto entries = testing::release_entries("1.2.0");
  // The first entry is the program itself; here it is replaced by a script that ends at once with
  // an error.
  entries[0].content = "#!/bin/sh\nexit 7\n";
  StartingHandOff hand_off;
  ASSERT_TRUE(install_package(settings(), "1.2.0", testing::make_zip(entries), hand_off));
  // This is the installer's own status, telling that the update failed; the new program's 7 is not
  // passed through.
  EXPECT_EQ(finish(hand_off).text(), "exit status: 1");
  EXPECT_EQ(json::read_whole_file(program_ / "VERSION"), std::string("1.0.0\n"));
  // The old program writes its mark as it starts again; a loaded machine may
  // take seconds to start it (the limit is only a safety net).
  for (int i = 0; i < 3000 && !fs::exists(program_ / "started"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(json::read_whole_file(program_ / "started"), std::string("old\n"));
  // The refused release is gone as well, and "started" is the only file added to the old folder.
  EXPECT_EQ(tree(root_.path()), (std::vector<std::string>{"app", "app/VERSION", "app/quillmost", "app/started"}));
}

// The cases fail at successive steps: the first two at the leading bytes, the third after a full
// unpack when the program is looked for, and the last while the entries are checked.
TEST_F(InstallerTest, APackageThatIsNoReleaseIsRefusedBeforeTheInstallerRuns) {
  struct Case {
    bytes::Bytes package;
    std::string error;
  };
  auto no_program = testing::release_entries("1.2.0");
  // Takes out the first entry, the program, and leaves an otherwise sound archive.
  no_program.erase(no_program.begin());
  const std::vector<Case> cases = {
      {bytes::Bytes{'M'}, "invalid updater binary format"},
      {bytes::Bytes{'M', 'Z', 0, 0}, "invalid updater binary format"},
      {testing::make_zip(no_program), "binary for the current target not found in the archive"},
      {testing::make_zip({file("quillmost"), file("../escape.txt")}),
       "the update archive holds an entry that leaves its folder: ../escape.txt"},
  };
  for (const auto& c : cases) {
    StartingHandOff hand_off;
    auto done = install_package(settings(), "1.2.0", c.package, hand_off);
    ASSERT_FALSE(done.has_value()) << c.error;
    EXPECT_EQ(done.error().message(), c.error);
    // No installer was started, so hand_over was never reached.
    EXPECT_FALSE(hand_off.installer.has_value());
    // Also covers the package that was unpacked completely before it was refused: its staged
    // folder has to be removed again.
    EXPECT_EQ(tree(root_.path()), (std::vector<std::string>{"app", "app/VERSION", "app/quillmost"}));
  }
}

// Runs the installer directly. The sets are: folders with different parents, a staged folder that
// does not exist, a program name that leads out of its folder, and a call with most options
// absent.
TEST(Installer, ArgumentsThatDoNotDescribeTwoSiblingFoldersChangeNothing) {
  quillmost::testing::TempDir root;
  fs::create_directories(root.path() / "a" / "app");
  fs::create_directories(root.path() / "b" / "app.update-1.0.0");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--wait-pid", "1", "--current", (root.path() / "a" / "app").string(), "--staged",
                                 (root.path() / "b" / "app.update-1.0.0").string(), "--program", "quillmost"},
        std::vector<std::string>{"--wait-pid", "1", "--current", (root.path() / "a" / "app").string(), "--staged",
                                 (root.path() / "a" / "missing").string(), "--program", "quillmost"},
        std::vector<std::string>{"--wait-pid", "1", "--current", (root.path() / "a" / "app").string(), "--staged",
                                 (root.path() / "a" / "app").string(), "--program", "../quillmost"},
        std::vector<std::string>{"--current", "x"}}) {
    // Process 1 runs as long as the system does, so an answer of 2 cannot depend on that process
    // ending.
    auto ran = process::run(process::Command{.program = INSTALLER_PATH, .args = args}, 10s);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->status.code(), 2) << ran->err;
  }
  // Both folders are still where they were, so nothing was renamed before the refusal.
  EXPECT_EQ(tree(root.path()), (std::vector<std::string>{"a", "a/app", "b", "b/app.update-1.0.0"}));
}

}  // namespace
}  // namespace quillmost::updater
