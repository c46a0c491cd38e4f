// Client-file tasks against a real loopback server, with fixtures made by
// xz, openssl and zlib (tools/make_client_files).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "foundation/file_system.h"
#include "launcher/client_binary_download.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"
#include "launcher/lzma_unpack.h"
#include "launcher/signature_key.h"
#include "tests/support/client_file_fixtures.h"
#include "tests/support/content_server.h"

namespace fs = std::filesystem;

namespace {

// Some compressible, some random bytes.
String SampleContent(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  String s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 7);
  return s;
}

// Marks the error slot so a test can tell whether a new report came.
void ResetErrors() { ReportError("none", static_cast<ErrorCode>(0), 0); }
ErrorRecord LastError() {
  ErrorRecord r;
  PeekPendingError(r);
  return r;
}

struct NegativeCase {
  const char* label;
  const char* name;
  const char* flags;
  uint32_t code;
  int32_t value;
  int requests;
};

const NegativeCase kNegativeCases[] = {
    {"unpatched size", "f.bin", "--unpatched-size", 8, 0, 1},
    {"bad properties", "f.bin", "--bad-properties", 8, 4, 1},
    {"truncated data", "f.bin", "--truncate 2000", 14, 0, 1},
    {"body shorter than its header", "f.bin", "--truncate 10", 8, 0, 1},
    {"padded Base64 signature", "f.bin", "--padded-signature", 14, 0, 0},
    {"content type with a parameter", "f.bin", "--content-type 'application/octet-stream; charset=binary'", 12, 200, 1},
    {"not found", "f.bin", "--status 404", 13, 404, 1},
    {"parent folder in the name", "../f.bin", "", 4, 4, 0},
    {"absolute name", "/tmp/f.bin", "", 4, 4, 0},
};

// One set of fixtures and one server for the whole suite: every case has its
// own folder of configuration lines and its own URL path ("/<case>/").
class ClientBinaryDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = MakeTestTempDir("h6cbd");
    ASSERT_FALSE(root.empty());
    input = root + "/input.bin";
    other = root + "/other.bin";
    WriteTestFile(input, SampleContent(300000, 7));
    WriteTestFile(other, SampleContent(1000, 9));
    ClientFileBatch batch(root);
    batch.Add("good", 0, "game data.bin", input);
    batch.Add("kept", 0, "kept.bin", input);
    batch.Add("wrong", 0, "x.bin", input, "--sign-file '" + other + "'");
    batch.Add("wrong", 1, "x.pdb", input, "--sign-file '" + other + "'");
    for (size_t i = 0; i < std::size(kNegativeCases); ++i)
      batch.Add("neg" + std::to_string(i), 0, kNegativeCases[i].name, input, kNegativeCases[i].flags);
    ASSERT_TRUE(batch.MakeAndServe(server));
  }
  static void TearDownTestSuite() {
    server.reset();
    fs::remove_all(root);
  }

  void SetUp() override {
    client = MakeTestTempDir("h6cbd");
    ASSERT_FALSE(client.empty());
    ResetErrors();
  }
  void TearDown() override { fs::remove_all(client); }

  // Loads the configuration lines of one case into a fresh worker.
  void UseCase(const String& c, const String& extraConfig = "") {
    prefix = "/" + c + "/";
    worker = std::make_unique<DownloadWorker>(nullptr);
    String text = ReadTestFile(root + "/" + c + "/client_files.cfg") + "codebase=" + server->Url(prefix) + "\n" + extraConfig;
    worker->config.LoadFromText(text);
    worker->clientFolder = client;
    worker->binaryType = 3;
  }
  std::shared_ptr<ClientBinaryDownload> RunTask(uint32_t index = 0) {
    auto task = std::make_shared<ClientBinaryDownload>(nullptr, worker.get(), index);
    task->Run();
    return task;
  }
  // Requests made for the current case.
  std::vector<String> Requests() const {
    std::vector<String> found;
    for (const String& r : server->RequestLog())
      if (r.rfind(prefix, 0) == 0) found.push_back(r);
    return found;
  }
  std::vector<String> LeftoverTemps() const {
    std::vector<String> found;
    for (const auto& e : fs::directory_iterator(client))
      if (e.path().string().find(".part-") != String::npos) found.push_back(e.path().string());
    return found;
  }

  static inline String root, input, other;
  static inline std::unique_ptr<ContentServer> server;
  String client, prefix;
  std::unique_ptr<DownloadWorker> worker;
};

