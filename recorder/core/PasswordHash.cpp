/*
 * Turns a password into its stored text and checks a typed one against it. Hash draws a salt,
 * derives the key and writes both in hex behind the marker; Matches takes the text apart in the
 * same order and derives again with the salt and count found there. Both go through Derive, so a
 * change to its result makes hashes already stored stop matching.
 */
#include "recorder/core/PasswordHash.h"

#include <charconv>
#include <cstdint>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace password {

namespace {

// Stored iteration counts outside this range are damage, never worked on.
constexpr int kMaxIterations = 1000000;

std::string ToHex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

bool FromHex(std::string_view text, unsigned char* out, std::size_t size)
{
    // The exact length is checked first, so the loop reads only inside text and fills out
    // completely.
    if (text.size() != size * 2)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
        // Both characters must be hex digits: for "1g" from_chars stops after the 1, and end shows
        // it.
        if (error != std::errc() || end != text.data() + 2 * i + 2)
            return false;
        out[i] = static_cast<unsigned char>(value);
    }
    return true;
}

bool Derive(std::string_view plain, const unsigned char* salt, int iterations, unsigned char* out)
{
    return PKCS5_PBKDF2_HMAC(plain.data(), static_cast<int>(plain.size()), salt, static_cast<int>(kSaltBytes),
                             iterations, EVP_sha256(), static_cast<int>(kHashBytes), out) == 1;
}

} // namespace

std::string Hash(std::string_view plain)
{
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt, sizeof(salt)) != 1 || !Derive(plain, salt, kIterations, hash))
        return {};
    return std::string(kMarker) + std::to_string(kIterations) + "$" + ToHex(salt, sizeof(salt)) + "$" +
           ToHex(hash, sizeof(hash));
}

bool IsHashed(std::string_view stored)
{
    return stored.substr(0, kMarker.size()) == kMarker;
}

bool Matches(std::string_view stored, std::string_view plain)
{
    if (stored.empty())
        return false;
    if (!IsHashed(stored))
        return stored == plain;
    std::string_view rest = stored.substr(kMarker.size());
    const std::size_t firstDollar = rest.find('$');
    if (firstDollar == std::string_view::npos)
        return false;
    int iterations = 0;
    const std::string_view count = rest.substr(0, firstDollar);
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    // end must reach the dollar sign, so "10000x" fails; a number too large for int is reported in
    // error.
    if (error != std::errc() || end != count.data() + count.size() || iterations < 1 || iterations > kMaxIterations)
        return false;
    rest.remove_prefix(firstDollar + 1);
    const std::size_t secondDollar = rest.find('$');
    if (secondDollar == std::string_view::npos)
        return false;
    unsigned char salt[kSaltBytes];
    unsigned char expected[kHashBytes];
    unsigned char actual[kHashBytes];
    // Needs 32 hex characters of salt and 64 of hash; a further dollar sign lands in the hash part
    // and fails its length or digit test.
    if (!FromHex(rest.substr(0, secondDollar), salt, sizeof(salt)) ||
        !FromHex(rest.substr(secondDollar + 1), expected, sizeof(expected)))
        return false;
    // Uses the stored count, not kIterations, so hashes written with another count still match.
    if (!Derive(plain, salt, iterations, actual))
        return false;
    return CRYPTO_memcmp(expected, actual, sizeof(actual)) == 0;
}

} // namespace password
