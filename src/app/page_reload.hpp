#pragma once
// A page that starts loading again while a ride runs has lost the interface
// that steered the ride, and nothing would ever finish it: the ride is ended
// and recorded like an ordinary finish, and its upload starts. Started as a
// task on the runtime for every page load, the first one included; a load
// with no ride running ends at once, silently.

#include <asio/awaitable.hpp>


namespace quillmost::shell {
class AppHandle;
}

namespace quillmost::app {

// A recorded ride is told as the notice store::RideRecorded, on which its
// upload starts (store::start_uploads_on_sessions).
asio::awaitable<void> end_ride_after_page_loss(shell::AppHandle& app);

// Starts the task on the application's runtime without waiting for it.
void on_page_load(shell::AppHandle& app);

}  // namespace quillmost::app
