// The Secret Service through libsecret: one password item per (service,
// user), found by those two attributes under our own schema.

#include "platform/credentials/credential_entry.hpp"

#include <libsecret/secret.h>

namespace quillmost::platform::credentials {

namespace {

// Built on the first call and kept until the process ends, so the returned pointer stays valid.
// The entry with the null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.zembrane.Quillmost.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes a GError and answers its text.
std::string take_error(GError* error) {
  // The text is copied before g_clear_error frees the error that owns it. The fixed text serves
  // write(), which also comes here when storing fails without an error set.
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown Secret Service error";
  g_clear_error(&error);
  return text;
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

  // A set error fails, a null secret without an error means none is stored, and anything else is
  // the secret, even when it is empty.
  std::expected<std::optional<std::string>, CredentialError> read() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                user_.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(CredentialError(take_error(error)));
    if (secret == nullptr) return std::optional<std::string>{};
    std::string out(secret);
    // The buffer is libsecret's and goes back through its own free function once the text is
    // copied.
    secret_password_free(secret);
    return std::optional<std::string>{std::move(out)};
  }

  std::expected<void, CredentialError> write(std::string_view secret) override {
    GError* error = nullptr;
    // A string_view need not end in a zero byte, which the C call relies on.
    const std::string text(secret);
    const std::string label = "Zembrane " + user_;
    // Later calls find the item by its two attributes; the label is only for display.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                   nullptr, &error, "service", service_.c_str(), "user",
                                                   user_.c_str(), nullptr);
    if (!ok || error != nullptr) return std::unexpected(CredentialError(take_error(error)));
    return {};
  }

  std::expected<void, CredentialError> remove() override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "user", user_.c_str(),
                               nullptr);
    // Nothing removed (none stored) is not an error: only a GError is.
    if (error != nullptr) return std::unexpected(CredentialError(take_error(error)));
    return {};
  }

 private:
  std::string service_;
  std::string user_;
};

}  // namespace

std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open_credential_entry(std::string_view service,
                                                                                   std::string_view user) {
  // Finding no secret still counts as an answer, so opening fails only on an error; a secret found
  // here is dropped.
  auto entry = std::make_unique<SecretServiceEntry>(std::string(service), std::string(user));
  // One lookup tells whether a keyring answers at all.
  if (auto probe = entry->read(); !probe) return std::unexpected(probe.error());
  return entry;
}

}  // namespace quillmost::platform::credentials
