#pragma once
// For tests: the value of a std::expected the test cannot go on without. A
// failure throws, so that GoogleTest reports the error's sentence and ends
// the test (a fixture's helper cannot ASSERT and hand back a value).

#include <expected>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quillmost::testing {

template <class T, class E>
T value_of(std::expected<T, E> result) {
  if (!result) throw std::runtime_error(result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace quillmost::testing
