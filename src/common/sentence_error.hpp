#pragma once
// The error type of a module (or a tool) whose failures are their sentence
// and nothing more: a command line, a stand-in's start, a credential store
// that said no. One type per tag, so that two modules' errors never mix:
//
//   struct RehearsalErrorTag;
//   using RehearsalError = SentenceError<RehearsalErrorTag>;
//   static_assert(RiderFacingError<RehearsalError>);
//
// Modules whose callers tell failures apart give their error kinds instead
// (KindError, common/kind_error.hpp).

#include <string>
#include <utility>

#include "common/errors.hpp"

namespace quillmost {

template <class Tag>
class SentenceError {
 public:
  explicit SentenceError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }
  friend bool operator==(const SentenceError&, const SentenceError&) = default;

 private:
  std::string text_;
};

}  // namespace quillmost
