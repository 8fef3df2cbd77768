#pragma once
// The interface's typed calls, written from the commands' declarations: one
// TypeScript file per native module (`ui/src/lib/api/<module>.ts`) with each
// command's arguments and answer, `not_built.ts` for the listed names no
// module of this build declares (JSON in, JSON out), and `index.ts` with the
// whole table of names. A record is written once, in the file of the first
// module in dependency order whose commands or events use it; the other
// files import it and `index.ts` re-exports every file. The files are committed; `check_api_types` tells when
// they are stale or when the interface's wrappers name a command that is not
// in the table.

#include "shell/binder.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmost::app {

// File name (under ui/src/lib/api) → its text.
std::map<std::string, std::string> api_type_files(const shell::Registry& registry);

// The command names a wrapper file calls (`call("name"`).
std::vector<std::string> wrapper_names(std::string_view wrappers);

// Each fault, one line: a name declared by two modules, a table that does not
// hold exactly the listed names, two different records under one name, a
// stale or missing file in `api_folder`, a wrapper naming a command that is
// not in the table.
std::vector<std::string> check_api_types(const shell::Registry& registry, const std::filesystem::path& api_folder,
                                         std::string_view wrappers);

}  // namespace quillmost::app
