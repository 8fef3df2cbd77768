/*
 * Serves handlers over HTTP or HTTPS from inside the test process. The constructor picks the
 * httplib server and, for HTTPS, first writes a new authority and certificate into the temporary
 * folder for it to load. start() then binds a port and hands the serving loop to a thread, which
 * the destructor stops and joins. The port is 0 until start() has bound one, so url() gives a
 * usable address only after that.
 */
#include "transport/testing/http_test_server.hpp"

#include <chrono>
#include <stdexcept>

namespace quillmost::transport::testing {

HttpTestServer::HttpTestServer(Scheme scheme) : scheme_(scheme) {
  if (scheme_ == Scheme::Https) {
    pki_ = make_test_pki(dir_.path(), "DNS:localhost,IP:127.0.0.1");
    server_ = std::make_unique<httplib::SSLServer>(pki_.server_cert.c_str(), pki_.server_key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("the test server could not load its certificate");
}

HttpTestServer::~HttpTestServer() {
  server_->stop();
  // A server that was never started has no thread, and joining it would throw.
  if (thread_.joinable()) thread_.join();
}

void HttpTestServer::start() {
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the test server could not bind a loopback port");
  port_ = static_cast<std::uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Connections wait in the listen queue until the loop runs; waiting for it
  // keeps a stop() right after start() from racing the loop's start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string HttpTestServer::url(const std::string& path) const {
  return (scheme_ == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

TlsClientConfig HttpTestServer::client_config() const {
  TlsClientConfig config = tls_client_config();
  if (scheme_ == Scheme::Https) {
    // Without this anchor a client would refuse the certificate, since its authority exists only
    // in this object.
    auto added = config.add_anchors_pem(pki_.ca_pem);
    if (!added) throw std::runtime_error("the test authority does not parse: " + added.error().text);
  }
  return config;
}

}  // namespace quillmost::transport::testing
