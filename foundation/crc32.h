#pragma once
// CRC-32 (reflected polynomial 0xEDB88320, the CRC of zlib and ISO-HDLC).
//
// A CRC-32 of a byte sequence is CRC32Update started with 0xFFFFFFFF, chained
// over the pieces in order, and complemented at the end.
//
// Thread rule: thread-safe (pure functions; the tables are read-only).
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kCRC32Start = 0xFFFFFFFFu;

// Runs the CRC register over `length` bytes and returns the new register.
// Uses carry-less multiplication when the processor has it.
uint32_t CRC32Update(uint32_t crcRegister, const void* data, size_t length);

// Whether carry-less multiplication (PCLMULQDQ, checked at run time) may be
// used, or always the slicing tables. Allowed by default; tests and
// benchmarks switch it to compare the two. Returns whether it is used from now on.
bool CRC32AllowCarrylessMultiply(bool allowed);

// The complete CRC-32 of one block (start value and final complement applied).
inline uint32_t CRC32Of(const void* data, size_t length) {
  return CRC32Update(kCRC32Start, data, length) ^ 0xFFFFFFFFu;
}

// The entry `index` of the standard byte table (entry 1 is 0x77073096).
uint32_t CRC32TableEntry(unsigned index);
