#include "world_editor/commands.hpp"

#include "catalogue/world_catalogue.hpp"
#include "online/calls.hpp"

namespace quillmost::world_editor {

std::string editor_world_refusal(std::span<const std::filesystem::path> catalogue_dirs) {
  auto catalogue = catalogue::load_catalogue(catalogue_dirs);
  if (!catalogue) {
    if (catalogue.error().is<catalogue::CatalogueError::NotFound>()) return std::string(no_catalogue_text);
    return catalogue.error().message();
  }
  return std::string(editor_absent_text);
}

bool route_editor_available(std::atomic<bool>& route_maker, online::DirectoryIdentity& identity) {
  auto account = online::fetch_account(identity);
  const bool right = account && account->account.route_maker;
  route_maker.store(right);
  return right;
}

}  // namespace quillmost::world_editor
