#include "foundation/whirlpool.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {
// The S-box is built from its three 4-bit mini-boxes: E, its inverse and R.
constexpr uint8_t kE[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
constexpr uint8_t kR[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};

constexpr std::array<uint8_t, 256> MakeSBox() {
  uint8_t eInverse[16]{};
  for (uint8_t i = 0; i < 16; ++i) eInverse[kE[i]] = i;
  std::array<uint8_t, 256> s{};
  for (unsigned u = 0; u < 256; ++u) {
    const uint8_t a = kE[u >> 4];
    const uint8_t b = eInverse[u & 15];
    const uint8_t r = kR[a ^ b];
    s[u] = static_cast<uint8_t>((kE[a ^ r] << 4) | eInverse[b ^ r]);
  }
  return s;
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
constexpr uint8_t GfMultiply(uint8_t a, uint8_t b) {
  unsigned product = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(product);
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

constexpr uint64_t RotateRight(uint64_t v, unsigned bits) { return bits ? (v >> bits) | (v << (64 - bits)) : v; }

// tables[t][x]: the S-box output of x times the row of the circulant matrix
// cir(1, 1, 4, 1, 8, 5, 2, 9), as a big-endian word, rotated right by 8t bits.
using WordTables = std::array<std::array<uint64_t, 256>, 8>;

constexpr WordTables MakeTables() {
  constexpr uint8_t kRow[8] = {1, 1, 4, 1, 8, 5, 2, 9};
  WordTables t{};
  for (unsigned x = 0; x < 256; ++x) {
    uint64_t word = 0;
    for (unsigned j = 0; j < 8; ++j) word = (word << 8) | GfMultiply(kSBox[x], kRow[j]);
    for (unsigned k = 0; k < 8; ++k) t[k][x] = RotateRight(word, 8 * k);
  }
  return t;
}

constexpr int kRounds = 10;

constexpr std::array<uint64_t, kRounds> MakeRoundConstants() {
  std::array<uint64_t, kRounds> rc{};
  for (int r = 0; r < kRounds; ++r) {
    uint64_t word = 0;
    for (int j = 0; j < 8; ++j) word = (word << 8) | kSBox[8 * r + j];
    rc[r] = word;
  }
  return rc;
}

alignas(64) constexpr WordTables kT = MakeTables();
constexpr std::array<uint64_t, kRounds> kRC = MakeRoundConstants();
static_assert(kSBox[0] == 0x18 && kSBox[255] == 0x86);
static_assert(kT[0][0] == 0x18186018C07830D8ull);
static_assert(kRC[0] == 0x1823C6E887B8014Full);

inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// One round function: out[i] = init[i] ^ XOR over t of T_t[byte t of
// in[(i - t) mod 8]], byte 0 being the most significant. Each input word is
// taken apart from its low byte up, shifting as it goes, and its bytes are
// scattered over the eight outputs.
#define WHIRLPOOL_SCATTER(out, in, w)      \
  do {                                     \
    uint64_t x = in[w];                    \
    out[((w) + 7) & 7] ^= kT[7][x & 0xFF]; \
    x >>= 8;                               \
    out[((w) + 6) & 7] ^= kT[6][x & 0xFF]; \
    x >>= 8;                               \
    out[((w) + 5) & 7] ^= kT[5][x & 0xFF]; \
    x >>= 8;                               \
    out[((w) + 4) & 7] ^= kT[4][x & 0xFF]; \
    x >>= 8;                               \
    out[((w) + 3) & 7] ^= kT[3][x & 0xFF]; \
    x >>= 8;                               \
    out[((w) + 2) & 7] ^= kT[2][x & 0xFF]; \
    x >>= 8;                               \
    out[((w) + 1) & 7] ^= kT[1][x & 0xFF]; \
    x >>= 8;                               \
    out[w] ^= kT[0][x];                    \
  } while (0)

#define WHIRLPOOL_ROUND(out, in) \
  WHIRLPOOL_SCATTER(out, in, 0); \
  WHIRLPOOL_SCATTER(out, in, 1); \
  WHIRLPOOL_SCATTER(out, in, 2); \
  WHIRLPOOL_SCATTER(out, in, 3); \
  WHIRLPOOL_SCATTER(out, in, 4); \
  WHIRLPOOL_SCATTER(out, in, 5); \
  WHIRLPOOL_SCATTER(out, in, 6); \
  WHIRLPOOL_SCATTER(out, in, 7)

void ProcessBlocksScalar(uint64_t hash[8], const uint8_t* block, size_t blocks) {
  for (; blocks; --blocks, block += 64) {
    uint64_t m[8], k[8], s[8], l[8], t[8];
    for (int i = 0; i < 8; ++i) {
      m[i] = LoadBigEndian(block + 8 * i);
      k[i] = hash[i];
      s[i] = m[i] ^ k[i];
    }
    // Two rounds per pass, alternating between (k, s) and (l, t). Each
    // output starts from what is added to it: the round constant for the
    // key, the new key for the state.
    for (int r = 0; r < kRounds; r += 2) {
      for (int i = 0; i < 8; ++i) l[i] = 0;
      l[0] = kRC[r];
      WHIRLPOOL_ROUND(l, k);
      for (int i = 0; i < 8; ++i) t[i] = l[i];
      WHIRLPOOL_ROUND(t, s);
      for (int i = 0; i < 8; ++i) k[i] = 0;
      k[0] = kRC[r + 1];
      WHIRLPOOL_ROUND(k, l);
      for (int i = 0; i < 8; ++i) s[i] = k[i];
      WHIRLPOOL_ROUND(s, t);
    }
    for (int i = 0; i < 8; ++i) hash[i] ^= s[i] ^ m[i];
  }
}

// The same transformation on 512-bit vectors, for processors with AVX-512
// byte permutes (VBMI) and GF(2^8) affine instructions (GFNI). The state is
// held as its 64 bytes in row order (byte j of row i at index 8i + j): the
// S-box is two 128-byte table look-ups, the column shift one byte permute,
// and the row mixing rotations of each 8-byte row with multiplications by
// constants done as GF(2) bit-matrix products.

// The 8x8 bit matrix of multiplication by c, in the layout of
// GF2P8AFFINEQB: byte 7-i of the word selects the input bits of output bit i.
constexpr uint64_t MultiplyMatrix(uint8_t c) {
  uint64_t matrix = 0;
  for (unsigned i = 0; i < 8; ++i) {
    uint64_t row = 0;
    for (unsigned j = 0; j < 8; ++j)
      if (GfMultiply(c, static_cast<uint8_t>(1u << j)) & (1u << i)) row |= 1u << j;
    matrix |= row << (8 * (7 - i));
  }
  return matrix;
}

struct VectorConstants {
  alignas(64) uint8_t shiftColumns[64];        // vpermb index: out[i][j] = in[i - j][j]
  alignas(64) uint8_t roundKeys[kRounds][64];  // round constants, row 0 only
  alignas(64) uint8_t wordOrder[64];           // reverses the bytes of each 64-bit word
};

constexpr VectorConstants MakeVectorConstants() {
  VectorConstants v{};
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned j = 0; j < 8; ++j) {
      v.shiftColumns[8 * i + j] = static_cast<uint8_t>(8 * ((i - j) & 7) + j);
      v.wordOrder[8 * i + j] = static_cast<uint8_t>(8 * (i & 1) + 7 - j);  // per 128-bit lane
    }
  for (int r = 0; r < kRounds; ++r)
    for (int j = 0; j < 8; ++j) v.roundKeys[r][j] = kSBox[8 * r + j];
  return v;
}

alignas(64) constexpr VectorConstants kVector = MakeVectorConstants();
alignas(64) constexpr std::array<uint8_t, 256> kSBoxAligned = kSBox;

#define WHIRLPOOL_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

// Each 64-bit word rotated left (maskz form: the plain one makes GCC warn
// about its undefined pass-through source).
#define WHIRLPOOL_ROTATE(x, bits) _mm512_maskz_rol_epi64(0xFF, x, bits)

// One round function on the vector state, plus `add` (the round key).
WHIRLPOOL_VECTOR_TARGET inline __m512i VectorRound(__m512i x, __m512i add, const __m512i sbox[4], __m512i shift) {
  // S-box: look up the low 7 bits in both halves, pick by the top bit.
  const __m512i low = _mm512_permutex2var_epi8(sbox[0], x, sbox[1]);
  const __m512i high = _mm512_permutex2var_epi8(sbox[2], x, sbox[3]);
  x = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
  x = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, shift, x);
  // Row mixing: out[j] = sum over d of c[d] * in[j - d], c = (1,1,4,1,8,5,2,9);
  // rotating each row left by d bytes moves in[j - d] to place j.
  const __m512i r1 = WHIRLPOOL_ROTATE(x, 8), r2 = WHIRLPOOL_ROTATE(x, 16), r3 = WHIRLPOOL_ROTATE(x, 24);
  const __m512i r4 = WHIRLPOOL_ROTATE(x, 32), r5 = WHIRLPOOL_ROTATE(x, 40), r6 = WHIRLPOOL_ROTATE(x, 48);
  const __m512i r7 = WHIRLPOOL_ROTATE(x, 56);
  const __m512i m4 = _mm512_gf2p8affine_epi64_epi8(r2, _mm512_set1_epi64(static_cast<long long>(MultiplyMatrix(4))), 0);
  const __m512i m8 = _mm512_gf2p8affine_epi64_epi8(r4, _mm512_set1_epi64(static_cast<long long>(MultiplyMatrix(8))), 0);
  const __m512i m5 = _mm512_gf2p8affine_epi64_epi8(r5, _mm512_set1_epi64(static_cast<long long>(MultiplyMatrix(5))), 0);
  const __m512i m2 = _mm512_gf2p8affine_epi64_epi8(r6, _mm512_set1_epi64(static_cast<long long>(MultiplyMatrix(2))), 0);
  const __m512i m9 = _mm512_gf2p8affine_epi64_epi8(r7, _mm512_set1_epi64(static_cast<long long>(MultiplyMatrix(9))), 0);
  const __m512i a = _mm512_ternarylogic_epi64(x, r1, r3, 0x96);
  const __m512i b = _mm512_ternarylogic_epi64(m4, m8, m5, 0x96);
  const __m512i c = _mm512_ternarylogic_epi64(m2, m9, add, 0x96);
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

WHIRLPOOL_VECTOR_TARGET void ProcessBlocksVector(uint64_t hash[8], const uint8_t* block, size_t blocks) {
  const __m512i sbox[4] = {_mm512_load_si512(kSBoxAligned.data()), _mm512_load_si512(kSBoxAligned.data() + 64),
                           _mm512_load_si512(kSBoxAligned.data() + 128), _mm512_load_si512(kSBoxAligned.data() + 192)};
  const __m512i shift = _mm512_load_si512(kVector.shiftColumns);
  const __m512i wordOrder = _mm512_load_si512(kVector.wordOrder);
  // The chaining value is kept as big-endian words; the vector form is bytes.
  __m512i h = _mm512_shuffle_epi8(_mm512_loadu_si512(hash), wordOrder);
  for (; blocks; --blocks, block += 64) {
    const __m512i m = _mm512_loadu_si512(block);
    __m512i k = h;
    __m512i s = _mm512_xor_si512(m, k);
    for (int r = 0; r < kRounds; ++r) {
      k = VectorRound(k, _mm512_load_si512(kVector.roundKeys[r]), sbox, shift);
      s = VectorRound(s, k, sbox, shift);
    }
    h = _mm512_ternarylogic_epi64(h, s, m, 0x96);
  }
  _mm512_storeu_si512(hash, _mm512_shuffle_epi8(h, wordOrder));
}

std::atomic<bool> vectorAllowed{true};

bool HasVectorWhirlpool() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  return has;
}

void ProcessBlocks(uint64_t hash[8], const uint8_t* block, size_t blocks) {
  if (vectorAllowed.load(std::memory_order_relaxed) && HasVectorWhirlpool()) {
    ProcessBlocksVector(hash, block, blocks);
  } else {
    ProcessBlocksScalar(hash, block, blocks);
  }
}

// bitLength += bits (a 256-bit big-endian counter).
void AddToBitLength(uint8_t bitLength[32], uint64_t bits) {
  unsigned carry = 0;
  for (int i = 31; i >= 0 && (bits || carry); --i) {
    carry += bitLength[i] + static_cast<unsigned>(bits & 0xFF);
    bitLength[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
    bits >>= 8;
  }
}
}  // namespace

void WhirlpoolInit(WhirlpoolState& state) {
  std::memset(state.bitLength, 0, sizeof state.bitLength);
  state.buffer[0] = 0;
  state.bufferBits = 0;
  state.bufferPos = 0;
  std::memset(state.hash, 0, sizeof state.hash);
}

void WhirlpoolProcessBuffer(WhirlpoolState& state) { ProcessBlocks(state.hash, state.buffer, 1); }

void WhirlpoolAdd(const void* data, uint64_t bitCount, WhirlpoolState& state) {
  const auto* in = static_cast<const uint8_t*>(data);
  AddToBitLength(state.bitLength, bitCount);
  uint64_t fullBytes = bitCount / 8;
  const unsigned tailBits = static_cast<unsigned>(bitCount % 8);
  const unsigned shift = static_cast<unsigned>(state.bufferBits) & 7;

  if (shift == 0) {
    // Byte-aligned (every caller of the system): whole blocks go straight
    // from the input into the transformation.
    size_t pos = static_cast<size_t>(state.bufferPos);
    if (pos > 0) {
      const size_t take = fullBytes < 64 - pos ? static_cast<size_t>(fullBytes) : 64 - pos;
      std::memcpy(state.buffer + pos, in, take);
      in += take;
      fullBytes -= take;
      pos += take;
      if (pos == 64) {
        WhirlpoolProcessBuffer(state);
        pos = 0;
      }
    }
    if (pos == 0 && fullBytes >= 64) {
      const uint64_t blocks = fullBytes / 64;
      ProcessBlocks(state.hash, in, static_cast<size_t>(blocks));
      in += blocks * 64;
      fullBytes -= blocks * 64;
    }
    if (fullBytes) {
      std::memcpy(state.buffer + pos, in, static_cast<size_t>(fullBytes));
      in += fullBytes;
      pos += static_cast<size_t>(fullBytes);
    }
    if (tailBits) state.buffer[pos] = static_cast<uint8_t>(*in & (0xFF00u >> tailBits));
    state.bufferPos = static_cast<int32_t>(pos);
    state.bufferBits = static_cast<int32_t>(pos * 8 + tailBits);
    return;
  }

  // The buffer ends inside a byte: every input byte straddles two buffer bytes.
  auto addBits = [&state, shift](uint8_t b, unsigned bits) {
    state.buffer[state.bufferPos] |= static_cast<uint8_t>(b >> shift);
    if (shift + bits >= 8) {
      if (++state.bufferPos == 64) {
        WhirlpoolProcessBuffer(state);
        state.bufferPos = 0;
        state.bufferBits -= 512;
      }
      state.buffer[state.bufferPos] = static_cast<uint8_t>(b << (8 - shift));
    }
    state.bufferBits += static_cast<int32_t>(bits);
  };
  for (uint64_t i = 0; i < fullBytes; ++i) addBits(in[i], 8);
  if (tailBits) addBits(static_cast<uint8_t>(in[fullBytes] & (0xFF00u >> tailBits)), tailBits);
}

void WhirlpoolFinalize(WhirlpoolState& state, uint8_t digest[kWhirlpoolDigestBytes]) {
  size_t pos = static_cast<size_t>(state.bufferPos);
  const unsigned used = static_cast<unsigned>(state.bufferBits) & 7;
  if (used == 0) state.buffer[pos] = 0;  // the byte may hold stale input
  state.buffer[pos] |= static_cast<uint8_t>(0x80u >> used);
  ++pos;
  if (pos > 32) {
    std::memset(state.buffer + pos, 0, 64 - pos);
    WhirlpoolProcessBuffer(state);
    pos = 0;
  }
  std::memset(state.buffer + pos, 0, 32 - pos);
  std::memcpy(state.buffer + 32, state.bitLength, 32);
  WhirlpoolProcessBuffer(state);
  for (int i = 0; i < 8; ++i) {
    const uint64_t be = __builtin_bswap64(state.hash[i]);
    std::memcpy(digest + 8 * i, &be, 8);
  }
  state.bufferBits = 0;
  state.bufferPos = 0;
}

void WhirlpoolDigest(const void* data, size_t length, uint8_t digest[kWhirlpoolDigestBytes]) {
  WhirlpoolState state;
  WhirlpoolInit(state);
  WhirlpoolAdd(data, static_cast<uint64_t>(length) * 8, state);
  WhirlpoolFinalize(state, digest);
}

bool WhirlpoolAllowVectorUnit(bool allowed) {
  vectorAllowed.store(allowed, std::memory_order_relaxed);
  return allowed && HasVectorWhirlpool();
}
