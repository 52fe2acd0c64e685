#pragma once
// Detached Ed25519 signatures of downloaded updates. Nothing downloaded is made
// executable unless its signature checks out against the configured key.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnwick {

// The 32 raw key bytes from the setting's text: base64 of the raw key, or of its
// DER SubjectPublicKeyInfo (what `openssl pkey -pubout -outform DER` writes).
// Surrounding white space is ignored.
Result<std::string> decode_ed25519_public_key(std::string_view text);

// The 64 signature bytes of a ".sig" file: the raw bytes, or their base64 text.
std::optional<std::string> decode_ed25519_signature(std::string_view file);

bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message);

}  // namespace tarnwick
