// The worker's client-file road end to end: folders, one task per file
// against a real loopback server, the completion hand-over and the client's
// start with a real child process that records what it got.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/client_binary_download.h"
#include "launcher/client_launch.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"
#include "launcher/folders.h"
#include "launcher/instance_lock.h"

#include "tests/support/client_file_fixtures.h"
#include "tests/support/content_server.h"
#include "tests/support/recording_ui.h"

namespace fs = std::filesystem;

namespace {

const String kRecorder = String(LAUNCHER_BINARY_DIR) + "/tools/argv_recorder/argv_recorder";

void ResetErrors() { ReportError("none", static_cast<ErrorCode>(0), 0); }
ErrorRecord LastError() {
  ErrorRecord r;
  PeekPendingError(r);
  return r;
}

class ClientFilesTest : public ::testing::Test {
 protected:
  // A set-up that fails is every test's failure (never a skip).
  static void SetUpTestSuite() { setUpFailure = SetUpFiles(); }
  static String SetUpFiles() {
    root = MakeTestTempDir("clientfiles");
    if (root.empty()) return "no temporary folder";
    // The launcher folder lies in $HOME; every test has its own branch folder.
    fs::create_directories(root + "/home");
    setenv("HOME", (root + "/home").c_str(), 1);
    InitFolders();
    if (CacheFolder.Str() != root + "/home/Solva") return "the cache folder is " + CacheFolder.Str();

    if (access(kRecorder.c_str(), X_OK) != 0) return kRecorder + " is not built";
    // The signed, packed files are made once for every test process.
    ClientFileBatch batch = ClientFileBatch::Shared("client_files");
    fixtures = batch.Root();
    data0 = batch.AddInput("data0.pak", String(200000, 'd'));
    data1 = batch.AddInput("data1.pdb", String(5000, 'p'));
    batch.Add("road", 0, "client", kRecorder);
    batch.Add("road", 1, "data0.pak", data0);
    batch.Add("road", 2, "data1.pdb", data1);
    batch.Add("pdbexe", 0, "client.pdb", kRecorder);
    batch.Add("slow", 0, "slow.bin", data0, "--delay 60");
    batch.Add("toolong", 0, String(NAME_MAX + 1, 'n'), data1);
    const ::testing::AssertionResult made = batch.MakeAndServe(server);
    return made ? String() : String(made.message());
  }
  static void TearDownTestSuite() {
    server.reset();
    fs::remove_all(root);
  }

  void SetUp() override {
    ASSERT_TRUE(setUpFailure.empty()) << setUpFailure;
    ResetErrors();
    worker = std::make_unique<DownloadWorker>(nullptr);
  }
  void TearDown() override { worker.reset(); }

  RecordingUi ui;  // what the client start hands up

  // Loads a case's configuration lines; the branch gives the test its own
  // client folder.
  void UseCase(const String& c, const String& branch, const String& extra) {
    String text = ReadTestFile(fixtures + "/" + c + "/client_files.cfg") + "codebase=" + server->Url("/" + c + "/") +
                  "\nkvr_branch=" + branch + "\n" + extra;
    worker->config.LoadFromText(text);
    worker->binaryType = 3;
    worker->binaryCount = worker->config.GetInt("binary_count", 0);
  }
  String ClientFolder(const String& branch) const { return CacheFolder.Str() + "/launcher/" + branch; }

  // Steps the worker from the folder checks until it stops.
  void RunRoad() {
    worker->SetState(WorkerState::CheckFolders);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (worker->EffectiveState() != WorkerState::Stopped && std::chrono::steady_clock::now() < deadline) {
      worker->Step();
    }
    worker->JoinClientTasks();
  }

