// Randomness, hashing and token comparison, all through OpenSSL.
#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tovra::sandbox {
namespace {

// Draws random bytes from OpenSSL and turns them into identifiers and keys, and hashes texts to
// store or compare them. Both random functions go through fill_random() and hex(), and both users
// of SHA-256 go through sha256(). A failing OpenSSL call ends the process, so callers have no
// error to handle.
void fill_random(unsigned char* bytes, int count) {
  // Without a working random source the sandbox cannot hand out secrets at all.
  if (RAND_bytes(bytes, count) != 1) {
    std::fputs("tovra-sandbox : source d'aléa indisponible\n", stderr);
    std::abort();
  }
}

std::string hex(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // High half first: 0xa7 gives 'a' then '7', and n bytes make exactly 2n digits.
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

std::array<unsigned char, 32> sha256(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    std::fputs("tovra-sandbox : SHA-256 indisponible\n", stderr);
    std::abort();
  }
  return digest;
}

}  // namespace

std::string random_uuid() {
  unsigned char bytes[16];
  fill_random(bytes, sizeof bytes);
  // Only the top four bits are replaced: 0xb7 becomes 0x47.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string digits = hex(bytes, sizeof bytes);
  // Byte 6 is digits 12 and 13, so the version opens the third group; 32 digits and 4 hyphens make
  // 36 characters.
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
         digits.substr(16, 4) + "-" + digits.substr(20);
}

std::string random_secret(std::string_view prefix) {
  unsigned char bytes[32];
  fill_random(bytes, sizeof bytes);
  std::string secret(prefix);
  secret += hex(bytes, sizeof bytes);
  // Wipes the raw bytes, which would otherwise stay on the stack after the return.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return secret;
}

std::string sha256_hex(std::string_view text) {
  auto digest = sha256(text);
  return hex(digest.data(), digest.size());
}

bool equal_in_constant_time(std::string_view given, std::string_view expected) {
  // Digests are 32 bytes whatever the input, which gives CRYPTO_memcmp the equal lengths it needs.
  auto left = sha256(given);
  auto right = sha256(expected);
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace tovra::sandbox
