#pragma once
// The directory's calls on the account's rides, behind two small interfaces
// so that the ride history's bodies run against any implementation: the
// directory itself, or a fake in tests.
//
// The implementation here turns each operation into one directory call made
// through a `DirectoryCall`: the directory client's authenticated POST with
// its time-out (the client reads answers with a cap on their size and
// answers its failures as a DirectoryFailure). The commands build one over
// the rider's identity and the directory's base address for every command.

#include "store/wire.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::store {

// Why a directory call did not give an answer, as the directory client says
// it: no usable sign-in, no (readable) answer, or a refusal with its reason.
struct DirectoryFailure {
  enum class Kind { SignIn, Unreachable, Refused };
  Kind kind = Kind::Unreachable;
  std::string reason;  // refused: the directory's reason code
  std::string text;    // unreachable: what went wrong; refused: the directory's message
  std::string message() const;  // for logs; the commands word their own sentences
  friend bool operator==(const DirectoryFailure&, const DirectoryFailure&) = default;
};

template <class T>
using DirectoryResult = std::expected<T, DirectoryFailure>;

class RideDirectory {
 public:
  virtual ~RideDirectory() = default;
  // The account's rides as the directory orders them; at most `limit`,
  // started before `before` when given.
  virtual DirectoryResult<std::vector<StoredRideEntry>> list(std::uint32_t limit,
                                                             std::optional<std::int64_t> before) = 0;
  virtual DirectoryResult<StoredRide> get(std::string_view uid) = 0;
  // The directory's "deleted".
  virtual DirectoryResult<bool> delete_ride(std::string_view uid) = 0;
};

class RideImporter {
 public:
  virtual ~RideImporter() = default;
  // The directory's answer, unchanged.
  virtual DirectoryResult<nlohmann::json> import_ride(std::string_view file_name, std::string_view file_b64) = 0;
};

// One authenticated POST of `request` to the directory path, within `timeout`.
using DirectoryCall = std::function<DirectoryResult<nlohmann::json>(
    std::string_view path, const nlohmann::json& request, std::chrono::milliseconds timeout)>;

class DirectoryRides final : public RideDirectory, public RideImporter {
 public:
  explicit DirectoryRides(DirectoryCall call) : call_(std::move(call)) {}

  DirectoryResult<std::vector<StoredRideEntry>> list(std::uint32_t limit,
                                                     std::optional<std::int64_t> before) override;
  DirectoryResult<StoredRide> get(std::string_view uid) override;
  DirectoryResult<bool> delete_ride(std::string_view uid) override;
  DirectoryResult<nlohmann::json> import_ride(std::string_view file_name, std::string_view file_b64) override;

 private:
  DirectoryCall call_;
};

}  // namespace quillmost::store
