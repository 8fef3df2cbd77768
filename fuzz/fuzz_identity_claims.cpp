// What the issuer sends: a token answer, the claims of an ID token, and the
// session record read back from the credential store. Any bytes give a value
// or an error with its sentence, never a crash.

#include "identity/session_store.hpp"
#include "identity/tokens.hpp"
#include "common/bytes.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::identity;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // As an ID token, and as the payload of one.
  if (auto claims = decode_id_claims(text)) {
    (void)display_names(*claims);
  } else if (claims.error().message().empty()) {
    std::abort();
  }
  const std::string payload(text);
  const std::string token =
      "h." + quillmost::bytes::base64url_encode(quillmost::bytes::Bytes(payload.begin(), payload.end())) + ".s";
  if (auto claims = decode_id_claims(token)) {
    if (auto names = display_names(*claims); names && names->first.empty() && names->second.empty()) std::abort();
  }

  if (auto tokens = read_token_answer(200, text); !tokens && tokens.error().message().empty()) std::abort();
  if (auto wire = read_wire(text)) {
    // What reads must write again and read back the same.
    auto again = wire_text(*wire);
    if (!again) std::abort();
    auto back = read_wire(*again);
    if (!back || back->sub != wire->sub || back->refresh_token != wire->refresh_token ||
        back->verified_at != wire->verified_at) {
      std::abort();
    }
  }
  return 0;
}
