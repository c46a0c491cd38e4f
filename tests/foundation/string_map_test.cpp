// StringMap's iteration order checked against an independent model in
// python3, computed at test time from the same operations.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/primes.h"
#include "foundation/string_map.h"

#include "tests/support/colliding_keys.h"
#include "tests/support/command_output.h"

namespace {

// The model: FNV-1, head insertion, growth on the first insertion and then just
// before the entry count would exceed the bucket count, rehash bucket by bucket from each chain's head.
// Bucket counts are the documented sequence, not our prime table.
constexpr const char* kModel = R"PY(
import sys
SEQ = [1, 2, 5, 11, 23, 47, 97, 199, 409, 823, 1741]
def fnv1(b):
    h = 2166136261
    for c in b:
        h = (h * 16777619) & 0xffffffff
        h ^= c
    return h
buckets = [[]]
size = 0
for line in open(sys.argv[1], 'rb').read().split(b'\n'):
    if not line: continue
    op, key = line[:1], bytes.fromhex(line[2:].decode())
    chain = buckets[fnv1(key) % len(buckets)]
    if op == b'+':
        if key in chain: continue
        if len(buckets) == 1 or size + 1 > len(buckets):
            fresh = [[] for _ in range(SEQ[SEQ.index(len(buckets)) + 1])]
            for old in buckets:
                for k in old:  # from the head of the old chain
                    fresh[fnv1(k) % len(fresh)].insert(0, k)
            buckets = fresh
            chain = buckets[fnv1(key) % len(buckets)]
        chain.insert(0, key)
        size += 1
    elif key in chain:
        chain.remove(key)
        size -= 1
print(len(buckets))
for chain in buckets:
    for k in chain:
        print(k.hex())
)PY";

// Lowercase, two digits per byte, matching Python's bytes.hex(); for example "A\n" becomes "410a".
// This also keeps arbitrary key bytes out of the line-based ops file.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

struct Op {
  bool insert;
  std::string key;
};

// Runs ops on a StringMap and on the model; compares bucket count and order.
void ExpectSameAsModel(const std::vector<Op>& ops) {
  // mkdtemp replaces the X's in place, giving each call its own directory; the ASSERT returns from
  // this void function on failure.
  char dir[] = "/tmp/string_map_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  {
    // Both streams close when this block ends, so the files are flushed before python3 reads them.
    std::ofstream(base + "/model.py") << kModel;
    std::ofstream opsFile(base + "/ops.txt");
    for (const Op& op : ops) opsFile << (op.insert ? '+' : '-') << ' ' << Hex(op.key) << '\n';
  }
  // Each value is "v" plus its key, so the iteration below can check that values stayed with their
  // keys. A repeated insert writes the same value again.
  StringMap map;
  for (const Op& op : ops) {
    if (op.insert)
      map.Insert(op.key) = "v" + op.key;
    else
      map.Remove(op.key);
  }
  int status = -1;
  const std::string expected = CommandOutput("python3 " + base + "/model.py " + base + "/ops.txt", &status);
  ASSERT_EQ(status, 0);
  std::ostringstream actual;
  // Same layout as the model's output: the bucket count, then one hex key per line in iteration
  // order.
  actual << map.BucketCount() << '\n';
  map.ForEach([&](const String& k, const String& v) {
    actual << Hex(k) << '\n';
    EXPECT_EQ(v, "v" + k);
  });
  EXPECT_EQ(actual.str(), expected);
  std::system(("rm -rf " + base).c_str());
}

TEST(StringMapTest, OrderMatchesModelThroughGrowthAndRemoval) {
  // A fixed seed makes the operation sequence, and so the expected order, reproducible.
  std::mt19937 rng(12345);
  std::vector<Op> ops;
  // Preference-like keys, arbitrary bytes, the empty key, duplicates.
  for (const char* k : {"Language", "cache_folder", "user_folder", "confirm_quit", "volume", ""})
    ops.push_back({true, k});
  for (int i = 0; i < 1500; ++i) {
    std::string key;
    // Keys of 0 to 11 bytes with any byte value, including NUL and newline.
    const int len = static_cast<int>(rng() % 12);
    for (int j = 0; j < len; ++j) key += static_cast<char>(rng() % 256);
    ops.push_back({true, key});
    // Every seventh step removes a random earlier key, which may already be gone. Every eleventh
    // step re-inserts one, which may be a duplicate.
    if (i % 7 == 3) ops.push_back({false, ops[rng() % ops.size()].key});
    if (i % 11 == 5) ops.push_back({true, ops[rng() % ops.size()].key});
  }
  ExpectSameAsModel(ops);
}

