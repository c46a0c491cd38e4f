#include "tests/support/colliding_keys.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
constexpr uint32_t kPrime = 16777619u;

constexpr int kBlock = 6;

uint32_t Step(uint32_t h, const char* block) {
  for (int i = 0; i < kBlock; ++i) {
    h *= kPrime;
    h ^= static_cast<unsigned char>(block[i]);
  }
  return h;
}

// Block number i, written with six letters. The numbers are spread over the
// whole 36-bit range first: blocks that differ only in their first few letters
// map one to one and never collide.
void Block(uint64_t i, char* out) {
  const uint64_t spread = (i * 0x9E3779B97ull) & ((uint64_t{1} << 36) - 1);
  for (int k = 0; k < kBlock; ++k) out[k] = kLetters[(spread >> (6 * k)) & 63];
}

// Two different six-letter blocks that take state h to one next state. Six
// letters carry 36 bits, more than the state holds, so a pair turns up after
// about 2^16 tries.
std::pair<std::string, std::string> CollidingBlocks(uint32_t h, uint32_t* next) {
  std::unordered_map<uint32_t, uint64_t> seen;
  seen.reserve(1 << 18);
  char block[kBlock];
  char other[kBlock];
  for (uint64_t i = 0;; ++i) {
    Block(i, block);
    const uint32_t s = Step(h, block);
    auto [it, fresh] = seen.emplace(s, i);
    if (fresh) continue;
    Block(it->second, other);
    *next = s;
    return {std::string(other, kBlock), std::string(block, kBlock)};
  }
}

}  // namespace

std::vector<std::string> CollidingKeys(size_t count, const std::string& prefix) {
  uint32_t h = 2166136261u;
  for (unsigned char c : prefix) {
    h *= kPrime;
    h ^= c;
  }
  std::vector<std::string> keys{prefix};
  while (keys.size() < count) {
    uint32_t next = 0;
    auto [a, b] = CollidingBlocks(h, &next);
    std::vector<std::string> longer;
    longer.reserve(keys.size() * 2);
    for (const std::string& k : keys) {
      longer.push_back(k + a);
      longer.push_back(k + b);
    }
    keys = std::move(longer);
    h = next;
  }
  keys.resize(count);
  return keys;
}
