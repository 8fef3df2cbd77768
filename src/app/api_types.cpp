#include "app/api_types.hpp"

#include "app/commands.hpp"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <set>

namespace quillmost::app {

namespace {

constexpr std::string_view header =
    "// Written by quillmost-api-types from the commands' declarations: do not edit.\n"
    "// Regenerate with `quillmost-api-types write ui/src/lib/api`.\n";

// "store" → "Store", "world editor" → "WorldEditor".
std::string type_prefix(std::string_view owner) {
  std::string out;
  bool upper = true;
  for (char c : owner) {
    if (c == ' ' || c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string args_type(const shell::Signature& s) {
  if (s.raw_body) return "Uint8Array";
  if (s.args.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (const auto& a : s.args) {
    out += fmt::format("{}{}: {}; ", a.key, a.optional ? "?" : "", a.optional ? a.type + " | null" : a.type);
  }
  return out + "}";
}

// Names of the hand-kept record types used by a text (records.ts).
const std::vector<std::string_view>& hand_kept_records() {
  static const std::vector<std::string_view> names = {"RiderNumbers", "FeedbackKind"};
  return names;
}

std::string module_file(std::string_view owner, const std::vector<const shell::Declaration*>& declared,
                        const std::vector<const shell::EventDeclaration*>& events) {
  std::vector<json::TypeScriptDeclaration> records;
  std::set<std::string> seen;
  auto take = [&](std::vector<json::TypeScriptDeclaration> (*declarations)()) {
    if (declarations == nullptr) return;
    for (auto& r : declarations()) {
      if (r.name == "JsonValue" || !seen.insert(r.name).second) continue;
      records.push_back(std::move(r));
    }
  };
  std::string body;
  for (const auto* d : declared) {
    take(d->signature.declarations);
    body += fmt::format("  {}: {{ args: {}; answer: {} }};\n", d->command.name, args_type(d->signature),
                        d->signature.answer);
  }
  std::string event_body;
  for (const auto* e : events) {
    take(e->declarations);
    // A name such as "social-changed" is no TypeScript identifier: quoted.
    const bool plain = e->name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") == std::string::npos;
    const std::string key = plain ? e->name : "\"" + e->name + "\"";
    event_body += fmt::format("  {}: {};\n", key, e->payload);
  }
  std::string uses = body + event_body;
  for (const auto& r : records) uses += r.text;
  std::string out(header);
  if (uses.find("JsonValue") != std::string::npos) out += "import type { JsonValue } from \"./json\";\n";
  std::vector<std::string> kept;
  for (auto name : hand_kept_records()) {
    if (std::regex_search(uses, std::regex("\\b" + std::string(name) + "\\b"))) kept.emplace_back(name);
  }
  if (!kept.empty()) out += fmt::format("import type {{ {} }} from \"./records\";\n", fmt::join(kept, ", "));
  out += "\n";
  for (const auto& r : records) out += r.text + "\n";
  out += fmt::format("export interface {}Commands {{\n{}}}\n", type_prefix(owner), body);
  if (!event_body.empty()) {
    out += fmt::format("\n// Its events to the interface, by name: the payload.\nexport interface {}Events {{\n{}}}\n",
                       type_prefix(owner), event_body);
  }
  return out;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::map<std::string, std::string> api_type_files(const shell::Registry& registry) {
  std::map<std::string, std::string> files;
  files["json.ts"] = std::string(header) + json::detail::json_value_declaration();

  std::map<std::string, std::vector<const shell::Declaration*>> by_owner;
  for (const auto& [name, d] : registry.declarations()) by_owner[d.owner].push_back(&d);
  std::map<std::string, std::vector<const shell::EventDeclaration*>> events_by_owner;
  for (const auto& e : registry.events()) events_by_owner[e.owner].push_back(&e);
  for (const auto& [owner, declared] : by_owner) {
    files[owner + ".ts"] = module_file(owner, declared, events_by_owner[owner]);
  }

  std::string not_built;
  std::string names;
  for (const auto& entry : command_specs()) {
    names += fmt::format("  \"{}\",\n", entry.name);
    if (registry.find(entry.name) != nullptr) continue;
    not_built += fmt::format("  {}: {{ args: {{ [key: string]: JsonValue }}; answer: JsonValue }};\n", entry.name);
  }
  files["not_built.ts"] = std::string(header) + "import type { JsonValue } from \"./json\";\n\n" +
                          "// Listed commands of features not in this build: each answers \"not available in this "
                          "build\".\nexport interface NotBuiltCommands {\n" +
                          not_built + "}\n";

  std::string index(header);
  std::string all;
  for (const auto& [owner, _] : by_owner) {
    index += fmt::format("import type {{ {}Commands }} from \"./{}\";\n", type_prefix(owner), owner);
    all += type_prefix(owner) + "Commands & ";
  }
  std::string events;
  for (const auto& [owner, declared] : events_by_owner) {
    if (declared.empty()) continue;
    index += fmt::format("import type {{ {}Events }} from \"./{}\";\n", type_prefix(owner), owner);
    events += (events.empty() ? "" : " & ") + type_prefix(owner) + "Events";
  }
  index += "import type { NotBuiltCommands } from \"./not_built\";\n";
  index += "export type { JsonValue } from \"./json\";\n";
  index += "export type * from \"./records\";\n\n";
  index += "// Every command of the native table: its arguments and its answer.\n";
  index += "export type Commands = " + all + "NotBuiltCommands;\n";
  index += "export type CommandName = keyof Commands;\n";
  index += "// Every event the native side sends: its payload.\n";
  index += "export type Events = " + (events.empty() ? std::string("Record<string, never>") : events) + ";\n\n";
  index += "// The native table's names, in byte order.\nexport const command_names = [\n" + names + "] as const;\n";
  files["index.ts"] = index;
  return files;
}

std::vector<std::string> wrapper_names(std::string_view wrappers) {
  static const std::regex call_pattern(R"re(\bcall\(\s*"([^"]+)")re");
  std::vector<std::string> out;
  std::string text(wrappers);
  for (std::sregex_iterator it(text.begin(), text.end(), call_pattern), end; it != end; ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

std::vector<std::string> check_api_types(const shell::Registry& registry, const std::filesystem::path& api_folder,
                                         std::string_view wrappers) {
  std::vector<std::string> faults;
  for (const auto& twice : registry.twice()) faults.push_back("a command has two owners: " + twice);
  std::set<std::string_view> listed;
  for (const auto& entry : command_specs()) listed.insert(entry.name);
  if (listed.size() != 142) faults.push_back(fmt::format("the native table holds {} names, not 142", listed.size()));
  for (const auto& [name, d] : registry.declarations()) {
    if (!listed.contains(name)) faults.push_back(fmt::format("{} (of {}) is not in the native table", name, d.owner));
  }
  for (const auto& [file, text] : api_type_files(registry)) {
    auto kept = read_file(api_folder / file);
    if (!kept || *kept != text) faults.push_back(fmt::format("{} is stale: run quillmost-api-types write", file));
  }
  for (const auto& name : wrapper_names(wrappers)) {
    if (!listed.contains(name)) faults.push_back(fmt::format("the wrapper of {} names no command of the native table", name));
  }
  return faults;
}

}  // namespace quillmost::app
