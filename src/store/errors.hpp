#pragma once
// The failure of a ride history operation (a report, an export, an import,
// a delete, a link): the text the interface shows, or the code it acts on
// ("too_large", "sign_in", "no ride with id 3"). A failure of the database
// becomes one with its own sentence, so the bodies pass it on with
// QUILLMOST_TRY.

#include "common/errors.hpp"
#include "store/ride_store.hpp"

#include <expected>
#include <string>
#include <utility>

namespace quillmost::store {

class RideHistoryError {
 public:
  explicit RideHistoryError(std::string text) : text_(std::move(text)) {}
  RideHistoryError(const StoreError& error) : text_(error.message()) {}  // NOLINT: the database's sentence as it stands
  const std::string& message() const { return text_; }
  friend bool operator==(const RideHistoryError&, const RideHistoryError&) = default;

 private:
  std::string text_;
};
static_assert(RiderFacingError<RideHistoryError>);

template <class T>
using HistoryResult = std::expected<T, RideHistoryError>;

}  // namespace quillmost::store
