// Base64, CRC-32 and Whirlpool-512 against published vectors and against
// standard tools (rhash, openssl, base64) and zlib on random data.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/base64.h"
#include "foundation/crc32.h"
#include "foundation/whirlpool.h"

namespace {

String Hex(const uint8_t* bytes, size_t count) {
  // Lowercase digits, high nibble first: 0xAB becomes "ab".
  static const char kDigits[] = "0123456789abcdef";
  String out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

String WhirlpoolHex(const void* data, size_t length) {
  uint8_t digest[kWhirlpoolDigestBytes];
  // The digest fills a fixed buffer of kWhirlpoolDigestBytes, and all of it is hex-encoded.
  WhirlpoolDigest(data, length, digest);
  return Hex(digest, sizeof digest);
}

String Lower(String s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127. Published vectors
  // are uppercase while the code's hex is lowercase.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
  std::mt19937 engine(seed);
  std::vector<uint8_t> bytes(count);
  // Only the low eight bits of each engine output are kept. The same seed always gives the same
  // bytes.
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(engine());
  return bytes;
}

// Runs a program (no shell) and returns what it wrote to standard output.
String RunTool(const std::vector<String>& argv) {
  int pipeEnds[2];
  // Both ends are close-on-exec. dup2 clears that flag on the new descriptor 1, so the child keeps
  // its standard output while the original pipe ends close at exec.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], 1);
    const int devNull = open("/dev/null", O_WRONLY);
    // Tool messages on standard error go to /dev/null so they do not mix into the test output.
    if (devNull >= 0) dup2(devNull, 2);
    std::vector<char*> args;
    for (const String& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH. If it returns, _exit(127) ends the child without running the test
    // process's exit handlers.
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent closes its write end, so read returns 0 once the child has exited and closed its
  // copy.
  close(pipeEnds[1]);
  String out;
  char chunk[4096];
  ssize_t got;
  // Reading goes on after an interrupted call and stops at end of file or any other error.
  while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) out.append(chunk, static_cast<size_t>(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A nonzero exit or a death by signal returns an empty string, which callers take as failure or
  // absence.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

// "command -v" prints the tool's path when found and fails otherwise, which gives empty output.
bool HaveTool(const char* name) { return !RunTool({"sh", "-c", String("command -v ") + name}).empty(); }

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    // mkstemp replaces the Xs in place, so path holds the real name of the created file.
    char name[] = "/tmp/codec_digest_test_XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      // A short write clears path, and the tests assert that path is not empty. Empty input writes
      // nothing and keeps the file.
      if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) path.clear();
      close(fd);
    }
  }
  // The file is removed when the object goes out of scope, even after a failed assertion.
  ~TempFile() { unlink(path.c_str()); }
  String path;
};

// The first whitespace-separated word of a line that does not start with ';'.
String FirstWordOfResult(const String& output, bool lastWord) {
  // Lines that are empty or start with ';' are skipped. For rhash the first word is the digest;
  // with lastWord set, the text after the line's last space is returned, which is where openssl
  // puts it.
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == String::npos) end = output.size();
    String line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (lastWord) {
      const size_t space = line.find_last_of(' ');
      return space == String::npos ? line : line.substr(space + 1);
    }
    return line.substr(0, line.find(' '));
  }
  return {};
}

// Sizes one below, at and one above the 64-byte block, plus one MiB so that long inputs are
// covered too.
constexpr size_t kToolSizes[] = {1, 63, 64, 65, 1 << 20};

// Runs `body` with the processor's fast path allowed and then with the
// portable table code, restoring the default afterwards.
template <typename Allow, typename Body>
void InBothPaths(Allow allow, Body body) {
  // On the fast pass, the value returned by allow(true) tells whether a vector path exists here;
  // it is used only for the trace label. The default is allowed again after both passes.
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? (allow(true) ? "vector path" : "table path (no vector unit here)") : "table path");
    allow(fast);
    body();
  }
  allow(true);
}

// ---------------------------------------------------------------- Whirlpool