  static inline String root, fixtures, data0, data1, setUpFailure;
  static inline std::unique_ptr<ContentServer> server;
  std::unique_ptr<DownloadWorker> worker;
};

TEST_F(ClientFilesTest, FilesAreCheckedOrFetchedAndTheVerifiedClientStarts) {
  const String folder = ClientFolder("main_hotfix");
  fs::create_directories(folder);
  fs::copy_file(data0, folder + "/data0.pak");
  fs::copy_file(data1, folder + "/data1.pdb");
  UseCase("road", "main/hotfix", "binary_name=client\nparam=lang=de\nparam=title=two words\n");
  worker->uriQuery = {{"p", "q"}};
  const String out = root + "/road.txt";
  setenv("ARGV_RECORDER_OUT", out.c_str(), 1);
  RunRoad();
  unsetenv("ARGV_RECORDER_OUT");

  EXPECT_EQ(LastError().code, 0u) << LastError().code << "," << LastError().value;
  EXPECT_EQ(worker->GetState(), WorkerState::Stopped);
  ASSERT_EQ(worker->tasks.size(), 3u);
  for (const auto& task : worker->tasks) EXPECT_TRUE(task->verified.load());
  EXPECT_EQ(server->CountRequests("/road/client"), 1);  // only the missing file
  ASSERT_GT(ui.startedPid.load(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(ui.startedPid.load(), &status, 0), ui.startedPid.load());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<String> args, fds;
  String mode;
  std::istringstream record(ReadTestFile(out));
  for (String line; std::getline(record, line);) {
    if (line.rfind("arg ", 0) == 0) args.push_back(line.substr(4));
    if (line.rfind("fd ", 0) == 0) fds.push_back(line.substr(3));
    if (line.rfind("mode ", 0) == 0) mode = line.substr(5);
  }
  char pid[32];
  std::snprintf(pid, sizeof pid, "%llX", static_cast<unsigned long long>(getpid()));
  std::vector<String> expected = {folder + "/client"};
  for (const auto& [k, v] : worker->config.Params()) {
    expected.push_back(k);
    expected.push_back(v);
  }
  for (const String& s : {String("launcher"), String(pid), String("p"), String("q")}) expected.push_back(s);
  EXPECT_EQ(args, expected);
  EXPECT_EQ(mode, "700");
  // The standard descriptors alone, whatever else the test process holds.
  EXPECT_EQ(std::set<String>(fds.begin(), fds.end()), (std::set<String>{"0", "1", "2"}));
}

TEST_F(ClientFilesTest, ClientCheckedByCrcAloneIsNotStarted) {
  const String folder = ClientFolder("pdb");
  fs::create_directories(folder);
  fs::copy_file(kRecorder, folder + "/client.pdb");
  UseCase("pdbexe", "pdb", "binary_name=client.pdb\n");
  RunRoad();
  EXPECT_EQ(LastError().code, 14u);
  EXPECT_EQ(ui.startedPid.load(), -1);
}

TEST_F(ClientFilesTest, RequestedCloseStartsNothing) {
  ui.closeRequested = true;
  UseCase("road", "closing", "binary_name=client\n");
  RunRoad();
  EXPECT_EQ(LastError().code, 0u);
  EXPECT_EQ(worker->GetState(), WorkerState::Stopped);
  EXPECT_EQ(ui.startedPid.load(), -1);
}

TEST_F(ClientFilesTest, QuitDuringADownloadAbortsItWithoutAReport) {
  UseCase("slow", "slow", "binary_name=slow.bin\n");
  worker->SetState(WorkerState::StartClientDownload);
  worker->Step();
  ASSERT_EQ(worker->tasks.size(), 1u);
  auto task = worker->tasks[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!task->LoadRequest() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  worker->quitRequested.store(1);
  auto before = std::chrono::steady_clock::now();
  worker->JoinClientTasks();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_TRUE(task->done.load());
  EXPECT_FALSE(task->verified.load());
  EXPECT_EQ(LastError().code, 0u);
  EXPECT_FALSE(fs::exists(ClientFolder("slow") + "/slow.bin"));
}

// A look at a missing file can fail for other reasons than the disk's
// refusal; it then tells of no file that could not be read. A name longer
// than a folder holds is fetched like any missing file, and its save says
// why it cannot be made.
TEST_F(ClientFilesTest, ALookThatFailsForAMissingFileIsNoUnreadableFile) {
  UseCase("toolong", "toolong", "binary_name=c\n");
  RunRoad();
  EXPECT_EQ(LastError().code, static_cast<uint32_t>(ErrorCode::OpenClientFile));
  EXPECT_EQ(LastError().errnoValue, ENAMETOOLONG);
  EXPECT_EQ(server->CountRequests("/toolong/client"), 1);
}

// Temporaries that a killed run left are removed when the downloads start,
// but only by a launcher that holds the only instance slot.
TEST_F(ClientFilesTest, StaleTemporariesGoOnlyWhenNoOtherLauncherRuns) {
  ASSERT_GE(AcquireInstanceLock(), 0);
  const String stale = ClientFolder("stale") + "/data0.pak.part-Qw3rTy";
  fs::create_directories(ClientFolder("stale"));
  ASSERT_TRUE(WriteTestFile(stale, "left"));
  auto startDownloads = [this] {
    worker = std::make_unique<DownloadWorker>(nullptr);
    worker->config.LoadFromText("binary_count=0\nbinary_name=c\nkvr_branch=stale\n");
    worker->SetState(WorkerState::StartClientDownload);
    worker->Step();
    EXPECT_EQ(LastError().code, 0u);
  };

  // Another launcher: a process holding the last slot's lock until its
  // standard input closes.
  const String lockFile = CacheFolder.Str() + "/launcher/instance.lock";
  const String marker = ClientFolder("stale") + "/../held";
  const String holder =
      "python3 -c 'import fcntl, sys\nf = open(sys.argv[1], \"r+\")\n"
      "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 256 + 15)\nopen(sys.argv[2], \"w\").close()\n"
      "sys.stdin.read()' '" +
      lockFile + "' '" + marker + "'";
  FILE* other = popen(holder.c_str(), "w");
  ASSERT_NE(other, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(marker)) << "the other launcher's lock was not taken";
  ASSERT_FALSE(IsOnlyInstance());
  startDownloads();
  EXPECT_TRUE(fs::exists(stale));

  pclose(other);  // its lock goes with it
  fs::remove(marker);
  ASSERT_TRUE(IsOnlyInstance());
  startDownloads();
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(ClientFilesTest, FolderValuesAreJoinedByTheirTextInsideTheLauncherFolder) {
  // Appended as path text, a leading "/" or a ".." that comes back stays
  // inside the launcher folder; the folder is made in its joined form.
  const std::pair<const char*, const char*> cases[] = {
      {"cache_variant_suffix=/beta\n", "/beta"},
      {"cache_variant_suffix=a/../b\n", "/b"},
      {"cache_variant_suffix=x//y/./\nkvr_branch=main/hotfix\n", "/x/y/main_hotfix"},
      {"cache_variant_suffix=v\nkvr_branch=..\n", ""},
      {"cache_variant_suffix=Games:2\\\nkvr_branch=b\n", "/Games:2\\/b"},
  };
  for (const auto& [text, below] : cases) {
    SCOPED_TRACE(text);
    ResetErrors();
    worker = std::make_unique<DownloadWorker>(nullptr);
    worker->config.LoadFromText("binary_count=0\nbinary_name=c\n" + String(text));
    worker->binaryCount = 0;
    worker->SetState(WorkerState::StartClientDownload);
    worker->Step();
    EXPECT_EQ(LastError().code, 0u) << LastError().value;
    EXPECT_EQ(worker->EffectiveState(), WorkerState::ClientReady);
    EXPECT_EQ(worker->clientFolder.Str(), CacheFolder.Str() + "/launcher" + below);
    struct stat st;
    EXPECT_TRUE(stat(worker->clientFolder.CStr(), &st) == 0 && S_ISDIR(st.st_mode));
  }
}

TEST_F(ClientFilesTest, ConfigurationValuesLeadingOutOfTheLauncherFolderAreRefused) {
  const std::pair<const char*, int32_t> cases[] = {
      {"binary_count=1\nbinary_name=c\ncache_variant_suffix=../x\n", 4},
      {"binary_count=1\nbinary_name=c\ncache_variant_suffix=a/../../x\n", 4},
      {"binary_count=1\nbinary_name=c\ncache_variant_suffix=/..\n", 4},
      {"binary_count=1\nbinary_name=c\ncache_variant_suffix=..\nkvr_branch=x\n", 4},
      {"binary_count=1\nbinary_name=c\nkvr_branch=..\n", 4},
      {"binary_count=1\nbinary_name=..\n", 4},
      {"binary_count=-1\nbinary_name=c\n", 2},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    ResetErrors();
    worker = std::make_unique<DownloadWorker>(nullptr);
    worker->config.LoadFromText(String(text));
    worker->binaryCount = worker->config.GetInt("binary_count", 0);
    worker->SetState(WorkerState::StartClientDownload);
    worker->Step();
    EXPECT_EQ(LastError().code, 4u);
    EXPECT_EQ(LastError().value, value);
    EXPECT_EQ(worker->GetPendingState(), WorkerState::Stopped);
    EXPECT_TRUE(worker->tasks.empty());
  }
}

}  // namespace
