#include "foundation/crc32.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {
constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected form of 0x04C11DB7

// tables[0] is the standard byte table; tables[k][i] is the register after
// byte i followed by k zero bytes, which lets sixteen bytes be folded at once.
constexpr size_t kSlices = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? kPolynomial : 0);
    t[0][i] = r;
  }
  for (size_t k = 1; k < kSlices; ++k)
    for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

alignas(64) constexpr SliceTables kTables = MakeSliceTables();
static_assert(kTables[0][1] == 0x77073096u);

inline uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}

uint32_t UpdateBytewise(uint32_t crc, const unsigned char* p, size_t n) {
  while (n--) crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t UpdateSliced(uint32_t crc, const unsigned char* p, size_t n) {
  while (n >= 16) {
    const uint32_t a = Load32(p) ^ crc, b = Load32(p + 4), c = Load32(p + 8), d = Load32(p + 12);
    crc = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^ kTables[12][a >> 24] ^
          kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF] ^ kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^
          kTables[7][c & 0xFF] ^ kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24] ^
          kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF] ^ kTables[0][d >> 24];
    p += 16;
    n -= 16;
  }
  return UpdateBytewise(crc, p, n);
}

// Without carry-less multiplication, long inputs run as kStreams interleaved
// streams of kStripe bytes each (independent dependency chains keep the
// processor's load units busy), combined afterwards. The register update is
// linear: Update(s, X) = Zeros(s, |X|) ^ Update(0, X), where Zeros(s, n) is
// the register s run over n zero bytes. So for stripes A, B, C of S bytes:
// Update(r, ABC) = Zeros(Update(r, A), 2S) ^ Zeros(Update(0, B), S) ^ Update(0, C).
constexpr size_t kStripe = 2048;

// Zeros(., n) as four byte tables: entry [k][x] is Zeros(x << 8k, n).
using ShiftTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr uint32_t Shift(const ShiftTables& t, uint32_t r) {
  return t[0][r & 0xFF] ^ t[1][(r >> 8) & 0xFF] ^ t[2][(r >> 16) & 0xFF] ^ t[3][r >> 24];
}

constexpr size_t kStreams = 4;

// shifts[i] is Zeros(., (i + 1) * kStripe): the first by running each single
// bit over the zero bytes, the others by composing it with the previous one.
constexpr std::array<ShiftTables, kStreams - 1> MakeShiftTables() {
  std::array<ShiftTables, kStreams - 1> shifts{};
  uint32_t bitImage[32]{};
  for (unsigned bit = 0; bit < 32; ++bit) {
    uint32_t r = 1u << bit;
    for (size_t i = 0; i < kStripe; ++i) r = kTables[0][r & 0xFF] ^ (r >> 8);
    bitImage[bit] = r;
  }
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned x = 0; x < 256; ++x) {
      uint32_t image = 0;
      for (unsigned bit = 0; bit < 8; ++bit)
        if (x & (1u << bit)) image ^= bitImage[8 * k + bit];
      shifts[0][k][x] = image;
    }
  for (size_t i = 1; i + 1 < kStreams; ++i)
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned x = 0; x < 256; ++x) shifts[i][k][x] = Shift(shifts[0], Shift(shifts[i - 1], x << (8 * k)));
  return shifts;
}

alignas(64) constexpr std::array<ShiftTables, kStreams - 1> kShifts = MakeShiftTables();

// Eight bytes through the register (slicing by eight).
inline uint32_t Step8(uint32_t crc, const unsigned char* p) {
  const uint32_t a = Load32(p) ^ crc, b = Load32(p + 4);
  return kTables[7][a & 0xFF] ^ kTables[6][(a >> 8) & 0xFF] ^ kTables[5][(a >> 16) & 0xFF] ^ kTables[4][a >> 24] ^
         kTables[3][b & 0xFF] ^ kTables[2][(b >> 8) & 0xFF] ^ kTables[1][(b >> 16) & 0xFF] ^ kTables[0][b >> 24];
}

