/*
 * Decodes Ed25519 public keys and signatures and checks a signature over a message with OpenSSL.
 * The two decoders reduce the accepted forms to the raw 32 and 64 bytes that ed25519_verify
 * requires; it answers false for other lengths and for any OpenSSL failure.
 */
#include "maintenance/signature.h"

#include <openssl/evp.h>

#include <memory>

#include "common/base64.h"

namespace tarnwick {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
// DER prefix of an Ed25519 SubjectPublicKeyInfo; the raw key follows it.
constexpr std::string_view kSpkiPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<std::string> decode_ed25519_public_key(std::string_view text) {
  auto raw = base64_decode(trim_space(text));
  if (!raw) return Err("不是有效的 base64 文本");
  // Two forms pass: the bare 32 bytes, or 44 bytes that begin with the 12-byte prefix, which is
  // cut off.
  if (raw->size() == kKeyBytes) return *raw;
  if (raw->size() == kSpkiPrefix.size() + kKeyBytes &&
      std::string_view(*raw).substr(0, kSpkiPrefix.size()) == kSpkiPrefix)
    return raw->substr(kSpkiPrefix.size());
  return Err("不是 Ed25519 公钥");
}

std::optional<std::string> decode_ed25519_signature(std::string_view file) {
  // Tested before trimming, since a raw signature may begin or end with a byte that looks like a
  // space. Base64 of 64 bytes takes 88 characters with padding, so the forms do not collide.
  if (file.size() == kSignatureBytes) return std::string(file);
  auto raw = base64_decode(trim_space(file));
  if (raw && raw->size() == kSignatureBytes) return raw;
  return std::nullopt;
}

bool ed25519_verify(std::string_view public_key, std::string_view signature,
                    std::string_view message) {
  if (public_key.size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL then accepts only the
  // one-shot EVP_DigestVerify, not piecewise updates.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; 0 and negative results both become false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace tarnwick