TEST(Whirlpool, PublishedVectors) {
  struct Case {
    String input;
    const char* digest;
  };
  const Case cases[] = {
      {"",
       "19FA61D75522A4669B44E39C1D2E1726C530232130D407F89AFEE0964997F7A73E83BE698B288FEBCF88E3E03C4F0757EA8964E59B63D93708B138CC42A66EB3"},
      {"a",
       "8ACA2602792AEC6F11A67206531FB7D7F0DFF59413145E6973C45001D0087B42D11BC645413AEFF63A42391A39145A591A92200D560195E53B478584FDAE231A"},
      {"abc",
       "4E2448A4C6F486BB16B6562C73B4020BF3043E3A731BCE721AE1B303D97E6D4C7181EEBDB6C57E277D0E34957114CBD6C797FC9D95D8B582D225292076D4EEF5"},
      {"message digest",
       "378C84A4126E2DC6E56DCC7458377AAC838D00032230F53CE1F5700C0FFB4D3B8421557659EF55C106B4B52AC5A4AAA692ED920052838F3362E86DBD37A8903E"},
      {"abcdefghijklmnopqrstuvwxyz",
       "F1D754662636FFE92C82EBB9212A484A8D38631EAD4238F5442EE13B8054E41B08BF2A9251C30B6A0B8AAE86177AB4A6F68F673E7207865D5D9819A3DBA4EB3B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "DC37E008CF9EE69BF11F00ED9ABA26901DD7C28CDEC066CC6AF42E40F82F3A1E08EBA26629129D8FB7CB57211B9281A65517CC879D7B962142C65F5A7AF01467"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "466EF18BABB0154D25B9D38A6414F5C08784372BCCB204D6549C4AFADB6014294D5BD8DF2A6C44E538CD047B2681A51A2C60481E88C5A20B2C2A80CF3A9A083B"},
      {"abcdbcdecdefdefgefghfghighijhijk",
       "2A987EA40F917061F5D6F0A0E4644F488A7A5A52DEEE656207C562F988E95C6916BDC8031BC5BE1B7B947639FE050B56939BAAA0ADFF9AE6745B7B181C3BE3FD"},
      {String(1000000, 'a'),
       "0C99005BEB57EFF50A7CF005560DDF5D29057FD86B20BFD62DECA0F1CCEA4AF51FC15490EDDC47AF32BB2B66C34FF9AD8C6008AD677F77126953B226E4ED8B01"},
  };
  // Every published vector must match on both the vector and the table path.
  InBothPaths(WhirlpoolAllowVectorUnit, [&] {
    for (const Case& c : cases) {
      EXPECT_EQ(WhirlpoolHex(c.input.data(), c.input.size()), Lower(c.digest))
          << "input of " << c.input.size() << " bytes";
    }
  });
}

TEST(Whirlpool, PiecesAndBitGranularInputMatchOneCall) {
  InBothPaths(WhirlpoolAllowVectorUnit, [] {
    const std::vector<uint8_t> data = RandomBytes(1000, 7);
    const String whole = WhirlpoolHex(data.data(), data.size());

    // Byte pieces of every size around the block boundary.
    for (size_t piece : {1, 3, 31, 32, 33, 63, 64, 65, 127, 200}) {
      WhirlpoolState state;
      WhirlpoolInit(state);
      for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        WhirlpoolAdd(data.data() + at, n * 8, state);
      }
      uint8_t digest[kWhirlpoolDigestBytes];
      WhirlpoolFinalize(state, digest);
      EXPECT_EQ(Hex(digest, sizeof digest), whole) << "pieces of " << piece;
    }

    // The same bit stream split inside a byte: the first `lead` bits, then the
    // rest given from its own (shifted) bytes.
    for (unsigned lead : {1u, 3u, 7u, 13u, 517u}) {
      std::vector<uint8_t> rest(data.size());
      // rest is data shifted left by lead bits. For lead 13, byteShift is 1 and bitShift is 5, so
      // rest[0] is data[1] << 5 joined with data[2] >> 3, cut to eight bits.
      const size_t byteShift = lead / 8, bitShift = lead % 8;
      for (size_t i = 0; i + byteShift < data.size(); ++i) {
        const unsigned hi = data[i + byteShift];
        const unsigned lo = i + byteShift + 1 < data.size() ? data[i + byteShift + 1] : 0;
        rest[i] = static_cast<uint8_t>((hi << bitShift) | (bitShift ? lo >> (8 - bitShift) : 0));
      }
      WhirlpoolState state;
      WhirlpoolInit(state);
      // The first lead bits are taken from the top of each byte, which is what the shift that
      // builds rest assumes.
      WhirlpoolAdd(data.data(), lead, state);
      const uint64_t restBits = data.size() * 8 - lead;
      // Feed the rest in odd bit counts too.
      uint64_t done = 0;
      while (done < restBits) {
        // Pieces of 8 * 37 + 5 = 301 bits, so each piece after the first starts at a different bit
        // offset within a byte.
        const uint64_t n = std::min<uint64_t>(restBits - done, 8 * 37 + 5);
        // n is a whole number of bits from a byte-aligned start in `rest`.
        std::vector<uint8_t> piece((n + 7) / 8 + 1);
        // After the first piece, done is 301, giving from 37 and fromBits 5. The piece is
        // realigned so that its bit 0 is bit 301 of rest; bytes past the end read as zero.
        const size_t from = done / 8, fromBits = done % 8;
        for (size_t i = 0; i < piece.size(); ++i) {
          const unsigned hi = from + i < rest.size() ? rest[from + i] : 0;
          const unsigned lo = from + i + 1 < rest.size() ? rest[from + i + 1] : 0;
          piece[i] = static_cast<uint8_t>((hi << fromBits) | (fromBits ? lo >> (8 - fromBits) : 0));
        }
        WhirlpoolAdd(piece.data(), n, state);
        done += n;
      }
      uint8_t digest[kWhirlpoolDigestBytes];
      WhirlpoolFinalize(state, digest);
      EXPECT_EQ(Hex(digest, sizeof digest), whole) << "lead of " << lead << " bits";
    }
  });
}

