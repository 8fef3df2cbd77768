/*
 * Looks settings up by name: process_environment tells an unset variable (nullopt) from an empty
 * one, while env_setting gives the built-in value for both.
 */
#include "common/environment.hpp"

#include <cstdlib>

namespace quillmost {

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string env_setting(const Environment& env, const char* name, std::string_view built_in) {
  auto value = env(name);
  return value && !value->empty() ? *value : std::string(built_in);
}

}  // namespace quillmost
