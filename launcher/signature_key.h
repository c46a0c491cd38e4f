#pragma once
// The RSA public key that client-file signatures are checked against, and the
// raw RSA step of that check.
//
// The key is configuration of the build (CMake cache variable
// LAUNCHER_SIGNING_KEY_FILE). It is read into the big integers
// SignatureKeyExponent and SignatureKeyModulus (signature_key.cpp) before
// main runs and never changes afterwards. A missing or malformed key leaves
// the key unusable: every signature is then refused, never skipped.
//
// Thread rule: thread-safe (the key is read only once built).
#include <cstddef>
#include <cstdint>
#include <vector>

// Bits of a usable modulus.
inline constexpr int kSignatureModulusBits = 4096;

// True when the built-in key was read and has the expected shape (an odd
// exponent of at least 3, a modulus of exactly 4096 bits).
bool SignatureKeyUsable();

// The same test for a key given as two hex texts (exponent, modulus).
bool IsUsableSignatureKey(const char* exponentHex, const char* modulusHex);

// Raw RSA without a padding scheme: reads signature as one unsigned
// big-endian number s (trailing zero bytes included) and writes
// m = s^e mod N as an unsigned big-endian byte string without leading zero
// bytes (empty when m is 0). Leading zero bytes of the signature are
// skipped; a failed exponentiation gives m = 0, and so does a signature with
// more significant bytes than the modulus (512), without any big-number work.
// Returns false, with block empty, when the key is unusable.
bool RecoverSignatureBlock(const uint8_t* signature, size_t size, std::vector<uint8_t>& block);