TEST(Whirlpool, MatchesRhashAndOpenSSLOnRandomFiles) {
  // Each tool is checked only if present, and the test is skipped when neither is installed.
  const bool rhash = HaveTool("rhash"), openssl = HaveTool("openssl");
  if (!rhash && !openssl) GTEST_SKIP() << "neither rhash nor openssl is installed";
  unsigned seed = 1;
  for (size_t size : kToolSizes) {
    const std::vector<uint8_t> data = RandomBytes(size, seed++);
    TempFile file(data);
    ASSERT_FALSE(file.path.empty());
    const String ours = WhirlpoolHex(data.data(), data.size());
    if (rhash) {
      EXPECT_EQ(Lower(FirstWordOfResult(RunTool({"rhash", "--whirlpool", file.path}), false)), ours) << size;
    }
    if (openssl) {
      const String out =
          RunTool({"openssl", "dgst", "-whirlpool", "-provider", "legacy", "-provider", "default", file.path});
      // openssl ends its line with the digest, so the last word is compared without a change of
      // case.
      EXPECT_EQ(FirstWordOfResult(out, true), ours) << size;
    }
  }
}

// ------------------------------------------------------------------ CRC-32

TEST(CRC32, PublishedValuesAndTable) {
  EXPECT_EQ(CRC32TableEntry(1), 0x77073096u);
  EXPECT_EQ(CRC32TableEntry(255), 0x2D02EF8Du);
  // Published check values for CRC-32, together with two entries of its table.
  EXPECT_EQ(CRC32Of("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CRC32Of("", 0), 0u);
  // Empty input gives 0, and an update over no bytes leaves the register as it was.
  EXPECT_EQ(CRC32Update(0x12345678u, "", 0), 0x12345678u);
  const char fox[] = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(CRC32Of(fox, sizeof fox - 1), 0x414FA339u);
}

TEST(CRC32, MatchesZlibOnEveryLengthOffsetAndChain) {
  InBothPaths(CRC32AllowCarrylessMultiply, [] {
    const std::vector<uint8_t> data = RandomBytes(70000, 11);
    // Lengths across the fast path's thresholds and unaligned starts.
    for (size_t offset = 0; offset < 9; ++offset) {
      for (size_t length = 0; length < 600; ++length) {
        // zlib's crc32_z is the reference. Offsets 0 to 8 start the data at every alignment modulo
        // 8.
        const uint32_t expected = static_cast<uint32_t>(crc32_z(0, data.data() + offset, length));
        ASSERT_EQ(CRC32Of(data.data() + offset, length), expected) << "offset " << offset << " length " << length;
      }
    }
    // Long inputs around the interleaved streams' superblock (4 x 2 KiB).
    for (size_t length : {8191, 8192, 8193, 3 * 8192 + 5, 65535}) {
      const uint32_t expected = static_cast<uint32_t>(crc32_z(0, data.data() + 3, length));
      EXPECT_EQ(CRC32Of(data.data() + 3, length), expected) << "length " << length;
    }
    const uint32_t whole = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
    EXPECT_EQ(CRC32Of(data.data(), data.size()), whole);
    // Chained over uneven pieces.
    std::mt19937 engine(3);
    // CRC32Update carries the register without the final inversion, so the chained result XORed
    // with 0xFFFFFFFF must equal the one-call CRC.
    uint32_t reg = kCRC32Start;
    for (size_t at = 0; at < data.size();) {
      const size_t n = std::min<size_t>(engine() % 3000, data.size() - at);
      reg = CRC32Update(reg, data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(reg ^ 0xFFFFFFFFu, whole);
  });
}

TEST(CRC32, MatchesRhashOnRandomFiles) {
  if (!HaveTool("rhash")) GTEST_SKIP() << "rhash is not installed";
  unsigned seed = 21;
  for (size_t size : kToolSizes) {
    const std::vector<uint8_t> data = RandomBytes(size, seed++);
    TempFile file(data);
    char ours[16];
    // rhash prints eight uppercase hex digits with leading zeros, hence %08X.
    std::snprintf(ours, sizeof ours, "%08X", CRC32Of(data.data(), data.size()));
    EXPECT_EQ(FirstWordOfResult(RunTool({"rhash", "--crc32", file.path}), true), ours) << size;
  }
}

// ------------------------------------------------------------------ Base64

String Encode(const String& bytes) {
  String out;
  // Base64Encode appends to out; the standard alphabet is used here.
  Base64Encode(out, bytes.data(), bytes.size(), GetBase64Codec().standard);
  return out;
}

TEST(Base64, EncodesWithPadding) {
  const std::pair<String, String> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Encode(plain), encoded);
  // Appends to what is there; the variant alphabet swaps 62 and 63.
  String out = "x";
  const uint8_t bytes[] = {0xFB, 0xFF};
  Base64Encode(out, bytes, 2, GetBase64Codec().variant);
  // 0xFB 0xFF split into six-bit groups give 62, 63 and 60. The standard alphabet writes "+/8",
  // the variant writes "*-8", and one '=' pads the missing third byte.
  EXPECT_EQ(out, "x*-8=");
  out.clear();
  Base64Encode(out, bytes, 2, GetBase64Codec().standard);
  EXPECT_EQ(out, "+/8=");
}

TEST(Base64, DecodeRules) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> out;  // the whole buffer, zeros included
  };
  const Case cases[] = {
      {"", true, {}},
      {"Zm9vYmFy", true, {'f', 'o', 'o', 'b', 'a', 'r'}},
      {"QQ==", true, {0x41, 0, 0}},  // padding ends decoding, size stays 3
      {"Zm8=", true, {'f', 'o', 0}},
      {"+/8=", true, {0xFB, 0xFF, 0}},
      {"-*8=", true, {0xFF, 0xEF, 0}},         // '-' is 63, '*' is 62
      {"*-8A", true, {0xFB, 0xFF, 0x00}},      // the alphabets mix freely
      {"Zm9vY", true, {'f', 'o', 'o'}},        // a lone fifth character writes nothing
      {"Zm9vYg", true, {'f', 'o', 'o', 'b'}},  // a missing third character ends it
      {"=AAA", false, {0, 0, 0}},              // a non-digit first character fails
      {"\x80"
       "AAA",
       false,
       {0, 0, 0}},
      {"Zm9v=AAA", false, {'f', 'o', 'o', 0, 0, 0}},  // bytes written so far stay
      {"Q=AA", true, {0xFF, 0xF0, 0x00}},             // a non-digit second character counts as all ones
      {"Zm 9v", true, {'f', 0, 0}},                   // white space is not skipped: it ends the group
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    out.Append("garbage-garbage", 15);  // decoding starts from a zero buffer
    // Each group of four characters takes three bytes of the buffer, even when padding cuts it
    // short: "QQ==" leaves three bytes with two zeros.
    EXPECT_EQ(Base64Decode(c.text, out), c.ok) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + out.Size()), c.out) << c.text;
  }
}

