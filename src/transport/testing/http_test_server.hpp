#pragma once
// An HTTP or HTTPS server on a loopback port chosen by the system, running in
// the test's own process on a thread of its own, for the HTTP client's tests.
//
//   HttpTestServer server(HttpTestServer::Scheme::Https);
//   server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) { ... });
//   server.start();
//   HttpClient client(server.client_config());
//   client.send(HttpRequest::get(server.url("/hello"), 1s));

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "transport/testing/test_authority.hpp"
#include "transport/tls.hpp"

namespace quillmost::transport::testing {

class HttpTestServer {
 public:
  enum class Scheme { Http, Https };

  // An HTTPS server's certificate names "localhost" and 127.0.0.1, signed by
  // an authority made for this server alone.
  explicit HttpTestServer(Scheme scheme);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Add handlers before start().
  httplib::Server& routes() { return *server_; }
  // Binds 127.0.0.1 on a free port and serves until destroyed.
  void start();

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  // The built-in anchors plus this server's authority (HTTPS only).
  TlsClientConfig client_config() const;
  const TestPki& pki() const { return pki_; }

 private:
  Scheme scheme_;
  TempDir dir_;
  TestPki pki_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace quillmost::transport::testing
