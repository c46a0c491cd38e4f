#pragma once
// The fixed table of bucket-count primes shared by the hash containers.
//
// The table is sparse on purpose (it lacks some primes, e.g. 197 and 401):
// growth steps are taken from it, so the bucket counts a container goes
// through - and with them the order in which it iterates - depend on exactly
// these entries. Constant data; any thread.
#include <cstdint>

constexpr int kHashPrimeCount = 256;
extern const uint32_t HashPrimes[kHashPrimeCount];

// The smallest table entry not below `atLeast`; the largest entry when
// `atLeast` exceeds every entry.
uint32_t NextHashPrime(uint64_t atLeast);
