#pragma once
// The shared failure of every directory call, its sentence for the rider and
// its reason code for commands whose interface words the failure itself.

#include <string>

#include "common/errors.hpp"

namespace quillmost::online {

class DirectoryError {
 public:
  enum class Kind {
    SignIn,       // no usable sign-in, or the directory said "not_signed_in"
    Unreachable,  // no answer, an unreadable one, or the directory is "unavailable"
    Refused,      // the directory saw the call and refused it
  };

  static DirectoryError sign_in() { return DirectoryError(Kind::SignIn, {}, {}, {}); }
  static DirectoryError unreachable(std::string text) {
    return DirectoryError(Kind::Unreachable, {}, std::move(text), {});
  }
  static DirectoryError refused(std::string reason, std::string message, std::string client_download_url) {
    return DirectoryError(Kind::Refused, std::move(reason), std::move(message), std::move(client_download_url));
  }

  Kind kind() const { return kind_; }
  // Unreachable: its text. Refused: the refusal's message. SignIn: empty.
  const std::string& text() const { return text_; }
  // Refused only (empty otherwise).
  const std::string& reason() const { return reason_; }
  const std::string& client_download_url() const { return client_download_url_; }

  // The sentence the rider sees (directory_error_text).
  std::string message() const;
  // The short code the interface words itself: "sign_in", "unreachable" or
  // the refusal's reason.
  std::string code() const {
    switch (kind_) {
      case Kind::SignIn: return "sign_in";
      case Kind::Refused: return reason_;
      case Kind::Unreachable: break;
    }
    return "unreachable";
  }
  // "SignIn", Unreachable("…") or Refused { reason: "…", message: "…",
  // client_download_url: "…" }: for log fields only.
  std::string debug() const;

  friend bool operator==(const DirectoryError&, const DirectoryError&) = default;

 private:
  DirectoryError(Kind kind, std::string reason, std::string text, std::string url)
      : kind_(kind), reason_(std::move(reason)), text_(std::move(text)), client_download_url_(std::move(url)) {}
  Kind kind_;
  std::string reason_;
  std::string text_;
  std::string client_download_url_;
};

static_assert(RiderFacingError<DirectoryError>);

// The text shown to the rider.
std::string directory_error_text(const DirectoryError& error);
// "not_signed_in", "unreachable", or the refusal's own reason.
std::string directory_error_reason(const DirectoryError& error);

}  // namespace quillmost::online