TEST(StringMapTest, KeysSharingOneHashKeepTheModelOrder) {
  // Found through the index, ordered by their chains: insertions, repeats,
  // removals and re-insertions of keys that all land in one chain.
  const std::vector<std::string> keys = CollidingKeys(600);
  // All the keys must land in one chain, otherwise the test would not exercise collisions.
  ASSERT_EQ(StringMap::Hash(keys.front()), StringMap::Hash(keys.back()));
  std::vector<Op> ops;
  for (size_t i = 0; i < keys.size(); ++i) {
    ops.push_back({true, keys[i]});
    // Removes keys[i/2] and re-inserts keys[i/3], so keys leave the shared chain and return to its
    // head.
    if (i % 5 == 2) ops.push_back({false, keys[i / 2]});
    if (i % 7 == 3) ops.push_back({true, keys[i / 3]});
  }
  ops.push_back({true, "other"});
  ExpectSameAsModel(ops);
}

TEST(StringMapTest, SmallMapsGrowAtTheDocumentedPoints) {
  // 0 entries: 1 bucket; 1-2: 2; 3-5: 5; 6-11: 11; removal never shrinks.
  StringMap map;
  EXPECT_EQ(map.BucketCount(), 1u);
  // Pairs of entry count and expected buckets. With 2 buckets the third insert gives 3 > 2, so the
  // table grows to 5. Likewise the twelfth entry exceeds 11 and gives 23.
  const std::vector<std::pair<int, uint32_t>> steps = {{1, 2}, {2, 2}, {3, 5}, {5, 5}, {6, 11}, {12, 23}};
  int inserted = 0;
  for (auto [count, buckets] : steps) {
    while (inserted < count) map.Insert("k" + std::to_string(inserted++));
    EXPECT_EQ(map.BucketCount(), buckets) << count << " entries";
  }
  // Removing every key leaves 23 buckets, because the table never shrinks.
  for (int i = 0; i < inserted; ++i) EXPECT_TRUE(map.Remove("k" + std::to_string(i)));
  EXPECT_EQ(map.BucketCount(), 23u);
  EXPECT_TRUE(map.Empty());
  EXPECT_FALSE(map.Remove("k0"));
  std::vector<Op> ops;
  for (int i = 0; i < 4; ++i) ops.push_back({true, "a" + std::to_string(i)});
  ops.push_back({false, "a1"});
  ops.push_back({true, "a1"});  // back at the head of its chain
  ExpectSameAsModel(ops);
}

TEST(StringMapTest, PrimeTableGivesTheDocumentedGrowthAndIsPrime) {
  std::vector<uint32_t> counts;
  uint32_t b = 1;
  // Each count comes from doubling the previous one: 1 gives NextHashPrime(2) = 2, then 4 gives 5,
  // 10 gives 11, and so on.
  for (int i = 0; i < 10; ++i) counts.push_back(b = NextHashPrime(uint64_t{2} * b));
  EXPECT_EQ(counts, (std::vector<uint32_t>{2, 5, 11, 23, 47, 97, 199, 409, 823, 1741}));
  std::ostringstream list;
  for (uint32_t p : HashPrimes) list << p << ' ';
  // The script requires exactly 256 strictly increasing values, with the first 200 prime by trial
  // division.
  const std::string cmd =
      "python3 -c \"import sys; v=[int(x) for x in sys.argv[1].split()]; "
      "isp=lambda n: n>1 and all(n%d for d in range(2,int(n**0.5)+1)); "
      "sys.exit(0 if len(v)==256 and v==sorted(set(v)) and all(isp(x) for x in v[:200]) else 1)\" '" +
      list.str() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // A request far beyond the table must return its last entry.
  EXPECT_EQ(NextHashPrime(uint64_t{1} << 40), HashPrimes[kHashPrimeCount - 1]);
}

TEST(StringMapTest, CopyKeepsOrderAndFindIsByteExact) {
  StringMap map;
  // Thirty keys plus one with an embedded NUL, 31 entries in all.
  for (int i = 0; i < 30; ++i) map.Set("key" + std::to_string(i), std::to_string(i));
  map.Set(std::string("a\0b", 3), "nul");
  StringMap copy = map;
  EXPECT_EQ(copy.Entries(), map.Entries());
  ASSERT_NE(copy.Find(std::string("a\0b", 3)), nullptr);
  // Neither the prefix before the NUL nor a key in different case may match.
  EXPECT_EQ(copy.Find("a"), nullptr);
  EXPECT_EQ(copy.Find("KEY1"), nullptr);
  StringMap moved = std::move(copy);
  // The move must carry over all 31 entries.
  EXPECT_EQ(moved.Size(), 31u);
  EXPECT_EQ(*moved.Find("key7"), "7");
  moved.Clear();
  EXPECT_TRUE(moved.Empty());
  EXPECT_EQ(moved.Find("key7"), nullptr);
}

}  // namespace
