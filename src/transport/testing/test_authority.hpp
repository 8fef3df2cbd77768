#pragma once
// A certificate authority made on the spot and a server certificate it
// signed, for loopback servers that tests and stand-in programs run over TLS.
// Nothing here is ever trusted by the program itself: a client trusts the
// authority only when it is handed `ca_pem` explicitly.

#include <filesystem>
#include <string>

#include "common/temp_dir.hpp"

namespace quillmost::transport::testing {

// The temporary folder of tests and stand-ins is common's.
using TempDir = quillmost::TempDir;

struct TestPki {
  std::string ca_pem;                     // the authority's certificate
  std::filesystem::path ca_cert;          // the same, as a PEM file
  std::filesystem::path server_cert;      // PEM chain: server certificate
  std::filesystem::path server_key;       // PEM private key (owner-only)
};

// Writes "ca.pem", "server.pem" and "server.key" into `dir`. The server
// certificate carries `subject_alt_names`, subjectAltName entries such as
// "DNS:localhost,IP:127.0.0.1". Throws std::runtime_error when OpenSSL fails.
TestPki make_test_pki(const std::filesystem::path& dir, const std::string& subject_alt_names);

}  // namespace quillmost::transport::testing
