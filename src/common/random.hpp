#pragma once
// Random values from the system's generator (getrandom), for identities that
// must not collide across machines: ride uids, PKCE verifiers, nonces.

#include "common/bytes.hpp"

#include <cstdint>
#include <span>

namespace quillmost::random {

// Fills `out` from the system generator. The generator failing is not a
// condition the program can recover from (no identity could be made safely),
// so it stops the process.
void fill(std::span<std::uint8_t> out);

// A version-4 (random) UUID: 122 random bits, version nibble 4, variant 10.
bytes::Uuid uuid_v4();

}  // namespace quillmost::random
