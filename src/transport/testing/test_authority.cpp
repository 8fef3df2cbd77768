/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * as PEM files for a test server to load. make_test_pki() creates the authority first, because the
 * server certificate takes its issuer name, key identifier and signature from it. new_cert()
 * builds both kinds, and a failed check() ends the whole run with an exception that names the
 * step.
 */
#include "transport/testing/test_authority.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace quillmost::transport::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test PKI failed at ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL where to look up values such as "hash" and "keyid": the subject's
  // key comes from cert, the authority's identifier from issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer and issuer_key make the certificate self-signed: its own name becomes the issuer
// and its own key signs it. `sans` is used only when `ca` is false.
Cert new_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
              const std::string& sans) {
  Cert cert(X509_new(), &X509_free);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, so 0xFF becomes 0x7F: DER integers are signed, and a set top bit would
  // need an extra zero byte in front.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago until a day from now; the early start tolerates a clock that runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer ? issuer : cert.get();
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // "keyid" copies the issuer's subject key identifier, so the authority must already carry that
    // extension. It does, as it was finished before this certificate was begun.
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, sans.c_str());
  }
  // Signing comes last because the signature covers every field and extension set above.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher and no passphrase: the key is written unencrypted, so a server can load it without a
  // prompt.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  check(static_cast<bool>(out), "writing a file");
}

}  // namespace

// `dir` must exist, since opening a file does not create folders and the write check would then
// throw. File names are fixed, so a second call on the same folder replaces the first set. The
// authority's private key is not written out and is gone on return, so nothing more can be signed
// with it.
TestPki make_test_pki(const std::filesystem::path& dir, const std::string& subject_alt_names) {
  Key ca_key = new_key();
  Cert ca = new_cert("Quillmost Test Authority", ca_key.get(), nullptr, nullptr, true, "");
  Key server_key = new_key();
  Cert server = new_cert("quillmost test server", server_key.get(), ca.get(), ca_key.get(), false,
                         subject_alt_names);
  TestPki pki;
  pki.ca_pem = pem_of(ca.get());
  pki.ca_cert = dir / "ca.pem";
  write_file(pki.ca_cert, pki.ca_pem);
  pki.server_cert = dir / "server.pem";
  pki.server_key = dir / "server.key";
  write_file(pki.server_cert, pem_of(server.get()));
  write_file(pki.server_key, pem_of(server_key.get()));
  std::filesystem::permissions(pki.server_key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return pki;
}

}  // namespace quillmost::transport::testing
