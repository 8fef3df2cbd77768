#include "app/api_types.hpp"

#include "app/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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

// The modules in the build's dependency order (QUILLMOST_MODULES of the top
// CMakeLists.txt, given to this file by the build).
const std::vector<std::string>& module_order() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> out;
    std::string_view list = QUILLMOST_MODULE_ORDER;
    while (!list.empty()) {
      const auto comma = list.find(',');
      out.emplace_back(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return out;
  }();
  return order;
}

// An owner's place in the dependency order; one the order lacks comes last.
std::size_t order_of(std::string_view owner) {
  const auto& order = module_order();
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), owner) - order.begin());
}

// Whether `text` names `name` as a whole word.
bool names(const std::string& text, std::string_view name) {
  return std::regex_search(text, std::regex("\\b" + std::string(name) + "\\b"));
}

// What one module's file holds before it is written out.
struct ModuleTypes {
  std::string owner;
  std::vector<const shell::Declaration*> declared;
  std::vector<const shell::EventDeclaration*> events;
  std::vector<json::TypeScriptDeclaration> records;  // every record its types refer to, each once
  std::string commands;
  std::string events_body;
};

ModuleTypes gather_module(std::string owner, std::vector<const shell::Declaration*> declared,
                          std::vector<const shell::EventDeclaration*> events) {
  ModuleTypes m{.owner = std::move(owner), .declared = std::move(declared), .events = std::move(events),
                .records = {}, .commands = {}, .events_body = {}};
  std::set<std::string> seen;
  auto take = [&](std::vector<json::TypeScriptDeclaration> (*declarations)()) {
    if (declarations == nullptr) return;
    for (auto& r : declarations()) {
      if (r.name == "JsonValue" || !seen.insert(r.name).second) continue;
      m.records.push_back(std::move(r));
    }
  };
  for (const auto* d : m.declared) {
    take(d->signature.declarations);
    m.commands += fmt::format("  {}: {{ args: {}; answer: {} }};\n", d->command.name, args_type(d->signature),
                              d->signature.answer);
  }
  for (const auto* e : m.events) {
    take(e->declarations);
    // A name that is not an identifier ("new-route-progress") is a quoted key.
    const bool plain = std::all_of(e->name.begin(), e->name.end(),
                                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
    const std::string key = plain ? e->name : "\"" + e->name + "\"";
    m.events_body += fmt::format("  {}: {};\n", key, e->payload);
  }
  return m;
}

// Where each record is written: name → its owner and its text.
struct RecordHome {
  std::string owner;
  std::string text;
};

// A record is written once, in the file of the first module in dependency
// order whose commands or events use it (the one nearest to where it is
// declared: every later user sees that module), and imported by the others.
// Two different records under one name are a fault.
std::map<std::string, RecordHome> record_homes(const std::vector<ModuleTypes>& modules,
                                               std::vector<std::string>& faults) {
  std::map<std::string, RecordHome> homes;
  for (const auto& m : modules) {
    for (const auto& r : m.records) {
      auto [home, fresh] = homes.try_emplace(r.name, RecordHome{m.owner, r.text});
      if (!fresh && home->second.text != r.text) {
        faults.push_back(fmt::format("two different records are named {}: in {} and in {}", r.name,
                                     home->second.owner, m.owner));
      }
    }
  }
  return homes;
}

std::string module_file(const ModuleTypes& m, const std::map<std::string, RecordHome>& homes) {
  std::string owned;
  std::map<std::size_t, std::pair<std::string, std::vector<std::string>>> imported;  // by the owner's order
  for (const auto& r : m.records) {
    const RecordHome& home = homes.at(r.name);
    if (home.owner == m.owner) {
      owned += r.text + "\n";
    } else {
      auto& [from, list] = imported[order_of(home.owner)];
      from = home.owner;
      list.push_back(r.name);
    }
  }
  const std::string uses = m.commands + m.events_body + owned;
  std::string out(header);
  if (uses.find("JsonValue") != std::string::npos) out += "import type { JsonValue } from \"./json\";\n";
  std::vector<std::string> kept;
  for (auto name : hand_kept_records()) {
    if (names(uses, name)) kept.emplace_back(name);
  }
  if (!kept.empty()) out += fmt::format("import type {{ {} }} from \"./records\";\n", fmt::join(kept, ", "));
  for (auto& [_, from_list] : imported) {
    auto& [from, list] = from_list;
    // Only the names this file spells: a record that only an imported one
    // refers to is that file's business.
    std::erase_if(list, [&](const std::string& name) { return !names(uses, name); });
    std::sort(list.begin(), list.end());
    if (!list.empty()) out += fmt::format("import type {{ {} }} from \"./{}\";\n", fmt::join(list, ", "), from);
  }
  out += "\n" + owned;
  out += fmt::format("export interface {}Commands {{\n{}}}\n", type_prefix(m.owner), m.commands);
  if (!m.events_body.empty()) {
    out += fmt::format("\n// Its events to the interface, by name: the payload.\nexport interface {}Events {{\n{}}}\n",
                       type_prefix(m.owner), m.events_body);
  }
  return out;
}

// The files, and the faults found while writing them.
struct ApiTypes {
  std::map<std::string, std::string> files;
  std::vector<std::string> faults;
};

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ApiTypes build_api_types(const shell::Registry& registry) {
  ApiTypes out;
  auto& files = out.files;
  files["json.ts"] = std::string(header) + json::detail::json_value_declaration();

  std::map<std::string, std::vector<const shell::Declaration*>> by_owner;
  for (const auto& [name, d] : registry.declarations()) by_owner[d.owner].push_back(&d);
  std::map<std::string, std::vector<const shell::EventDeclaration*>> events_by_owner;
  for (const auto& e : registry.events()) events_by_owner[e.owner].push_back(&e);
  std::vector<ModuleTypes> modules;
  for (const auto& [owner, declared] : by_owner) modules.push_back(gather_module(owner, declared, events_by_owner[owner]));
  std::stable_sort(modules.begin(), modules.end(),
                   [](const ModuleTypes& a, const ModuleTypes& b) { return order_of(a.owner) < order_of(b.owner); });
  const auto homes = record_homes(modules, out.faults);
  for (const auto& m : modules) files[m.owner + ".ts"] = module_file(m, homes);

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
  index += "export type * from \"./records\";\n";
  // Each record is declared in one file only, so the files' names never clash.
  for (const auto& [owner, _] : by_owner) index += fmt::format("export type * from \"./{}\";\n", owner);
  index += "\n// Every command of the native table: its arguments and its answer.\n";
  index += "export type Commands = " + all + "NotBuiltCommands;\n";
  index += "export type CommandName = keyof Commands;\n";
  index += "// Every event the native side sends: its payload.\n";
  index += "export type Events = " + (events.empty() ? std::string("Record<string, never>") : events) + ";\n\n";
  index += "// The native table's names, in byte order.\nexport const command_names = [\n" + names + "] as const;\n";
  files["index.ts"] = index;
  return out;
}

}  // namespace

std::map<std::string, std::string> api_type_files(const shell::Registry& registry) {
  return build_api_types(registry).files;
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
  if (listed.size() != 145) faults.push_back(fmt::format("the native table holds {} names, not 145", listed.size()));
  for (const auto& [name, d] : registry.declarations()) {
    if (!listed.contains(name)) faults.push_back(fmt::format("{} (of {}) is not in the native table", name, d.owner));
  }
  auto types = build_api_types(registry);
  faults.insert(faults.end(), types.faults.begin(), types.faults.end());
  for (const auto& [file, text] : types.files) {
    auto kept = read_file(api_folder / file);
    if (!kept || *kept != text) faults.push_back(fmt::format("{} is stale: run quillmost-api-types write", file));
  }
  for (const auto& name : wrapper_names(wrappers)) {
    if (!listed.contains(name)) faults.push_back(fmt::format("the wrapper of {} names no command of the native table", name));
  }
  return faults;
}

}  // namespace quillmost::app
