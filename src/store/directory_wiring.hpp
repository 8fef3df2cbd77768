#pragma once
// The ride history's directory calls made through the directory client:
// the rider's ID token, the request envelope, the time-out, and the client's
// failures in the ride history's terms.

#include "online/errors.hpp"
#include "online/request.hpp"
#include "store/ride_directory.hpp"
#include "store/upload.hpp"

#include <string>

namespace quillmost::store {

DirectoryFailure failure_of(const online::DirectoryError& error);

// A DirectoryCall over call_directory_timed with this identity and base
// address (the identity must outlive the call object).
DirectoryCall directory_call(online::DirectoryIdentity& identity, std::string base);

// The upload worker's post: {"ride": upload} to "rides/upload", 60 s.
std::function<DirectoryResult<nlohmann::json>(const nlohmann::json&)> upload_post(DirectoryCall call);

}  // namespace quillmost::store