TEST_F(ClientBinaryDownloadTest, GoodFileIsDownloadedWrittenByteIdenticalFromTheExactUrl) {
  UseCase("good");
  auto task = RunTask();

  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_TRUE(task->verified.load());
  EXPECT_TRUE(task->done.load());
  const String written = client + "/game data.bin";
  EXPECT_EQ(std::system(("cmp -s '" + input + "' '" + written + "'").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(LeftoverTemps().empty());
  EXPECT_TRUE(task->IsSignatureVerifiedFile(FixedPath(written)));

  const String crc = worker->config.GetString("download_crc_0");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0], "/good/client?binaryType=3&fileName=game%20data.bin&crc=" + crc);

  // A file changed after its check is no longer the verified file.
  WriteTestFile(written, "replaced");
  EXPECT_FALSE(task->IsSignatureVerifiedFile(FixedPath(written)));
}

TEST_F(ClientBinaryDownloadTest, ValidExistingFileIsKeptWithoutARequest) {
  UseCase("kept");
  fs::copy_file(input, client + "/kept.bin");
  auto task = RunTask();
  EXPECT_EQ(LastError().code, 0u);
  EXPECT_TRUE(task->verified.load());
  EXPECT_EQ(task->GetBytesDone(), 300000u);
  EXPECT_EQ(task->GetBytesTotal(), 300000u);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(task->IsSignatureVerifiedFile(FixedPath(client + "/kept.bin")));
}

// The signature carries another file's digest: the CRC matches the file on
// disk, the digest does not.
TEST_F(ClientBinaryDownloadTest, RightCrcWithWrongDigestIsDownloadedAgainButAcceptedAsPdb) {
  UseCase("wrong");
  fs::copy_file(input, client + "/x.bin");
  fs::copy_file(input, client + "/x.pdb");

  auto pdb = RunTask(1);
  EXPECT_EQ(LastError().code, 0u);
  EXPECT_TRUE(pdb->verified.load());
  EXPECT_FALSE(pdb->IsSignatureVerifiedFile(FixedPath(client + "/x.pdb")));  // CRC alone
  EXPECT_TRUE(Requests().empty());

  auto bin = RunTask(0);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(LastError().code, 14u);
  EXPECT_FALSE(bin->verified.load());
  EXPECT_EQ(worker->GetPendingState(), WorkerState::Stopped);
  EXPECT_EQ(ReadTestFile(client + "/x.bin"), ReadTestFile(input));  // not overwritten
  EXPECT_TRUE(LeftoverTemps().empty());
}

TEST_F(ClientBinaryDownloadTest, BadFilesAndAnswersGiveTheirErrorAndWriteNothing) {
  for (size_t i = 0; i < std::size(kNegativeCases); ++i) {
    const NegativeCase& c = kNegativeCases[i];
    SCOPED_TRACE(c.label);
    UseCase("neg" + std::to_string(i));
    ResetErrors();
    auto task = RunTask();
    EXPECT_EQ(LastError().code, c.code);
    EXPECT_EQ(LastError().value, c.value);
    EXPECT_EQ(worker->GetPendingState(), WorkerState::Stopped);
    EXPECT_FALSE(task->verified.load());
    EXPECT_EQ(static_cast<int>(Requests().size()), c.requests);
    EXPECT_TRUE(fs::is_empty(client));
  }
}

TEST_F(ClientBinaryDownloadTest, MissingSignatureFailsBeforeAnyFileIsTouched) {
  UseCase("kept", "download_hash_0=\n");  // a case that never makes a request
  WriteTestFile(client + "/kept.bin", "old");
  auto task = RunTask();
  EXPECT_EQ(LastError().code, 14u);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(ReadTestFile(client + "/kept.bin"), "old");
}

