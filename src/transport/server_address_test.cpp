/*
 * Checks the reading and writing of server addresses against tables of texts. Accepted and refused
 * texts both go through parse_server_address, so the tables cover the trimming, the default port
 * and the loopback rule together; a separate test calls split_server_address to show that it lets
 * other machines' addresses through. Expected values are built directly from endpoints and host
 * names, not by the code under test.
 */
#include "transport/server_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost::transport {
namespace {

// make_address throws on text that is no IP address, so a mistyped expectation fails loudly.
ServerAddress socket(const char* address, std::uint16_t port) {
  return ServerAddress{asio::ip::tcp::endpoint(asio::ip::make_address(address), port)};
}
ServerAddress host(const char* name, std::uint16_t port) { return ServerAddress{HostPort{name, port}}; }

TEST(ServerAddress, AcceptedTexts) {
  const struct {
    const char* text;
    ServerAddress expected;
  } cases[] = {
      {"ridehost", host("ridehost", 443)},
      {"ridehost:8443", host("ridehost", 8443)},
      {"  ridehost:8443 \t", host("ridehost", 8443)},
      {"\u00a0ridehost\u3000", host("ridehost", 443)},
      {"localhost:9000", socket("127.0.0.1", 9000)},
      {"LOCALHOST:9000", socket("127.0.0.1", 9000)},
      {"LocalHost:9000", socket("127.0.0.1", 9000)},
      {"localhost", socket("127.0.0.1", 443)},
      {"127.0.0.1:47000", socket("127.0.0.1", 47000)},
      {"127.9.9.9:1", socket("127.9.9.9", 1)},
      {"[::1]:47000", socket("::1", 47000)},
      {"ridehost:+80", host("ridehost", 80)},
      {"ridehost:0", host("ridehost", 0)},
      {"RideHost:80", host("RideHost", 80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_server_address(c.text);
    // Stops the test before the dereference below. The streamed error is evaluated only on
    // failure, when there is one to read.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(ServerAddress, RefusedTexts) {
  // A bad port is quoted as written, which for "ridehost:" is nothing and leaves the sentence with
  // a leading space. An address elsewhere is quoted whole, with its port.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no server address given"},
      {"   ", "no server address given"},
      {":80", "no host given"},
      {"ridehost:-80", "-80 is not a port"},
      {"ridehost:", " is not a port"},
      {"ridehost:+", "+ is not a port"},
      {"ridehost:65536", "65536 is not a port"},
      {"ridehost:8x", "8x is not a port"},
      {"10.1.2.3:443", "10.1.2.3:443 is not on this machine and has no name to encrypt to"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443 is not on this machine and has no name to encrypt to"},
      {"[::ffff:127.0.0.1]:443", "[::ffff:127.0.0.1]:443 is not on this machine and has no name to encrypt to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_server_address(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(ServerAddress, SplitKeepsAddressesOffThisMachine) {
  const auto split = split_server_address("10.1.2.3:443");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(*split, socket("10.1.2.3", 443));
}

TEST(ServerAddress, Text) {
  EXPECT_EQ(server_address_text(host("RideHost", 8443)), "RideHost:8443");
  EXPECT_EQ(server_address_text(socket("127.0.0.1", 47878)), "127.0.0.1:47878");
  EXPECT_EQ(server_address_text(socket("::1", 47000)), "[::1]:47000");
}

}  // namespace
}  // namespace quillmost::transport
