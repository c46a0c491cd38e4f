// The self-update states against a real loopback server and stand-in
// udisksctl / xdg-open first in PATH (tests/support/fake_tools: they log
// their arguments and answer in udisksctl's formats, or fail, chatter or
// block): the image written in 1 MiB pieces with its progress, each failure
// going on to the client files (state 6) with nothing half-written left, a
// local image, and a quit while a tool blocks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "foundation/http_global.h"
#include "launcher/download_worker.h"
#include "tests/support/content_server.h"
#include "tests/support/recording_ui.h"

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

  // The writing: 9,500 to 10,000 of 10,000 over three pieces, then the mount's 0 of 100.
  std::vector<std::pair<int32_t, int32_t>> writing;
  for (const auto& p : ui.progress) {
    if (p.second == 10000 && p.first >= 9500) writing.push_back(p);
  }
  const std::vector<std::pair<int32_t, int32_t>> pieces = {
      {9500 + 1048576ull * 500 / 3000000, 10000}, {9500 + 2097152ull * 500 / 3000000, 10000}, {10000, 10000}};
  ASSERT_GE(writing.size(), 3u);
  EXPECT_EQ(std::vector(writing.end() - 3, writing.end()), pieces);
  for (const auto& p : ui.progress) EXPECT_LE(p.first, p.second);
  EXPECT_EQ(ui.progress.back(), (std::pair<int32_t, int32_t>{0, 100}));
}

TEST_F(SelfUpdate, EveryFailureGoesOnToTheClientFiles) {
  const struct Case {
    const char* what;
    std::string type;
    int status;
    size_t size;
    const char* control;  // file in the tools folder ...
    const char* verb;     // ... and its text
    bool imageStays;
    std::vector<std::string> calls;  // expected tool calls, "IMAGE" for the image path
  } cases[] = {
      {"another content type", "text/plain", 200, 1000, nullptr, nullptr, false, {}},
      {"no content type", "", 200, 1000, nullptr, nullptr, false, {}},
      {"not found", "application/octet-stream", 404, 10, nullptr, nullptr, false, {}},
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
  };
  for (const Case& c : cases) {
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
  }
}

TEST_F(SelfUpdate, APartlyWrittenImageIsRemovedWithItsEmptyFolder) {
  ASSERT_NO_FATAL_FAILURE(Serve(RandomBytes(3000000), "application/octet-stream"));
  // Files of this process may not grow past 1.5 MiB: the second piece is cut
  // short and the third write fails (EFBIG instead of the signal).
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limit = old;
  limit.rlim_cur = 1572864;
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  DownloadWorker w(nullptr);
  w.config.LoadFromText("launcher_download_url=" + server.Url("/image") + "\n");
  w.SetState(WorkerState::StartUpdateDownload);
  while (w.GetState() != WorkerState::SaveUpdateImage && w.GetState() != WorkerState::CheckFolders) w.Step();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  w.Step();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(w.GetState(), WorkerState::CheckFolders);
  EXPECT_NE(access(ImagePath().c_str(), F_OK), 0);
  EXPECT_NE(access(UpdateDir().c_str(), F_OK), 0);
  EXPECT_TRUE(ToolCalls().empty());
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
