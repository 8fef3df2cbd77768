#include "world_editor/commands.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::world_editor {
namespace {

namespace fs = std::filesystem;

shell::Call call(std::string name, const std::string& args) {
  auto node = json::from_value(nlohmann::json::parse(args));
  return shell::Call::with_json(std::move(name), std::move(*node));
}

template <class Read>
std::string refusal(Read read, std::string name, const std::string& args) {
  auto read_args = read(call(std::move(name), args));
  return read_args ? "read" : read_args.error().message();
}

TEST(WorldEditorCommands, ArgumentsAreReadInOrderAndTheFirstFaultAnswers) {
  const std::string layer = R"({"version":1,"route_id":"r"})";
  EXPECT_EQ(refusal(read_reroute_args, "reroute_path", R"({"route_id":"r","from":[0,0],"to":[1,1]})"),
            "invalid args `via` for command `reroute_path`: command reroute_path missing required key via");
  EXPECT_EQ(refusal(read_reroute_args, "reroute_path", R"({"route_id":"r","to":[1,1]})"),
            "invalid args `from` for command `reroute_path`: command reroute_path missing required key from");
  EXPECT_EQ(refusal(read_reroute_args, "reroute_path", R"({"route_id":"r","from":{"lat":0,"lon":0},"via":[1,2],"to":[1,1]})"), "read");
  EXPECT_EQ(refusal(read_reroute_args, "reroute_path", R"({"route_id":"r","from":[0],"via":[1,2],"to":[1,1]})"),
            "invalid args `from` for command `reroute_path`: invalid length 1, expected struct Position with 2 elements");
  EXPECT_EQ(refusal(read_layer_args, "save_layer", R"({"route_id":"r","layer":[]})"),
            "invalid args `layer` for command `save_layer`: invalid type: sequence, expected struct EditLayer");
  EXPECT_EQ(refusal(read_layer_args, "save_layer", R"({"route_id":"r","layer":{"version":1}})"),
            "invalid args `layer` for command `save_layer`: missing field `route_id`");
  EXPECT_EQ(refusal(read_route_args, "read_layer", R"({"route_id":5})"),
            "invalid args `route_id` for command `read_layer`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(refusal(read_publish_args, "publish_route", R"({"route_id":"","layer":)" + layer + "}"),
            "invalid args `manifest_sha256` for command `publish_route`: command publish_route missing required key "
            "manifest_sha256");
  EXPECT_EQ(refusal(read_publish_args, "publish_route", R"({"route_id":"","manifest_sha256":"","layer":)" + layer + "}"), "read");
}

TEST(WorldEditorCommands, TheCatalogueDecidesBetweenItsErrorsAndTheEditorsAbsence) {
  quillmost::testing::TempDir dir;
  const std::vector<fs::path> dirs{dir.path() / "worlds"};
  EXPECT_EQ(editor_world_refusal(dirs), "no world catalogue is installed, so there is nothing to edit");
  fs::create_directories(dirs[0]);
  quillmost::testing::write_text(dirs[0] / "manifest.json", "{");
  EXPECT_EQ(editor_world_refusal(dirs), "the catalogue manifest at " + (dirs[0] / "manifest.json").string() +
                                            " could not be read: EOF while parsing an object at line 1 column 1");
  quillmost::testing::write_text(dirs[0] / "manifest.json", R"({"download_url":"u","worlds":[]})");
  EXPECT_EQ(editor_world_refusal(dirs), "The editor is a development tool, and this build does not have it.");
}

// A directory identity whose account call cannot be made.
class NoRider final : public online::DirectoryIdentity {
 public:
  std::expected<std::string, online::DirectoryError> current_id_token() override {
    return std::unexpected(online::DirectoryError::sign_in());
  }
  void forget_id_token() override {}
  void remember_names_from(std::string_view) override {}
  const transport::HttpClient& http() const override { return client; }
  transport::HttpClient client;
};

TEST(RouteEditorAvailable, AFailedAccountCallClearsTheRight) {
  std::atomic<bool> route_maker{true};
  NoRider identity;
  EXPECT_FALSE(route_editor_available(route_maker, identity));
  EXPECT_FALSE(route_maker);
}

}  // namespace
}  // namespace quillmost::world_editor
