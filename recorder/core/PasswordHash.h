#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The stored form of a user's password: PBKDF2-HMAC-SHA256 with a random
// 16-byte salt, written "$p2$<iterations>$<salt hex>$<hash hex>" (107
// characters). A stored text without the "$p2$" marker is a plain password
// from an older settings file.
namespace password {

inline constexpr int kIterations = 10000;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::string_view kMarker = "$p2$";

// The stored form of `plain` with a fresh salt; empty when no random salt or
// hash could be had.
std::string Hash(std::string_view plain);
// True when `stored` is in the hashed form.
bool IsHashed(std::string_view stored);
// Whether `plain` is the password `stored` stands for: the hashed form is
// checked by hashing `plain` with its salt and iterations (compared in
// constant time), a plain stored text by exact comparison. An empty stored
// text, or a damaged hashed form, never matches.
bool Matches(std::string_view stored, std::string_view plain);

} // namespace password