uint32_t UpdateInterleaved(uint32_t crc, const unsigned char* p, size_t n) {
  while (n >= kStreams * kStripe) {
    uint32_t r[kStreams] = {crc};
    for (size_t i = 0; i < kStripe; i += 8) {
#pragma GCC unroll 8
      for (size_t s = 0; s < kStreams; ++s) r[s] = Step8(r[s], p + s * kStripe + i);
    }
    crc = r[kStreams - 1];
    for (size_t s = 0; s + 1 < kStreams; ++s) crc ^= Shift(kShifts[kStreams - 2 - s], r[s]);
    p += kStreams * kStripe;
    n -= kStreams * kStripe;
  }
  return UpdateSliced(crc, p, n);
}

// Folding with carry-less multiplication. A 128-bit lane loaded from the data
// holds, at bit m, the coefficient of x^(127-m) (the reflected convention of
// this CRC). Moving a lane forward by D bits multiplies it by x^D; its two
// 64-bit halves are multiplied by x^(D+64) mod P and x^D mod P. A carry-less
// product of two reflected 64-bit values comes out one degree short, so the
// constants are x^(D+63) and x^(D-1), reduced mod P and bit-reflected into
// 64 bits (degree d at bit 63-d).
constexpr uint64_t ReflectedPowerModP(unsigned n) {
  uint64_t r = 1;  // x^0, normal bit order, P = x^32 + 0x04C11DB7
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
  }
  uint64_t reflected = 0;
  for (unsigned d = 0; d < 32; ++d)
    if (r & (1ull << d)) reflected |= 1ull << (63 - d);
  return reflected;
}

// (high-degree half constant, low-degree half constant) for a fold of D bits.
constexpr uint64_t kFold512Hi = ReflectedPowerModP(512 + 63);
constexpr uint64_t kFold512Lo = ReflectedPowerModP(512 - 1);
constexpr uint64_t kFold128Hi = ReflectedPowerModP(128 + 63);
constexpr uint64_t kFold128Lo = ReflectedPowerModP(128 - 1);

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  // constants: low qword for the lane's low qword (degrees 64..127), high
  // qword for its high qword (degrees 0..63).
  const __m128i hi = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i lo = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateFolded(uint32_t crc, const unsigned char* p, size_t n) {
  // n >= 64 here.
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Lo), static_cast<long long>(kFold512Hi));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Lo), static_cast<long long>(kFold128Hi));
  auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

  // The register joins the first four message bytes.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = Fold(x0, k512, load(p));
    x1 = Fold(x1, k512, load(p + 16));
    x2 = Fold(x2, k512, load(p + 32));
    x3 = Fold(x3, k512, load(p + 48));
    p += 64;
    n -= 64;
  }
  __m128i x = Fold(x0, k128, x1);
  x = Fold(x, k128, x2);
  x = Fold(x, k128, x3);
  while (n >= 16) {
    x = Fold(x, k128, load(p));
    p += 16;
    n -= 16;
  }
  // The lane is now a 16-byte message congruent to everything so far; its
  // CRC from a zero register finishes the reduction.
  unsigned char lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
  crc = UpdateSliced(0, lane, 16);
  return UpdateSliced(crc, p, n);
}

std::atomic<bool> carrylessAllowed{true};

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
}  // namespace

uint32_t CRC32Update(uint32_t crcRegister, const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (length >= 128 && carrylessAllowed.load(std::memory_order_relaxed) && HasCarrylessMultiply())
    return UpdateFolded(crcRegister, p, length);
  return UpdateInterleaved(crcRegister, p, length);
}

uint32_t CRC32TableEntry(unsigned index) { return kTables[0][index & 0xFF]; }

bool CRC32AllowCarrylessMultiply(bool allowed) {
  carrylessAllowed.store(allowed, std::memory_order_relaxed);
  return allowed && HasCarrylessMultiply();
}