TEST(Base64, RoundTripsAndMatchesSystemTool) {
  const bool tool = HaveTool("base64");
  unsigned seed = 41;
  for (size_t size : kToolSizes) {
    const std::vector<uint8_t> data = RandomBytes(size, seed++);
    String encoded;
    Base64Encode(encoded, data.data(), data.size(), GetBase64Codec().standard);
    ByteBuffer decoded;
    // Decoding the encoder's own output must succeed.
    ASSERT_TRUE(Base64Decode(encoded, decoded));
    // Padding leaves up to two trailing zero bytes beyond the data.
    ASSERT_GE(decoded.Size(), data.size());
    EXPECT_EQ(0, std::memcmp(decoded.Data(), data.data(), data.size())) << size;
    if (tool) {
      TempFile file(data);
      // "-w 0" turns off line wrapping, so the tool's whole output compares as one string with
      // ours.
      String theirs = RunTool({"base64", "-w", "0", file.path});
      EXPECT_EQ(theirs, encoded) << size;
    }
  }
}

TEST(Base64, FirstUseFromManyThreadsBuildsOneCodec) {
  std::vector<const Base64Codec*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads may make the first call at once; each stores the address it was given.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &GetBase64Codec(); });
  for (auto& t : threads) t.join();
  for (const Base64Codec* codec : seen) EXPECT_EQ(codec, seen[0]);
  // '=' is not a digit, '*' decodes as 62 from the variant alphabet and '/' as 63 from the
  // standard one, so one reverse table serves both alphabets.
  EXPECT_EQ(seen[0]->reverse['='], -1);
  EXPECT_EQ(seen[0]->reverse['*'], 62);
  EXPECT_EQ(seen[0]->reverse['/'], 63);
}

}  // namespace
