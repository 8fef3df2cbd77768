#pragma once
// The error type of a module whose callers tell its failures apart: one of a
// closed set of kinds, each a struct with what it needs to say, and each
// with its sentence. The kinds and their sentences are declared together:
//
//   struct LoopbackKinds {
//     struct TimedOut {};
//     struct Io { std::string text; };
//     using Kind = std::variant<TimedOut, Io>;
//     static std::string sentence(const TimedOut&);
//     static std::string sentence(const Io& io);
//   };
//   using LoopbackError = KindError<LoopbackKinds>;
//   static_assert(RiderFacingError<LoopbackError>);
//
// The kinds are reached through the error (LoopbackError::Io), and a caller
// asks `error.is<LoopbackError::TimedOut>()` or visits `error.kind()`.
// Failures that are only their sentence are SentenceError's.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/errors.hpp"

namespace quillmost {

template <class Kinds>
class KindError : public Kinds {
 public:
  using Kind = typename Kinds::Kind;

  KindError(Kind kind) : kind_(std::move(kind)) {}  // NOLINT: each kind is the error
  template <class K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, Kind> && !std::is_base_of_v<Kinds, std::remove_cvref_t<K>> &&
             std::is_constructible_v<Kind, K>)
  KindError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: each kind is the error

  const Kind& kind() const { return kind_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind_);
  }
  // The kind when it is T, else null.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }
  std::string message() const {
    return std::visit([](const auto& kind) -> std::string { return Kinds::sentence(kind); }, kind_);
  }

 private:
  Kind kind_;
};

}  // namespace quillmost
