#pragma once
// Failures are values. Every module has its own error type whose text is the
// English sentence the rider sees, and answers std::expected<T, ThatError>.
// No exception crosses a module boundary.
//
// A module's error type satisfies RiderFacingError: it can say its sentence.
// Broken internal invariants are not errors: they stop the process through
// QUILLMOST_INVARIANT / invariant_failed with a message that states the
// invariant.

#include <fmt/format.h>

#include <concepts>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quillmost {

template <class E>
concept RiderFacingError = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};

// Logs the broken invariant at error level (target quillmost::invariant) and
// aborts. Never returns.
[[noreturn]] void invariant_failed(std::string_view invariant,
                                   std::source_location where = std::source_location::current());

}  // namespace quillmost

// An error formats as its sentence: fmt::format("could not save: {}", error).
template <quillmost::RiderFacingError E>
  requires(!std::is_convertible_v<const E&, std::string_view>)
struct fmt::formatter<E, char> : fmt::formatter<std::string_view, char> {
  template <class FormatContext>
  auto format(const E& error, FormatContext& context) const {
    const std::string text = error.message();
    return fmt::formatter<std::string_view, char>::format(text, context);
  }
};

// QUILLMOST_INVARIANT(cond, "what must hold") — stops the process when cond is
// false, naming the invariant that does not hold.
#define QUILLMOST_INVARIANT(cond, statement)                 \
  do {                                                       \
    if (!(cond)) [[unlikely]] ::quillmost::invariant_failed(statement); \
  } while (false)

// QUILLMOST_TRY(name, expression) — unwraps a std::expected: declares `name`
// holding its value, or returns its error from the enclosing function (which
// answers a std::expected whose error the expression's error converts to).
//
//   QUILLMOST_TRY(length, cursor.u8());
//   QUILLMOST_TRY(name, cursor.take(length));
#define QUILLMOST_TRY(name, expression)                                                  \
  auto name##_or_error = (expression);                                                  \
  if (!name##_or_error) return std::unexpected(std::move(name##_or_error).error());     \
  auto name = *std::move(name##_or_error)

// QUILLMOST_CO_TRY(name, expression) — QUILLMOST_TRY in a coroutine: returns
// the error with co_return. The expression may await:
//
//   QUILLMOST_CO_TRY(peripheral, co_await find_peripheral(clock, adapter));
//   QUILLMOST_CO_TRY_VOID(co_await link->subscribe(uuid));
#define QUILLMOST_CO_TRY(name, expression)                                               \
  auto name##_or_error = (expression);                                                  \
  if (!name##_or_error) co_return std::unexpected(std::move(name##_or_error).error());  \
  auto name = *std::move(name##_or_error)

// QUILLMOST_CO_TRY_VOID(expression) — for an expression that answers
// std::expected<void, E>: returns its error with co_return, else goes on.
#define QUILLMOST_CO_TRY_VOID(expression)                                                           \
  do {                                                                                             \
    if (auto quillmost_done = (expression); !quillmost_done)                                       \
      co_return std::unexpected(std::move(quillmost_done).error());                                \
  } while (false)