TEST(ClientFileNames, UrlEncodingAndContainment) {
  EXPECT_EQ(ClientFileUrl("http://h/c/", 3, "dir/a-b._~Z9.bin", 7), "http://h/c/client?binaryType=3&fileName=dir/a-b._~Z9.bin&crc=7");
  EXPECT_EQ(ClientFileUrl("", 3, "a b&c=d%\xC3\xBC", 4294967295u), "client?binaryType=3&fileName=a%20b%26c%3Dd%25%C3%BC&crc=4294967295");
  for (const char* good : {"a", "a/b", "..a", "a..", "./a", "a/./b"}) EXPECT_TRUE(IsContainedRelativePath(good)) << good;
  for (const char* bad : {"", "/a", "..", "../a", "a/..", "a/../b"}) EXPECT_FALSE(IsContainedRelativePath(bad)) << bad;
}

// A header with lc=3, lp=0, pb=2, a 64 KiB dictionary and the given size.
String LzmaHeader(uint64_t size) {
  String h = {'\x5d', 0, 0, 1, 0};
  for (int i = 0; i < 8; ++i) h += static_cast<char>((size >> (8 * i)) & 0xFF);
  return h;
}

TEST(LzmaUnpack, HeadersThatCannotBeUsedAreRefusedWithValueZero) {
  const String cases[] = {String(), LzmaHeader(5).substr(0, 12), LzmaHeader(~0ull), LzmaHeader(1ull << 32),
                          LzmaHeader((1ull << 32) + 5)};
  for (const String& body : cases) {
    UnpackedPayload out;
    int value = -1;
    EXPECT_FALSE(UnpackLzmaAlone(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out, &value)) << body.size();
    EXPECT_EQ(value, 0);
    EXPECT_EQ(out.data, nullptr);
  }
  UnpackedPayload empty;
  int value = -1;
  const String zero = LzmaHeader(0);
  EXPECT_TRUE(UnpackLzmaAlone(reinterpret_cast<const uint8_t*>(zero.data()), zero.size(), empty, &value));
  EXPECT_EQ(empty.used, 0u);
}

// A declared size the machine cannot hold is an error to report, not a crash.
[[noreturn]] void UnpackUnderMemoryLimit() {
  struct rlimit limit = {512ull << 20, 512ull << 20};
  setrlimit(RLIMIT_AS, &limit);
  const String body = LzmaHeader(0xF0000000ull) + String(64, '\0');
  UnpackedPayload out;
  int value = -1;
  bool ok = UnpackLzmaAlone(reinterpret_cast<const uint8_t*>(body.data()), body.size(), out, &value);
  _exit(ok ? 100 : value);
}

TEST(LzmaUnpack, PayloadThatCannotBeAllocatedIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
  EXPECT_EXIT(UnpackUnderMemoryLimit(), ::testing::ExitedWithCode(2), "");
}

TEST(SignatureKey, BuiltInKeyIsUsableAndMalformedKeysAreRefused) {
  EXPECT_TRUE(SignatureKeyUsable());
  const String modulus(1024, 'F');
  EXPECT_TRUE(IsUsableSignatureKey("10001", modulus.c_str()));
  EXPECT_FALSE(IsUsableSignatureKey("", modulus.c_str()));
  EXPECT_FALSE(IsUsableSignatureKey("10001", ""));
  EXPECT_FALSE(IsUsableSignatureKey("10001", String(512, 'F').c_str()));   // 2048 bits
  EXPECT_FALSE(IsUsableSignatureKey("10001", ("1" + modulus).c_str()));     // 4097 bits
  EXPECT_FALSE(IsUsableSignatureKey("10000", modulus.c_str()));             // even exponent
  EXPECT_FALSE(IsUsableSignatureKey("1", modulus.c_str()));
  EXPECT_FALSE(IsUsableSignatureKey("10001", (modulus.substr(1) + "G").c_str()));
}

}  // namespace
