#pragma once
// The failure of a ride history operation (a report, an export, an import,
// a delete, a link). It is one of two things, and the interface reads them
// differently: a code it acts on ("too_large", "sign_in", a refusal's own
// reason), or a sentence it shows as it stands ("no ride with id 3"). A
// failure of the database becomes a sentence, so the bodies pass it on with
// QUILLMOST_TRY. The answer carries either one in the same place, the
// message.

#include "common/errors.hpp"
#include "store/ride_store.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace quillmost::store {

class RideHistoryError {
 public:
  // A code the interface acts on.
  static RideHistoryError coded(std::string code) { return RideHistoryError(Form::Code, std::move(code)); }
  // A sentence the interface shows.
  static RideHistoryError sentence(std::string text) { return RideHistoryError(Form::Sentence, std::move(text)); }
  // The database's sentence as it stands.
  RideHistoryError(const StoreError& error) : form_(Form::Sentence), text_(error.message()) {}  // NOLINT

  // The code, when the failure is one.
  std::optional<std::string> code() const {
    return form_ == Form::Code ? std::optional<std::string>(text_) : std::nullopt;
  }
  // The code or the sentence, which the interface is given.
  const std::string& message() const { return text_; }
  friend bool operator==(const RideHistoryError&, const RideHistoryError&) = default;

 private:
  enum class Form { Code, Sentence };
  RideHistoryError(Form form, std::string text) : form_(form), text_(std::move(text)) {}
  Form form_;
  std::string text_;
};
static_assert(RiderFacingError<RideHistoryError>);

template <class T>
using HistoryResult = std::expected<T, RideHistoryError>;

}  // namespace quillmost::store
