#pragma once
// The process environment as the program's settings read it: a function from
// a variable's name to its value, so that tests hand in their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost {

using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_environment(const char* name);

// A setting of the environment: its value when set and not empty, else the
// built-in one.
std::string env_setting(const Environment& env, const char* name, std::string_view built_in);

}  // namespace quillmost
