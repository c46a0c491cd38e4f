// Client-file tasks against a real loopback server, with fixtures made by
// xz, openssl and zlib (tools/make_client_files).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/base64.h"
#include "foundation/file_system.h"
#include "foundation/http_request.h"
#include "foundation/memory_budget.h"

#include "launcher/client_binary_download.h"
#include "launcher/client_file_stream.h"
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
    {"bad properties and no size", "f.bin", "--bad-properties --unpatched-size", 8, 4, 1},
    {"truncated data", "f.bin", "--truncate 2000", 14, 0, 1},
    {"body shorter than its header", "f.bin", "--truncate 10", 8, 0, 1},
    {"padded Base64 signature", "f.bin", "--padded-signature", 14, 0, 0},
    {"content type with a parameter", "f.bin", "--content-type 'application/octet-stream; charset=binary'", 12, 200, 1},
    {"not found", "f.bin", "--status 404", 13, 404, 1},
    {"parent folder in the name", "../f.bin", "", 4, 4, 0},
    {"absolute name", "/tmp/f.bin", "", 4, 4, 0},
};

// A content whose signature with the demo key is below 2^4088: its leading
// zero byte may be left out of the Base64 text.
const char kMinimalSignatureContent[] = "client data 105\n";

// Last name components up to the longest a folder takes (255 bytes).
const String kLongNames[] = {
    String(240, 'n') + ".bin",                                  // 244
    String(251, 'n') + ".bin",                                  // 255
    String(120, 'n') + "\xC3\xBC" + String(129, 'n') + ".bin",  // 255, a two-byte letter at the cut
    "sub/" + String(251, 'n') + ".bin",                         // in a folder of the client's
};

// One set of fixtures (made once for every test process) and one server for
// the whole suite: every case has its own folder of configuration lines and
// its own URL path ("/<case>/").
class ClientBinaryDownloadTest : public ::testing::Test {
 protected:
  // A set-up that fails is every test's failure.
  static void SetUpTestSuite() { setUpFailure = SetUpFiles(); }
  static String SetUpFiles() {
    ClientFileBatch batch = ClientFileBatch::Shared("client_binary_download");
    root = batch.Root();
    input = batch.AddInput("input.bin", SampleContent(300000, 7));
    small = batch.AddInput("small.bin", SampleContent(4096 + 600, 4).substr(4096));  // 600 random bytes
    other = batch.AddInput("other.bin", SampleContent(1000, 9));
    batch.Add("good", 0, "game data.bin", input);
    batch.Add("kept", 0, "kept.bin", input);
    batch.Add("wrong", 0, "x.bin", input, "--sign-file '" + other + "'");
    batch.Add("wrong", 1, "x.pdb", input, "--sign-file '" + other + "'");
    batch.Add("halfdigest", 0, "h.bin", input, "--flip-digest-tail");
    // A dictionary (256 KiB) smaller than the file, so that it wraps.
    large = batch.AddInput("large.bin", SampleContent(700000, 11));
    batch.Add("ring", 0, "ring.bin", large, "--preset 0");
    // The whole input packed, but only its first 100,000 bytes declared.
    head = batch.AddInput("head.bin", SampleContent(300000, 7).substr(0, 100000));
    batch.Add("declared", 0, "d.bin", input, "--declare-size 100000 --sign-file '" + head + "'");
    batch.Add("declared", 1, "o.bin", input, "--declare-size 100000");
    batch.Add("stall", 0, "s.bin", input, "--stall-after 3000");
    batch.Add("drip", 0, "d.bin", small, "--drip-bytes 60 --drip-interval 0.3");
    // The file, then bytes that drip for as long as the launcher listens.
    batch.Add("trailing", 0, "t.bin", small,
              "--trailing-bytes 100000 --drip-trailing --drip-bytes 2 --drip-interval 1");
    batch.Add("leading-zero", 0, "game data.bin", input, "--signature-form leading-zero");
    minimalInput = batch.AddInput("minimal.bin", kMinimalSignatureContent);
    batch.Add("minimal", 0, "m.bin", minimalInput, "--signature-form minimal");
    for (size_t i = 0; i < std::size(kLongNames); ++i) batch.Add("long" + std::to_string(i), 0, kLongNames[i], small);
    for (size_t i = 0; i < std::size(kNegativeCases); ++i)
      batch.Add("neg" + std::to_string(i), 0, kNegativeCases[i].name, input, kNegativeCases[i].flags);
    const ::testing::AssertionResult made = batch.MakeAndServe(server);
    return made ? String() : String(made.message());
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    ASSERT_TRUE(setUpFailure.empty()) << setUpFailure;
    client = MakeTestTempDir("h6cbd");
    ASSERT_FALSE(client.empty());
    ResetErrors();
  }
  void TearDown() override { fs::remove_all(client); }

