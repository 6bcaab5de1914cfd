// The staff module's secrets: PIN keys (PBKDF2-HMAC-SHA-256, 120000 iterations, 32-byte key,
// 16-byte salt), session tokens and generated PINs, all from the system's cryptographic source
// (OpenSSL; CNG on Windows).
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace tillhop::staff {

// 16 random bytes.
Result<std::string> newSalt();
// 32 random bytes as 64 lower-case hex characters.
Result<std::string> newToken();
// The 32-byte PBKDF2 key of the PIN's bytes under the raw salt.
Result<std::string> pbkdf2(const std::string& pin, const std::string& salt);
// A fresh salt and the key of `pin` under it, both as stored: lower-case hex.
Result<std::pair<std::string, std::string>> HashPin(const std::string& pin);
// Stored hex back to bytes; malformed text is an error.
Result<std::string> HexDecode(std::string_view hex);
// True when both keys have the same length and bytes, compared in constant time.
bool SameKey(const std::string& a, const std::string& b);

}  // namespace tillhop::staff
