/*
 * Reports a broken invariant through the logger and again directly on stderr, then aborts the
 * process.
 */
#include "common/errors.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "common/log.hpp"

namespace quillmost {

void invariant_failed(std::string_view invariant, std::source_location where) {
  log::Logger("quillmost::invariant")
      .error("broken invariant", {{"invariant", invariant},
                                  {"at", fmt::format("{}:{}", where.file_name(), where.line())}});
  // The precision argument bounds the print, since a string_view need not end in a zero byte.
  std::fprintf(stderr, "broken invariant: %.*s (%s:%u)\n", static_cast<int>(invariant.size()), invariant.data(),
               where.file_name(), static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillmost
