// The self-update states against a real loopback server and stand-in
// udisksctl / xdg-open first in PATH (tests/support/fake_tools: they log
// their arguments and answer in udisksctl's formats, or fail, chatter or
// block): the image streamed to disk in 1 MiB pieces with its progress, each
// failure going on to the client files (state 6) with nothing half-written
// left (a stalled transfer, a tool past its time limit and a mount point the
// preferences cannot hold among them), the image written only as a regular
// file (a new one in place of an earlier image that a loop device still
// reads), a local image, and a quit while a tool blocks.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/http_global.h"
#include "foundation/http_request.h"

#include "launcher/download_worker.h"

#include "tests/support/command_output.h"
#include "tests/support/content_server.h"
#include "tests/support/recording_ui.h"
#include "tests/support/udisks_service.h"

namespace {

// One folder per test process: ctest runs the tests side by side.
const std::string& Home() {
  static const std::string home = [] {
    std::string templ = testing::TempDir() + "/self_update_XXXXXX";
    return std::string(mkdtemp(templ.data()) ? templ.c_str() : "");
  }();
  return home;
}
std::string ToolsDir() { return Home() + "/tools"; }
std::string UpdateDir() { return Home() + "/Solva/launcher/update"; }
std::string ImagePath() { return UpdateDir() + "/Vostrahel-Setup.dmg"; }
const char* kMountPoint = "/media/test/Vostrahel Setup";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string RandomBytes(size_t n) {
  std::mt19937 gen(n);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Keeps every progress pair.
class ProgressUi : public RecordingUi {
 public:
  void SetProgress(int32_t value, int32_t total) override {
    RecordingUi::SetProgress(value, total);
    std::lock_guard<std::mutex> lock(mutex);
    progress.emplace_back(value, total);
  }
  std::vector<std::pair<int32_t, int32_t>> progress;  // guarded by mutex
};

class SelfUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(Home().empty());
    // Before the folders are first set up: the image goes below this HOME.
    setenv("HOME", Home().c_str(), 1);
    setenv("FAKE_TOOLS_DIR", ToolsDir().c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(LAUNCHER_SOURCE_DIR "/tests/support/fake_tools:") + (path ? path : "")).c_str(), 1);
    InitHttpGlobal();
  }
  void SetUp() override {
    std::system(("rm -rf '" + ToolsDir() + "' '" + UpdateDir() + "' && mkdir -p '" + ToolsDir() + "'").c_str());
  }

  // Serves body at /image with the content type (empty: none).
  void Serve(const std::string& body, const std::string& type, int status = 200) {
    Write(Home() + "/image.bin", body);
    std::string headers = type.empty() ? "{}" : "{\"Content-Type\": \"" + type + "\"}";
    ASSERT_TRUE(server.StartWithRoutes("{\"routes\": {\"/image\": {\"status\": " + std::to_string(status) +
                                       ", \"headers\": " + headers + ", \"body_file\": \"" + Home() +
                                       "/image.bin\"}}}"));
  }
  // Runs the update from state 12 until it leaves states 12 to 15.
  WorkerState Run(DownloadWorker& w, const std::string& address) {
    w.config.LoadFromText("launcher_download_url=" + address + "\n");
    w.SetState(WorkerState::StartUpdateDownload);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto inUpdate = [&] {
      WorkerState s = w.GetState();
      return s >= WorkerState::StartUpdateDownload && s <= WorkerState::MountUpdateImage;
    };
    while (inUpdate() && std::chrono::steady_clock::now() < until) w.Step();
    return w.GetState();
  }
  std::vector<std::string> ToolCalls() { return Lines(Read(ToolsDir() + "/log")); }

  ProgressUi ui;
  ContentServer server;
};

std::string Call(std::initializer_list<std::string> words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : "\t") + w;
  return line;
}

TEST_F(SelfUpdate, TheImageIsWrittenInPiecesAttachedReadOnlyAndHandedToTheFileManager) {
  const std::string image = RandomBytes(3000000);
  ASSERT_NO_FATAL_FAILURE(Serve(image, "application/octet-stream"));
  DownloadWorker w(nullptr);
  EXPECT_EQ(Run(w, server.Url("/image")), WorkerState::Stopped);
  EXPECT_EQ(Read(ImagePath()), image);
  struct stat st;
  ASSERT_EQ(stat(ImagePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ToolCalls(), (std::vector<std::string>{
                             Call({"udisksctl", "loop-setup", "--no-user-interaction", "-r", "-f", ImagePath()}),
                             Call({"udisksctl", "mount", "--no-user-interaction", "-b", "/dev/loop7"}),
                             Call({"xdg-open", kMountPoint}),
                         }));
  EXPECT_EQ(w.mountedVolume, kMountPoint);
  EXPECT_EQ(w.updateRequest, nullptr);

  // The download up to 9,500 of 10,000, its end (95 of 100), the last piece
  // written (10,000 of 10,000), then the mount's 0 of 100.
  ASSERT_GE(ui.progress.size(), 3u);
  EXPECT_EQ(std::vector(ui.progress.end() - 3, ui.progress.end()),
            (std::vector<std::pair<int32_t, int32_t>>{{95, 100}, {10000, 10000}, {0, 100}}));
  for (const auto& p : ui.progress) {
    EXPECT_LE(p.first, p.second);
    if (p.second == 10000 && p != std::pair<int32_t, int32_t>{10000, 10000}) {
      EXPECT_LE(p.first, 9500);
    }
  }
}

TEST_F(SelfUpdate, EveryFailureGoesOnToTheClientFiles) {
  // clang-format off
  const struct Case {
    const char* what;
    std::string type;
    int status;
    size_t size;
    const char* control;  // file in the tools folder ...
    std::string verb;     // ... and its bytes
    bool imageStays;
    std::vector<std::string> calls;  // expected tool calls, "IMAGE" for the image path
  } cases[] = {
      {"another content type", "text/plain", 200, 1000, nullptr, "", false, {}},
      {"no content type", "", 200, 1000, nullptr, "", false, {}},
      {"not found", "application/octet-stream", 404, 10, nullptr, "", false, {}},
      {"empty body", "application/octet-stream", 200, 0, "fail", "loop-setup", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE"}},
      {"loop-setup fails", "application/octet-stream", 200, 5000, "fail", "loop-setup", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE"}},
      {"mount fails", "application/octet-stream", 200, 5000, "fail", "mount", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE",
        "udisksctl\tmount\t--no-user-interaction\t-b\t/dev/loop7",
        "udisksctl\tloop-delete\t--no-user-interaction\t-b\t/dev/loop7"}},
      {"loop-setup chatters 200 KiB", "application/octet-stream", 200, 5000, "spam", "loop-setup", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE"}},
      {"mount chatters 200 KiB", "application/octet-stream", 200, 5000, "spam", "mount", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE",
        "udisksctl\tmount\t--no-user-interaction\t-b\t/dev/loop7",
        "udisksctl\tunmount\t--no-user-interaction\t-b\t/dev/loop7",
        "udisksctl\tloop-delete\t--no-user-interaction\t-b\t/dev/loop7"}},
      {"the file manager fails", "application/octet-stream", 200, 5000, "xdg_status", "1", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE",
        "udisksctl\tmount\t--no-user-interaction\t-b\t/dev/loop7", std::string("xdg-open\t") + kMountPoint}},
      // Past the tools' time limit (shortened below): that step fails.
      {"loop-setup hangs", "application/octet-stream", 200, 5000, "block", "loop-setup", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE"}},
      {"mount hangs", "application/octet-stream", 200, 5000, "block", "mount", true,
       {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE",
        "udisksctl\tmount\t--no-user-interaction\t-b\t/dev/loop7",
        "udisksctl\tunmount\t--no-user-interaction\t-b\t/dev/loop7",
        "udisksctl\tloop-delete\t--no-user-interaction\t-b\t/dev/loop7"}},
  };
  // clang-format on
  // Mount points preferences.cfg cannot hold as they are: taken down again
  // before the file manager sees them.
  std::vector<Case> table(std::begin(cases), std::end(cases));
  for (const std::string& point :
       {std::string("/media/test/a\nb"), std::string("/media/test/a\rb"), std::string("/media/test/a\0b", 15)}) {
    table.push_back({"an unstorable mount point",
                     "application/octet-stream",
                     200,
                     5000,
                     "mount_point",
                     point,
                     true,
                     {"udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\tIMAGE",
                      "udisksctl\tmount\t--no-user-interaction\t-b\t/dev/loop7",
                      "udisksctl\tunmount\t--no-user-interaction\t-b\t/dev/loop7",
                      "udisksctl\tloop-delete\t--no-user-interaction\t-b\t/dev/loop7"}});
  }
  setenv("VOSTRAHEL_DISK_TOOL_SECONDS", "2", 1);
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    SetUp();
    server.Stop();
    ASSERT_NO_FATAL_FAILURE(Serve(RandomBytes(c.size), c.type, c.status));
    if (c.control) Write(ToolsDir() + "/" + c.control, c.verb);
    DownloadWorker w(nullptr);
    EXPECT_EQ(Run(w, server.Url("/image")), WorkerState::CheckFolders);
    std::vector<std::string> calls;
    for (std::string line : c.calls) {
      if (size_t at = line.find("IMAGE"); at != std::string::npos) line.replace(at, 5, ImagePath());
      calls.push_back(line);
    }
    EXPECT_EQ(ToolCalls(), calls);
    EXPECT_EQ(access(ImagePath().c_str(), F_OK) == 0, c.imageStays);
    if (!c.imageStays) {
      EXPECT_NE(access(UpdateDir().c_str(), F_OK), 0) << "the empty folder stays";
    }
    EXPECT_EQ(w.updateRequest, nullptr) << "the request outlives state 13";
    if (std::string(c.control ? c.control : "") == "mount_point") {
      EXPECT_EQ(w.mountedVolume, "");
    }
    if (std::string(c.control ? c.control : "") == "block") {
      // The tool's whole group was ended at the limit.
      const pid_t tool = std::atoi(Read(ToolsDir() + "/pids").c_str());
      EXPECT_GT(tool, 0);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (tool > 0 && (kill(tool, 0) == 0 || kill(-tool, 0) == 0) && std::chrono::steady_clock::now() < until)
        usleep(10000);
      if (tool > 0) {
        EXPECT_NE(kill(-tool, 0), 0) << "the tool's group still runs";
      }
    }
  }
  unsetenv("VOSTRAHEL_DISK_TOOL_SECONDS");
}

TEST_F(SelfUpdate, APartlyWrittenImageIsRemovedWithItsEmptyFolder) {
  ASSERT_NO_FATAL_FAILURE(Serve(RandomBytes(3000000), "application/octet-stream"));
  // Files of this process may not grow past 1.5 MiB: the second piece is cut
  // short as it is written during the download and the next write fails
  // (EFBIG instead of the signal).
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limit = old;
  limit.rlim_cur = 1572864;
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  DownloadWorker w(nullptr);
  const WorkerState end = Run(w, server.Url("/image"));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(end, WorkerState::CheckFolders);
  EXPECT_NE(access(ImagePath().c_str(), F_OK), 0);
  EXPECT_NE(access(UpdateDir().c_str(), F_OK), 0);
  EXPECT_TRUE(ToolCalls().empty());
  EXPECT_EQ(w.updateRequest, nullptr);
}

TEST_F(SelfUpdate, AnEarlierImageStaysWhenTheDownloadWroteNothing) {
  // An image an earlier update left (perhaps still attached) is the next
  // clean-up's, not removed by a download that never opened it.
  ASSERT_NO_FATAL_FAILURE(Serve("missing", "application/octet-stream", 404));
  ASSERT_EQ(std::system(("mkdir -p '" + UpdateDir() + "'").c_str()), 0);
  Write(ImagePath(), "earlier image");
  DownloadWorker w(nullptr);
  EXPECT_EQ(Run(w, server.Url("/image")), WorkerState::CheckFolders);
  EXPECT_EQ(Read(ImagePath()), "earlier image");
}

TEST_F(SelfUpdate, AnEarlierImageStillAttachedKeepsItsBytes) {
  // Its volume was busy at the last start: its loop device still reads the
  // file when a newer update comes.
  if (geteuid() != 0) GTEST_SKIP() << "real loop devices need root";
  const LoopDeviceLock lock;
  ASSERT_TRUE(lock.Held());
  struct Guard {
    ~Guard() { RemoveLoopDevicesBelow(Home()); }
  } guard;
  ASSERT_EQ(std::system(("mkdir -p '" + UpdateDir() + "'").c_str()), 0);
  const std::string earlier = RandomBytes(1048576);
  Write(ImagePath(), earlier);
  std::string device = CommandOutput("losetup -f --show -r '" + ImagePath() + "'");
  device = device.substr(0, device.find('\n'));
  ASSERT_FALSE(device.empty());
  const std::string image = RandomBytes(3000000);
  ASSERT_NO_FATAL_FAILURE(Serve(image, "application/octet-stream"));
  DownloadWorker w(nullptr);
  EXPECT_EQ(Run(w, server.Url("/image")), WorkerState::Stopped);
  EXPECT_TRUE(Read(ImagePath()) == image) << "the new image differs";
  EXPECT_TRUE(Read(device) == earlier) << "the attached image was rewritten under its loop device";
}

TEST_F(SelfUpdate, AStalledImageTransferFailsAndLeavesNothing) {
  const TransferStallLimit saved = GetTransferStallLimit();
  // Slower than 100 bytes/s for 2 s fails.
  SetTransferStallLimit({100, 2});
  const std::string body = RandomBytes(100000);
  Write(Home() + "/image.bin", body);
  const std::string file = "\"body_file\": \"" + Home() +
                           "/image.bin\", \"headers\": {\"Content-Type\": "
                           "\"application/octet-stream\"}";
  ASSERT_TRUE(server.StartWithRoutes("{\"routes\": {\"/stops\": {" + file +
                                     ", \"stall_after\": 1024}, \"/trickles\": {" + file +
                                     ", \"drip_bytes\": 2, \"drip_interval\": 1}}}"));
  for (const char* path : {"/stops", "/trickles"}) {
    SCOPED_TRACE(path);
    SetUp();
    DownloadWorker w(nullptr);
    EXPECT_EQ(Run(w, server.Url(path)), WorkerState::CheckFolders);
    EXPECT_NE(access(ImagePath().c_str(), F_OK), 0);
    EXPECT_NE(access(UpdateDir().c_str(), F_OK), 0) << "the empty folder stays";
    EXPECT_TRUE(ToolCalls().empty());
  }
  SetTransferStallLimit(saved);
}

TEST_F(SelfUpdate, TheImageReplacesWhatStandsUnderItsNameWithoutBlocking) {
  // Where the image lands follows the rule for the user's links (the
  // file-system helpers' table); here: a FIFO at the name would hold the
  // worker in an open, and a link to a file is written through and attached
  // by the image's own name.
  const std::string image = RandomBytes(3000000);
  ASSERT_NO_FATAL_FAILURE(Serve(image, "application/octet-stream"));
  const std::string elsewhere = Home() + "/elsewhere.dmg";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a link to a file" : "a FIFO");
    SetUp();
    std::remove(elsewhere.c_str());
    ASSERT_EQ(std::system(("mkdir -p '" + UpdateDir() + "'").c_str()), 0);
    if (linked) {
      Write(elsewhere, "old");
      ASSERT_EQ(symlink(elsewhere.c_str(), ImagePath().c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(ImagePath().c_str(), 0600), 0);
    }
    DownloadWorker w(nullptr);
    EXPECT_EQ(Run(w, server.Url("/image")), WorkerState::Stopped);
    EXPECT_EQ(Read(linked ? elsewhere : ImagePath()), image);
    struct stat st;
    ASSERT_EQ(lstat(ImagePath().c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), linked);
    ASSERT_FALSE(ToolCalls().empty());
    EXPECT_EQ(ToolCalls()[0], Call({"udisksctl", "loop-setup", "--no-user-interaction", "-r", "-f", ImagePath()}));
  }
  std::remove(elsewhere.c_str());
}

TEST_F(SelfUpdate, ALocalImageIsAttachedWithoutADownloadWhenItIsAFile) {
  const std::string local = Home() + "/local image.iso";
  Write(local, "image");
  DownloadWorker w(nullptr);
  EXPECT_EQ(Run(w, "file:" + local), WorkerState::Stopped);
  ASSERT_FALSE(ToolCalls().empty());
  EXPECT_EQ(ToolCalls()[0], Call({"udisksctl", "loop-setup", "--no-user-interaction", "-r", "-f", local}));
  EXPECT_EQ(w.updateRequest, nullptr);

  // A folder, a missing path, a device: nothing is attached.
  for (const std::string& path : {Home(), Home() + "/missing.iso", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    SetUp();
    DownloadWorker other(nullptr);
    EXPECT_EQ(Run(other, "file:" + path), WorkerState::CheckFolders);
    EXPECT_TRUE(ToolCalls().empty());
  }
}

TEST_F(SelfUpdate, AQuitEndsABlockedToolAndTheWorker) {
  const std::string local = Home() + "/blocked.iso";
  Write(local, "image");
  Write(ToolsDir() + "/block", "mount");
  DownloadWorker w(nullptr);
  w.config.LoadFromText("launcher_download_url=file:" + local + "\n");
  w.SetState(WorkerState::StartUpdateDownload);
  std::thread worker([&] {
    while (w.quitRequested.load() == 0 && w.GetState() != WorkerState::CheckFolders) w.Step();
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Read(ToolsDir() + "/pids").empty() && std::chrono::steady_clock::now() < until) usleep(10000);
  const pid_t tool = std::atoi(Read(ToolsDir() + "/pids").c_str());
  ASSERT_GT(tool, 0);
  w.RequestQuit();
  worker.join();  // would hang with the tool
  EXPECT_NE(kill(tool, 0), 0) << "the tool still runs";
  EXPECT_EQ(w.GetState(), WorkerState::CheckFolders);
}

}  // namespace
