#pragma once
// Whirlpool-512 (ISO/IEC 10118-3:2004, ten rounds).
//
// Thread rule: thread-safe as long as each computation has its own state.
#include <cstddef>
#include <cstdint>

inline constexpr size_t kWhirlpoolDigestBytes = 64;

// The running state of one computation. The bit count is a 256-bit number, so
// any input length the system can produce is counted exactly.
struct WhirlpoolState {
  uint8_t bitLength[32];  // bits hashed so far, big-endian
  uint8_t buffer[64];     // the block being filled
  int32_t bufferBits;     // bits in the buffer
  int32_t bufferPos;      // index of the buffer byte being filled
  uint64_t hash[8];       // the chaining value
};

void WhirlpoolInit(WhirlpoolState& state);

// Absorbs `bitCount` bits from data (most significant bit of each byte first).
// Callers hashing bytes pass the byte count times 8.
void WhirlpoolAdd(const void* data, uint64_t bitCount, WhirlpoolState& state);

// Pads, processes the last block(s) and writes the 64-byte digest. The state
// is not reused afterwards (WhirlpoolInit starts a new computation).
void WhirlpoolFinalize(WhirlpoolState& state, uint8_t digest[kWhirlpoolDigestBytes]);

// One block transformation of the full buffer into the hash.
void WhirlpoolProcessBuffer(WhirlpoolState& state);

// Whether blocks may go through the 512-bit vector unit (AVX-512 VBMI and
// GFNI, checked at run time) or always through the 64-bit table code. Allowed
// by default; tests and benchmarks switch it to compare the two. Returns
// whether the vector code is used from now on.
bool WhirlpoolAllowVectorUnit(bool allowed);

// One-shot digest of `length` bytes.
void WhirlpoolDigest(const void* data, size_t length, uint8_t digest[kWhirlpoolDigestBytes]);
