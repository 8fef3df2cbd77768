/*
 * Keeps declared commands by name: add_task wraps a coroutine body as a runtime command and passes
 * it to insert, which sets the owner and stores it.
 */
#include "shell/binder.hpp"

#include <fmt/format.h>

namespace quillmost::shell {

void Registry::Module::add_task(std::string name, TaskBody body, Signature signature) {
  Command command{.name = name, .runs = Runs::Runtime, .inline_body = {}, .task_body = std::move(body)};
  registry_.insert(owner_, Declaration{.command = std::move(command), .owner = {}, .signature = std::move(signature)});
}

const Declaration* Registry::find(std::string_view name) const {
  auto it = declared_.find(name);
  return it == declared_.end() ? nullptr : &it->second;
}

void Registry::insert(const std::string& owner, Declaration declaration) {
  declaration.owner = owner;
  auto it = declared_.find(declaration.command.name);
  if (it != declared_.end()) {
    // The first declaration stays in force; the later one is dropped.
    twice_.push_back(fmt::format("{}: {}, {}", it->first, it->second.owner, owner));
    return;
  }
  // Copied beforehand, because moving the declaration takes its name along.
  std::string name = declaration.command.name;
  declared_.emplace(std::move(name), std::move(declaration));
}

}  // namespace quillmost::shell