  // Loads the configuration lines of one case into a fresh worker.
  void UseCase(const String& c, const String& extraConfig = "") {
    prefix = "/" + c + "/";
    worker = std::make_unique<DownloadWorker>(nullptr);
    String text =
        ReadTestFile(root + "/" + c + "/client_files.cfg") + "codebase=" + server->Url(prefix) + "\n" + extraConfig;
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
      if (e.path().string().find(".vostrahel-tmp-") != String::npos) found.push_back(e.path().string());
    return found;
  }

  static inline String root, input, other, large, small, head, minimalInput, setUpFailure;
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

  // A file changed after its check is no longer the verified file: rewritten
  // in place with its size and modification time kept, or replaced.
  ASSERT_EQ(stat(written.c_str(), &st), 0);
  {
    FileHandle f;
    ASSERT_TRUE(f.Open(FixedPath(written), O_WRONLY));
    ASSERT_EQ(pwrite(f.Fd(), "X", 1, 1000), 1);
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "@%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  ASSERT_EQ(std::system(("touch -m -d '" + String(stamp) + "' '" + written + "'").c_str()), 0);
  struct stat after;
  ASSERT_EQ(stat(written.c_str(), &after), 0);
  ASSERT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  ASSERT_EQ(after.st_size, st.st_size);
  EXPECT_FALSE(task->IsSignatureVerifiedFile(FixedPath(written)));
  WriteTestFile(written, "replaced");
  EXPECT_FALSE(task->IsSignatureVerifiedFile(FixedPath(written)));
}

// The new file takes the old one's name only once it is whole and verified:
// a reader holding the old file open, and a second name of it, keep seeing
// the old bytes.
TEST_F(ClientBinaryDownloadTest, ReplacementLeavesTheOldFileToItsReadersAndNoMemoryHeld) {
  UseCase("good");
  const String written = client + "/game data.bin";
  const String old = SampleContent(400000, 3);
  WriteTestFile(written, old);
  ASSERT_EQ(link(written.c_str(), (client + "/second name").c_str()), 0);
  FileHandle reader;
  ASSERT_TRUE(reader.Open(FixedPath(written), O_RDONLY));

  auto task = RunTask();
  EXPECT_EQ(LastError().code, 0u);
  EXPECT_TRUE(task->verified.load());
  EXPECT_EQ(ReadTestFile(written), ReadTestFile(input));
  String seen(old.size() + 1, '\0');
  EXPECT_EQ(pread(reader.Fd(), seen.data(), seen.size(), 0), static_cast<ssize_t>(old.size()));
  seen.resize(old.size());
  EXPECT_TRUE(seen == old);
  EXPECT_TRUE(ReadTestFile(client + "/second name") == old);
  EXPECT_TRUE(LeftoverTemps().empty());
  EXPECT_EQ(worker->fileBudget.InUse(), 0u);
}

// A packed stream whose dictionary is smaller than the file: the ring wraps
// many times while the body arrives in network-sized pieces.
TEST_F(ClientBinaryDownloadTest, FileLargerThanItsDictionaryIsUnpackedWhole) {
  UseCase("ring");
  auto task = RunTask();
  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_TRUE(task->verified.load());
  EXPECT_TRUE(ReadTestFile(client + "/ring.bin") == ReadTestFile(large));
  // The file's memory is its dictionary (256 KiB), the decoder's table and
  // the stream's buffers, whatever its size.
  EXPECT_GT(worker->fileBudget.Peak(), ClientFileStream::kStreamBuffers + 256u * 1024);
  EXPECT_LT(worker->fileBudget.Peak(), ClientFileStream::kStreamBuffers + 256u * 1024 + 64u * 1024);
}

// Unpacking ends at the size the stream's header declares: the bytes packed
// beyond it are never written, and when the signature is over the whole
// input, the short payload is refused and leaves no temporary.
TEST_F(ClientBinaryDownloadTest, OutputStopsAtTheDeclaredSize) {
  UseCase("declared");
  auto task = RunTask(0);
  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_TRUE(task->verified.load());
  EXPECT_TRUE(ReadTestFile(client + "/d.bin") == ReadTestFile(head));
  task = RunTask(1);
  EXPECT_EQ(LastError().code, 14u);
  EXPECT_FALSE(fs::exists(client + "/o.bin"));
  EXPECT_TRUE(LeftoverTemps().empty());
}

// The digest must match in every byte: one signed over the file's digest with
// only its last byte changed is refused, downloaded or present.
TEST_F(ClientBinaryDownloadTest, DigestDifferingOnlyInItsLastByteIsRefusedOnBothPaths) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "downloaded");
    UseCase("halfdigest");
    ResetErrors();
    const size_t before = Requests().size();
    if (present) WriteTestFile(client + "/h.bin", ReadTestFile(input));  // the right CRC
    auto task = RunTask();
    EXPECT_EQ(LastError().code, 14u);
    EXPECT_FALSE(task->verified.load());
    EXPECT_EQ(Requests().size(), before + 1);  // a present file did not pass its check
    EXPECT_EQ(fs::exists(client + "/h.bin"), present);
    if (present) {
      EXPECT_TRUE(ReadTestFile(client + "/h.bin") == ReadTestFile(input));
    }
    EXPECT_TRUE(LeftoverTemps().empty());
  }
}

