// The interface's kept settings through the dispatcher, as the bridge calls
// them: kept across a new store on the same file, the bounds refused whole,
// a bad file set aside.
#include "shell/page_storage.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "common/state_file.hpp"
#include "common/temp_dir.hpp"
#include "shell/binder.hpp"
#include "shell/json_of.hpp"
#include "shell/testing/call_command.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

namespace quillmost::shell {
namespace {

// Runs each command through a real dispatcher over a store kept in a temporary folder, so a test
// sees the JSON answers a page would get and the file left on disk. The constructor and restart()
// build the same chain: a new app handle holding a new PageStorage, a command table filled from
// the registry, then a dispatcher over both. The folder, runtime and event hub outlive a restart,
// so only what reached the file carries over. The dispatcher refers to the app, which is why it is
// declared last and destroyed first.
class PageStorageCommands : public ::testing::Test {
 protected:
  PageStorageCommands() { restart(); }

  // A new store on the same file, as the next start of the program makes.
  void restart() {
    // Goes before emplace destroys the app handle this dispatcher was built on.
    dispatcher.reset();
    app.emplace(hub, runtime.executor());
    app->states().manage(std::make_shared<PageStorage>(dir / "page-storage.json"));
    Registry registry;
    register_page_storage_commands(registry);
    CommandTable table;
    for (const auto& [_, declared] : registry.declarations()) table.add(declared.command);
    dispatcher.emplace(std::move(table), *app);
  }
  Outcome call(std::string name, const std::string& args = "{}") {
    return testing::call_command(*dispatcher, std::move(name), args);
  }
  nlohmann::json entries() {
    auto read = call("page_storage_read");
    EXPECT_TRUE(read) << read.error().message();
    return json_of(*read);
  }

  TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 1, .blocking_threads = 2}};
  EventHub hub;
  std::optional<AppHandle> app;
  std::optional<Dispatcher> dispatcher;
};

TEST_F(PageStorageCommands, EntriesAreKeptForTheNextStart) {
  EXPECT_EQ(entries(), (nlohmann::json{{"entries", nlohmann::json::object()}}));
  auto wrote = call("page_storage_write", R"({"set":{"zembrane.settings":"{\"kg\":82}","tour.seen":"1","gone":"x"}})");
  ASSERT_TRUE(wrote) << wrote.error().message();
  EXPECT_EQ(json_of(*wrote), nlohmann::json::object());
  // Removing a key the store never held is no error.
  ASSERT_TRUE(call("page_storage_write", R"({"set":{"tour.seen":"2"},"remove":["gone","never-there"]})"));
  restart();
  // The settings value comes back as the text {"kg":82}, not as a parsed object.
  EXPECT_EQ(entries(), (nlohmann::json{{"entries", {{"tour.seen", "2"}, {"zembrane.settings", R"({"kg":82})"}}}}));
  EXPECT_FALSE(std::filesystem::exists(json::temporary_path(dir / "page-storage.json")));
}

TEST_F(PageStorageCommands, RefusalsChangeNothing) {
  ASSERT_TRUE(call("page_storage_write", R"({"set":{"a":"1"}})"));
  const std::string long_key(page_storage_key_most + 1, 'k');
  // 200 characters of two bytes each are still a name.
  std::string wide_key;
  // Two bytes make one character here, so the key is 400 bytes long and passes only if the bound
  // counts characters.
  for (std::size_t i = 0; i < page_storage_key_most; ++i) wide_key += "\xc3\xa9";
  // The value alone is 4194304 bytes, exactly the bound; its one-byte key "b" takes the store past
  // it.
  const std::string big(page_storage_most_bytes, 'v');
  struct Case {
    std::string args;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"set":{"":"x"},"remove":["a"]})", "a kept setting's name must be 1 to 200 characters long"},
      {R"({"set":{")" + long_key + R"(":"x"}})", "a kept setting's name must be 1 to 200 characters long"},
      {R"({"set":{"b":")" + big + R"("}})", "the interface's kept settings would pass 4 MiB; nothing was changed"},
      {R"({"set":{"b":1}})", ""},  // the boundary's own text
      {R"({"set":{")" + wide_key + R"(":"x"}})", "accepted"},
  };
  for (const Case& c : cases) {
    const auto wrote = call("page_storage_write", c.args);
    // "accepted" marks a case that must succeed; an empty text asks for a refusal in whatever
    // words, any other text for exactly that message.
    if (c.refusal == "accepted") {
      EXPECT_TRUE(wrote) << wrote.error().message();
    } else {
      ASSERT_FALSE(wrote) << c.args.substr(0, 40);
      if (!c.refusal.empty()) {
        EXPECT_EQ(wrote.error().message(), c.refusal);
      }
    }
  }
  // Reading through a new store compares the file, not memory: "a" survived the refused change
  // that also asked to remove it.
  restart();
  EXPECT_EQ(entries(), (nlohmann::json{{"entries", {{"a", "1"}, {wide_key, "x"}}}}));
}

TEST_F(PageStorageCommands, ACorruptFileIsSetAsideAndTheStoreStartsEmpty) {
  // The store reads its file at the first command, so writing it after the fixture is built is
  // still in time. The JSON parses, but 3 is not a text.
  std::ofstream(dir / "page-storage.json") << R"({"format_version":1,"entries":{"a":3}})";
  EXPECT_EQ(entries(), (nlohmann::json{{"entries", nlohmann::json::object()}}));
  EXPECT_TRUE(std::filesystem::exists(dir / "page-storage.json.corrupt"));
  ASSERT_TRUE(call("page_storage_write", R"({"set":{"a":"1"}})"));
  EXPECT_EQ(json::read_whole_file(dir / "page-storage.json.corrupt").value_or(""),
            R"({"format_version":1,"entries":{"a":3}})");
}

}  // namespace
}  // namespace quillmost::shell
