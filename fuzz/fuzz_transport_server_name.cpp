// The TLS server name of a host text that came from a peer (the directory's
// session admission): any bytes give a name or a refusal, never a crash, and
// an accepted name is one OpenSSL takes as a host to check.

#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/tls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view host(reinterpret_cast<const char*>(data), size);
  auto name = quillmost::transport::session_server_name(host);
  if (!name) {
    if (name.error().message().find(" is not a valid server name") == std::string::npos) std::abort();
    return 0;
  }
  if (name->text().empty() || name->text().find('\0') != std::string::npos) std::abort();
  X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new();
  const int ok = name->is_ip_address() ? X509_VERIFY_PARAM_set1_ip_asc(param, name->text().c_str())
                                       : X509_VERIFY_PARAM_set1_host(param, name->text().c_str(), 0);
  X509_VERIFY_PARAM_free(param);
  if (ok != 1) std::abort();
  return 0;
}
