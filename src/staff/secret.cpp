/*
 * Makes and checks the module's secrets on top of OpenSSL or CNG. For storage, HashPin draws a
 * salt, derives a key with pbkdf2 and returns both as hex. At login the stored hex goes back
 * through HexDecode, pbkdf2 runs on the typed PIN with that salt, and SameKey compares the two
 * keys. Tokens and generated PINs come straight from randomBytes.
 */
#include "staff/secret.h"

#ifdef _WIN32
// Windows' own cryptography (CNG): the same PBKDF2-HMAC-SHA-256 keys as OpenSSL gives elsewhere.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

#include <cstdint>
#include <cstdio>

#include "staff/staff.h"
#include "util/text.h"

namespace tillhop::staff {

namespace {

// Neither this count nor the key length is stored with an account, so changing either one stops
// the existing PIN keys from matching. The salt length may change, since the stored salt is used
// at whatever length it has.
constexpr int kIterations = 120000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr size_t kTokenBytes = 32;

#ifdef _WIN32
std::string cngError(NTSTATUS status) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "CNG 错误 0x%08lx", static_cast<unsigned long>(status));
  return buf;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // The null algorithm handle goes with the system-preferred flag; CNG expects the two together.
  NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(st)) return Fail(Kind::Other, cngError(st));
  return out;
}
#else
std::string opensslError() {
  unsigned long e = ERR_get_error();
  // Zero means that the OpenSSL error queue is empty, so there is no code to format.
  if (e == 0) return "OpenSSL 未给出原因";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // Only 1 means success; RAND_bytes reports failure as 0 or -1, so testing for zero alone would
  // miss a case.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail(Kind::Other, opensslError());
  }
  return out;
}
#endif

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> newSalt() {
  auto b = randomBytes(kSaltBytes);
  if (!b) return Fail(Kind::Other, "生成盐失败: " + b.error().text);
  return *b;
}

Result<std::string> newToken() {
  auto b = randomBytes(kTokenBytes);
  if (!b) return Fail(Kind::Other, "生成令牌失败: " + b.error().text);
  return HexEncode(*b);
}

Result<std::string> pbkdf2(const std::string& pin, const std::string& salt) {
  std::string key(kKeyBytes, '\0');
#ifdef _WIN32
  BCRYPT_ALG_HANDLE alg = nullptr;
  // BCryptDeriveKeyPBKDF2 needs a provider opened with the HMAC flag; a plain hash handle will not
  // do.
  NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                            BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!BCRYPT_SUCCESS(st)) return Fail(Kind::Other, "计算 PIN 摘要失败: " + cngError(st));
  // CNG reads the buffers only; an empty PIN still needs a valid pointer.
  static UCHAR empty = 0;
  auto* pw = pin.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(pin.data()));
  auto* sa = salt.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
  st = BCryptDeriveKeyPBKDF2(
      alg, pw, static_cast<ULONG>(pin.size()), sa, static_cast<ULONG>(salt.size()), kIterations,
      reinterpret_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
  // The handle is closed before the status is tested, so a failed derivation does not leak it.
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!BCRYPT_SUCCESS(st)) return Fail(Kind::Other, "计算 PIN 摘要失败: " + cngError(st));
#else
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    return Fail(Kind::Other, "计算 PIN 摘要失败: " + opensslError());
  }
#endif
  return key;
}

// The salt comes first and the key second, the order in which callers bind them to pin_salt and
// pin_hash. A fresh salt each time makes equal PINs store differently.
Result<std::pair<std::string, std::string>> HashPin(const std::string& pin) {
  auto salt = newSalt();
  if (!salt) return Fail(salt.error());
  auto key = pbkdf2(pin, *salt);
  if (!key) return Fail(key.error());
  return std::pair{HexEncode(*salt), HexEncode(*key)};
}

Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return Fail(Kind::Other, "encoding/hex: odd length hex string");
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(hex[2 * i]);
    int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(Kind::Other, "encoding/hex: invalid byte in stored hex");
    // For "3f", hi is 3 and lo is 15, giving 48 | 15 = 63. The sign check above must come first,
    // as hexValue returns -1 for a non-hex character.
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

bool SameKey(const std::string& a, const std::string& b) {
  // The comparison below takes a single length for both buffers, so the sizes must agree first.
  if (a.size() != b.size()) return false;
#ifdef _WIN32
  // Every byte is looked at whatever the first difference, so timing tells nothing.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
#else
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
#endif
}

Result<std::string> GeneratePin() {
  // Rejection sampling keeps every PIN equally likely.
  constexpr uint32_t kSpace = 1000000;
  // UINT32_MAX % 1000000 is 967295, so the limit is 4294000000, exactly 4294 full ranges. Without
  // the redraw, PINs up to 967295 would come up slightly more often than the rest.
  constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kSpace;
  for (;;) {
    auto b = randomBytes(4);
    if (!b) return Fail(Kind::Other, "生成初始 PIN 失败: " + b.error().text);
    uint32_t n = 0;
    // The cast stops a byte above 127 from being sign-extended, which would overwrite the bits
    // already collected.
    for (char c : *b) n = n << 8 | static_cast<unsigned char>(c);
    if (n >= kLimit) continue;
    char buf[8];
    // Zero padding keeps six digits: n = 1000042 leaves 42 and gives "000042".
    std::snprintf(buf, sizeof buf, "%06u", n % kSpace);
    return std::string(buf);
  }
}

}  // namespace tillhop::staff
