/*
 * Folds null and false into none, so a flag that is present is true; read errors are passed on.
 */
#include "plan/records.hpp"

namespace quillmost::plan {

std::expected<std::optional<bool>, json::Error> read_rest_flag(const json::Node& node) {
  if (node.is_null()) return std::nullopt;
  auto flag = json::read<bool>(node);
  if (!flag) return std::unexpected(std::move(flag.error()));
  return *flag ? std::optional<bool>(true) : std::nullopt;
}

}  // namespace quillmost::plan
