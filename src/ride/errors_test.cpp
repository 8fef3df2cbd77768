/*
 * Checks the exact wording of both ride errors, since these sentences are shown to the rider. Both
 * tests work the same way: a table pairs an error built by its factory with the full text
 * expected, and one loop compares message() with it. A change of wording in message(), or in the
 * text of a wrapped error, has to be repeated in the table.
 */
#include "ride/errors.hpp"

#include <gtest/gtest.h>

namespace quillmost::ride {
namespace {

// The transport rows also pin the texts of protocol::ReadError, because message() just puts a
// prefix in front of them. The rows with an empty server text show that the colon and the space
// after it stay.
TEST(RideErrors, ClientTexts) {
  const struct {
    RideClientError error;
    const char* text;
  } cases[] = {
      {RideClientError::connect("127.0.0.1:9", 3, "I/O error: connecting took longer than 5000 ms"),
       "could not connect to 127.0.0.1:9 after 3 attempts: I/O error: connecting took longer than 5000 ms"},
      {RideClientError::transport(protocol::ReadError::peer_closed()), "transport error: the peer closed the connection"},
      {RideClientError::transport(protocol::ReadError::frame_too_large(4294967295U, 4194304)),
       "transport error: frame of 4294967295 bytes exceeds the 4194304 byte maximum"},
      {RideClientError::rejected(""), "the server rejected the join: "},
      {RideClientError::incompatible(""), "this build cannot talk to the server: "},
      {RideClientError::incompatible("update to 24"), "this build cannot talk to the server: update to 24"},
      {RideClientError::no_joined(), "expected a Joined message from the server, got something else"},
      {RideClientError::server_closed(), "the server closed the connection before the ride finished"},
  };
  // EXPECT_EQ does not stop the test, so one run reports every row that differs.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// Rows with two details use different texts for each, so swapped arguments would show. The route
// file row expects the path twice: once from this error and once from the text it is given.
TEST(RideErrors, StartTexts) {
  const struct {
    SessionStartError error;
    const char* text;
  } cases[] = {
      {SessionStartError::listen_timeout(std::chrono::seconds(30)), "the server did not start listening within 30s"},
      {SessionStartError::server_exited("exit code: 1"), "the server exited before it started listening: exit code: 1"},
      {SessionStartError::route_file("/r/a.gpx", "could not read route file /r/a.gpx: No such file or directory"),
       "invalid route file /r/a.gpx: could not read route file /r/a.gpx: No such file or directory"},
      {SessionStartError::unknown_road("default-loop"),
       "this server is riding \"default-loop\", which is not a road you have"},
      {SessionStartError::world_missing("x"), "this server is riding \"x\", but its world has not been downloaded"},
      {SessionStartError::road_version("x"), "this server is riding a different version of \"x\" than you have"},
      {SessionStartError::client(RideClientError::server_closed()),
       "ride client error: the server closed the connection before the ride finished"},
      {SessionStartError::already_finished(), "the ride has already finished"},
      {SessionStartError::draft_profile_unreadable("d", "bad"), "the draft's ride profile at d could not be read: bad"},
      {SessionStartError::profile_unreadable("p", "bad"), "the ride profile at p could not be read: bad"},
      {SessionStartError::start_lock_held(47878, std::chrono::seconds(60)),
       "another ride start held 127.0.0.1:47878 for 60s; no local server was started"},
      {SessionStartError::recording("could not record a sample", "database error: disk I/O error"),
       "could not record a sample: database error: disk I/O error"},
  };
  // The std::string is compared with the C string by content, not by address.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace quillmost::ride