// A server that stops sending mid-body fails the file with the transfer's
// time-out result; one that drips slowly but steadily is never cut.
TEST_F(ClientBinaryDownloadTest, StalledTransferFailsButASlowOneFinishes) {
  const TransferStallLimit saved = GetTransferStallLimit();
  SetTransferStallLimit({1, 2});
  UseCase("stall");
  WriteTestFile(client + "/s.bin", "old");  // damaged: fetched again, and kept when that fails
  auto stalled = RunTask();
  EXPECT_EQ(LastError().code, 13u);
  EXPECT_EQ(LastError().value, kCurlOperationTimedOut);
  EXPECT_FALSE(stalled->verified.load());
  EXPECT_EQ(ReadTestFile(client + "/s.bin"), "old");
  EXPECT_TRUE(LeftoverTemps().empty());
  fs::remove(client + "/s.bin");

  UseCase("drip");
  ResetErrors();
  auto slow = RunTask();
  SetTransferStallLimit(saved);
  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_TRUE(slow->verified.load());
  EXPECT_TRUE(ReadTestFile(client + "/d.bin") == ReadTestFile(small));
}

// The body goes on after the stream's declared size, two bytes a second:
// the file is taken once its size is unpacked, not when the body ends.
TEST_F(ClientBinaryDownloadTest, BytesAfterTheDeclaredSizeAreNotWaitedFor) {
  UseCase("trailing");
  auto task = std::make_shared<ClientBinaryDownload>(nullptr, worker.get(), 0);
  std::thread runner([task] { task->Run(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!task->done.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool ended = task->done.load();
  worker->quitRequested.store(1);  // lets a runner still waiting end
  runner.join();
  ASSERT_TRUE(ended) << "the task waited for the trailing bytes";
  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_TRUE(task->verified.load());
  EXPECT_TRUE(ReadTestFile(client + "/t.bin") == ReadTestFile(small));
  EXPECT_TRUE(LeftoverTemps().empty());
}

// A file whose memory does not fit beside what others hold ends its first
// attempt and fetches again once it fits; a budget smaller than one file
// still lets that file through alone.
TEST_F(ClientBinaryDownloadTest, FileWaitsForTheMemoryBudgetAndThenFetchesAgain) {
  UseCase("good");
  const size_t before = Requests().size();
  worker->fileBudget.SetLimit(1);
  BudgetGrant other = worker->fileBudget.TryAcquire(1);
  ASSERT_TRUE(other.Held());
  auto task = std::make_shared<ClientBinaryDownload>(nullptr, worker.get(), 0);
  std::thread runner([task] { task->Run(); });
  // The first attempt has ended for want of memory; nothing was written.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto firstAttemptEnded = [&] {
    std::shared_ptr<HttpRequest> r = task->LoadRequest();
    return r && r->state.load() == RequestState::Failed;
  };
  while (!firstAttemptEnded() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!firstAttemptEnded()) {
    worker->quitRequested.store(1);  // lets the runner end
    other.Reset();
    runner.join();
    FAIL() << "the first attempt did not end";
  }
  EXPECT_EQ(Requests().size(), before + 1);
  EXPECT_TRUE(LeftoverTemps().empty());
  other.Reset();
  runner.join();
  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_TRUE(task->verified.load());
  EXPECT_EQ(Requests().size(), before + 2);
  EXPECT_TRUE(ReadTestFile(client + "/game data.bin") == ReadTestFile(input));
  EXPECT_EQ(worker->fileBudget.InUse(), 0u);
}

TEST(StaleTemporaries, OnlyClientFileTemporariesBelowTheFolderAreRemoved) {
  const String dir = MakeTestTempDir("h6stale");
  ASSERT_FALSE(dir.empty());
  const String outside = MakeTestTempDir("h6stale");
  fs::create_directories(dir + "/branch/sub");
  const String mark = kReplacementMark;
  // 255-byte names of temporaries, by the mark and by the older form.
  const String longest = String(255 - mark.size() - 6, 'n') + mark + "Ab12Cd";
  const String longestOlder = String(243, 'n') + ".part-Ab12Cd";
  const String removed[] = {"a.bin" + mark + "Ab12Cd", "branch/client" + mark + "000000",
                            "branch/sub/x y.pak" + mark + "zZ9aQ1", longest,
                            // the older form, inside the launcher's own folder
                            "a.bin.part-Ab12Cd", "branch/sub/x y.pak.part-zZ9aQ1", longestOlder};
  const String kept[] = {
      "a.bin",         "a.bin" + mark + "Ab12C", "a.bin" + mark + "Ab12Cde", "a.bin" + mark + "Ab-2Cd",
      mark + "Ab12Cd", ".part-Ab12Cd",           "branch/notes.part"};
  for (const String& name : removed) WriteTestFile(dir + "/" + name, "t");
  for (const String& name : kept) WriteTestFile(dir + "/" + name, "k");
  WriteTestFile(outside + "/f" + mark + "Ab12Cd", "o");
  fs::create_directory_symlink(outside, dir + "/linked");
  fs::create_symlink(outside + "/f" + mark + "Ab12Cd", dir + "/l" + mark + "Ab12Cd");

  EXPECT_EQ(RemoveStaleClientFileTemporaries(FixedPath(dir)), 7);
  for (const String& name : removed) EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
  for (const String& name : kept) EXPECT_TRUE(fs::exists(dir + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(outside + "/f" + mark + "Ab12Cd"));
  EXPECT_TRUE(fs::is_symlink(dir + "/l" + mark + "Ab12Cd"));
  fs::remove_all(dir);
  fs::remove_all(outside);
}

// A client file the user linked to a file elsewhere: the leftovers of its
// temporaries go beside the link's final target, by the launcher's mark
// only; the user's own names there stay, the older form included.
TEST_F(ClientBinaryDownloadTest, LeftoversOfALinkedFileGoBesideItsTargetAndTheUsersNamesStay) {
  UseCase("good");
  const String outside = MakeTestTempDir("h6linked");
  ASSERT_FALSE(outside.empty());
  const String mark = kReplacementMark;
  WriteTestFile(outside + "/real.bin", "an older version");
  fs::create_symlink(outside + "/real.bin", client + "/game data.bin");
  const String gone[] = {"real.bin" + mark + "Ab12Cd", "real.bin" + mark + "000000"};
  const String stay[] = {"real.bin.part-backup", "real.bin.part-Ab12Cd", "game data.bin" + mark + "Ab12Cd"};
  for (const String& name : gone) WriteTestFile(outside + "/" + name, "left");
  for (const String& name : stay) WriteTestFile(outside + "/" + name, "mine");
  worker->removeLeftovers = true;
  auto task = RunTask();
  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_TRUE(task->verified.load());
  EXPECT_TRUE(fs::is_symlink(client + "/game data.bin"));
  EXPECT_EQ(std::system(("cmp -s '" + input + "' '" + outside + "/real.bin'").c_str()), 0);
  for (const String& name : gone) EXPECT_FALSE(fs::exists(outside + "/" + name)) << name;
  for (const String& name : stay) EXPECT_TRUE(ReadTestFile(outside + "/" + name) == "mine") << name;
  fs::remove_all(outside);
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

  // A file number the configuration does not list at all (no name either)
  // is refused by its empty signature, not by its empty name.
  ResetErrors();
  task = RunTask(1);
  EXPECT_EQ(LastError().code, 14u);
  EXPECT_EQ(LastError().value, 0);
  EXPECT_TRUE(Requests().empty());
}

// The same openssl signature as a server may write it: without "=" (683
// characters), after a zero byte (684, no "="), and for a small value
// without its leading zero byte (682).
TEST_F(ClientBinaryDownloadTest, SignatureInEveryGenuineFormIsAccepted) {
  const struct {
    const char* c;
    size_t length;
    String file;
    String content;
  } cases[] = {
      {"good", 683, "game data.bin", input},
      {"leading-zero", 684, "game data.bin", input},
      {"minimal", 682, "m.bin", minimalInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    UseCase(c.c);
    ResetErrors();
    ASSERT_EQ(worker->config.GetString("download_hash_0").size(), c.length);
    const size_t before = Requests().size();
    auto task = RunTask();
    EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
    EXPECT_TRUE(task->verified.load());
    EXPECT_TRUE(ReadTestFile(client + "/" + c.file) == ReadTestFile(c.content));
    // Present and unchanged, it is kept by the same signature.
    task = RunTask();
    EXPECT_TRUE(task->IsSignatureVerifiedFile(FixedPath(client + "/" + c.file)));
    EXPECT_EQ(Requests().size(), before + 1);
    fs::remove(client + "/" + c.file);
  }
}

// Texts that are no signature of any 4096-bit key: refused before a file is
// touched, however long.
TEST_F(ClientBinaryDownloadTest, SignaturesAboveEveryModulusOrOfNoValueAreRefused) {
  const String texts[] = {
      String(684, '/'),         // 513 bytes of 0xFF
      String(600 * 1024, 'A'),  // 450 KiB of zero bytes: the value 0
      String(600 * 1024, '/'),
  };
  for (const String& text : texts) {
    SCOPED_TRACE(text.substr(0, 1) + std::to_string(text.size()));
    UseCase("kept", "download_hash_0=" + text + "\n");
    ResetErrors();
    WriteTestFile(client + "/kept.bin", "old");
    auto task = RunTask();
    EXPECT_EQ(LastError().code, 14u);
    EXPECT_TRUE(task->signature.empty());
    EXPECT_EQ(ReadTestFile(client + "/kept.bin"), "old");
  }
  EXPECT_TRUE(Requests().empty());
}

// A last name component of up to 255 bytes leaves no room for the usual
// temporary's suffix; the temporary's name is cut, the file keeps its own.
TEST_F(ClientBinaryDownloadTest, NamesUpToTheLongestAFolderTakesAreWritten) {
  for (size_t i = 0; i < std::size(kLongNames); ++i) {
    SCOPED_TRACE(i);
    UseCase("long" + std::to_string(i));
    ResetErrors();
    fs::create_directories(fs::path(client + "/" + kLongNames[i]).parent_path());
    auto task = RunTask();
    EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value << " " << LastError().errnoValue;
    EXPECT_TRUE(task->verified.load());
    EXPECT_TRUE(ReadTestFile(client + "/" + kLongNames[i]) == ReadTestFile(small));
    EXPECT_TRUE(LeftoverTemps().empty());
    fs::remove_all(client);
    fs::create_directory(client);
  }
}

TEST(ClientFileNames, UrlEncodingAndContainment) {
  EXPECT_EQ(ClientFileUrl("http://h/c/", 3, "dir/a-b._~Z9.bin", 7),
            "http://h/c/client?binaryType=3&fileName=dir/a-b._~Z9.bin&crc=7");
  EXPECT_EQ(ClientFileUrl("", 3, "a b&c=d%\xC3\xBC", 4294967295u),
            "client?binaryType=3&fileName=a%20b%26c%3Dd%25%C3%BC&crc=4294967295");
  for (const char* good : {"a", "a/b", "..a", "a..", "./a", "a/./b"})
    EXPECT_TRUE(IsContainedRelativePath(good)) << good;
  for (const char* bad : {"", "/a", "..", "../a", "a/..", "a/../b"}) EXPECT_FALSE(IsContainedRelativePath(bad)) << bad;
}

// A header with lc=3, lp=0, pb=2, the given dictionary and size.
String LzmaHeader(uint64_t size, uint32_t dictionary = 1u << 16) {
  String h = {'\x5d'};
  for (int i = 0; i < 4; ++i) h += static_cast<char>((dictionary >> (8 * i)) & 0xFF);
  for (int i = 0; i < 8; ++i) h += static_cast<char>((size >> (8 * i)) & 0xFF);
  return h;
}

// Feeds the body in pieces of `piece` bytes; the unpacked bytes go to *out.
LzmaAloneDecoder::Stage Unpack(const String& body, size_t piece, String* out, int* value) {
  LzmaAloneDecoder decoder;
  for (size_t at = 0; at < body.size(); at += piece) {
    const size_t n = std::min(piece, body.size() - at);
    decoder.Feed(reinterpret_cast<const uint8_t*>(body.data()) + at, n,
                 [out](const uint8_t* data, size_t size) { out->append(reinterpret_cast<const char*>(data), size); });
  }
  decoder.EndOfInput();
  *value = decoder.ErrorValue();
  return decoder.GetStage();
}

TEST(LzmaUnpack, HeadersThatCannotBeUsedAreRefusedWithValueZero) {
  const String cases[] = {String(), LzmaHeader(5).substr(0, 12), LzmaHeader(~0ull), LzmaHeader(1ull << 32),
                          LzmaHeader((1ull << 32) + 5)};
  for (const String& body : cases) {
    String out;
    int value = -1;
    EXPECT_EQ(Unpack(body, 1, &out, &value), LzmaAloneDecoder::Stage::Failed) << body.size();
    EXPECT_EQ(value, 0);
  }
  String out;
  int value = -1;
  EXPECT_EQ(Unpack(LzmaHeader(0) + "ignored", 3, &out, &value), LzmaAloneDecoder::Stage::Finished);
  EXPECT_TRUE(out.empty());
  // The properties are judged first: unsupported ones give the decoder's 4
  // whatever the size says.
  for (uint64_t size : {uint64_t{5}, uint64_t{~0ull}, uint64_t{1} << 32}) {
    String bad = LzmaHeader(size);
    bad[0] = static_cast<char>(225);
    EXPECT_EQ(Unpack(bad, 1, &out, &value), LzmaAloneDecoder::Stage::Failed) << size;
    EXPECT_EQ(value, 4) << size;
  }
}

// Whatever the pieces the body arrives in, the bytes are xz's own.
TEST(LzmaUnpack, StreamInAnyPiecesGivesXzsBytes) {
  const String dir = MakeTestTempDir("h6lzma");
  ASSERT_FALSE(dir.empty());
  const String content = SampleContent(700000, 5);
  WriteTestFile(dir + "/in", content);
  ASSERT_EQ(std::system(("xz --format=lzma -0 -c '" + dir + "/in' > '" + dir + "/in.lzma'").c_str()), 0);
  String body = ReadTestFile(dir + "/in.lzma");
  fs::remove_all(dir);
  ASSERT_GT(body.size(), 13u);
  for (int i = 0; i < 8; ++i) body[5 + i] = static_cast<char>((content.size() >> (8 * i)) & 0xFF);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, body.size()}) {
    SCOPED_TRACE(piece);
    String out;
    int value = -1;
    EXPECT_EQ(Unpack(body + "trailing bytes", piece, &out, &value), LzmaAloneDecoder::Stage::Finished);
    EXPECT_TRUE(out == content);
  }
  // Cut short: what came is handed on, and the stream is not refused.
  String out;
  int value = -1;
  EXPECT_EQ(Unpack(body.substr(0, body.size() / 2), 1000, &out, &value), LzmaAloneDecoder::Stage::Decoding);
  EXPECT_GT(out.size(), 0u);
  EXPECT_LT(out.size(), content.size());
  EXPECT_TRUE(content.compare(0, out.size(), out) == 0);
}

// A stream of zeros unpacks from a few hundred bytes: the last matches of
// the input reach past any one step and are still handed on whole; a stop
// ends the unpacking within a step, however much the input holds.
TEST(LzmaUnpack, LongOutputOfLittleInputIsWholeAndStopsWithinAStep) {
  const String dir = MakeTestTempDir("h6zeros");
  ASSERT_FALSE(dir.empty());
  const size_t size = 40u << 20;
  ASSERT_EQ(
      std::system(
          ("head -c " + std::to_string(size) + " /dev/zero | xz --format=lzma -0 -c > '" + dir + "/z.lzma'").c_str()),
      0);
  String body = ReadTestFile(dir + "/z.lzma");
  fs::remove_all(dir);
  ASSERT_GT(body.size(), 13u);
  ASSERT_LT(body.size(), 64u * 1024);
  for (int i = 0; i < 8; ++i) body[5 + i] = static_cast<char>((uint64_t{size} >> (8 * i)) & 0xFF);

  uint64_t zeros = 0;
  bool onlyZeros = true;
  LzmaAloneDecoder whole;
  whole.Feed(reinterpret_cast<const uint8_t*>(body.data()), body.size(), [&](const uint8_t* data, size_t n) {
    zeros += n;
    for (size_t i = 0; i < n; ++i) onlyZeros = onlyZeros && data[i] == 0;
  });
  EXPECT_EQ(whole.GetStage(), LzmaAloneDecoder::Stage::Finished);
  EXPECT_EQ(zeros, size);
  EXPECT_TRUE(onlyZeros);

  std::atomic<bool> stop{false};
  uint64_t before = 0;
  LzmaAloneDecoder stopped;
  stopped.Feed(
      reinterpret_cast<const uint8_t*>(body.data()), body.size(),
      [&](const uint8_t*, size_t n) {
        before += n;
        stop.store(true);
      },
      &stop);
  EXPECT_EQ(stopped.GetStage(), LzmaAloneDecoder::Stage::Decoding);
  EXPECT_GT(before, 0u);
  EXPECT_LE(before, kUnpackStep);
}

// A dictionary the machine cannot hold is an error to report, not a crash.
[[noreturn]] void UnpackUnderMemoryLimit() {
  struct rlimit limit = {512ull << 20, 512ull << 20};
  setrlimit(RLIMIT_AS, &limit);
  String out;
  int value = -1;
  LzmaAloneDecoder::Stage stage = Unpack(LzmaHeader(0xF0000000ull, 0xF0000000u) + String(64, '\0'), 64, &out, &value);
  _exit(stage == LzmaAloneDecoder::Stage::Failed ? value : 100);
}

TEST(LzmaUnpack, DictionaryThatCannotBeAllocatedIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
  EXPECT_EXIT(UnpackUnderMemoryLimit(), ::testing::ExitedWithCode(2), "");
}

// Zero bytes before a signature do not change its value, however many;
// one after it multiplies it by 256.
TEST_F(ClientBinaryDownloadTest, SignatureBlockIsTheSameWithLeadingZeroBytes) {
  UseCase("good");
  ByteBuffer decoded;
  ASSERT_TRUE(Base64Decode(worker->config.GetString("download_hash_0"), decoded));
  ASSERT_EQ(decoded.Size(), 512u);
  const std::vector<uint8_t> plain(decoded.Data(), decoded.Data() + decoded.Size());
  std::vector<uint8_t> expected;
  ASSERT_TRUE(RecoverSignatureBlock(plain.data(), plain.size(), expected));
  ASSERT_EQ(expected.size(), 65u);
  for (size_t zeros : {size_t{1}, size_t{2}, size_t{600 * 1024}}) {
    std::vector<uint8_t> padded(zeros, 0);
    padded.insert(padded.end(), plain.begin(), plain.end());
    std::vector<uint8_t> block;
    EXPECT_TRUE(RecoverSignatureBlock(padded.data(), padded.size(), block));
    EXPECT_EQ(block, expected) << zeros;
  }
  std::vector<uint8_t> trailing = plain;
  trailing.push_back(0);
  std::vector<uint8_t> block;
  EXPECT_TRUE(RecoverSignatureBlock(trailing.data(), trailing.size(), block));
  EXPECT_NE(block, expected);
}

TEST(SignatureKey, BuiltInKeyIsUsableAndMalformedKeysAreRefused) {
  EXPECT_TRUE(SignatureKeyUsable());
  const String modulus(1024, 'F');
  EXPECT_TRUE(IsUsableSignatureKey("10001", modulus.c_str()));
  EXPECT_FALSE(IsUsableSignatureKey("", modulus.c_str()));
  EXPECT_FALSE(IsUsableSignatureKey("10001", ""));
  EXPECT_FALSE(IsUsableSignatureKey("10001", String(512, 'F').c_str()));  // 2048 bits
  EXPECT_FALSE(IsUsableSignatureKey("10001", ("1" + modulus).c_str()));   // 4097 bits
  EXPECT_FALSE(IsUsableSignatureKey("10000", modulus.c_str()));           // even exponent
  EXPECT_FALSE(IsUsableSignatureKey("1", modulus.c_str()));
  EXPECT_FALSE(IsUsableSignatureKey("10001", (modulus.substr(1) + "G").c_str()));
}

}  // namespace
