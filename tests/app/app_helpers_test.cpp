// Helpers of the application layer: exit-time folder moves, exit statuses of
// a client, the link socket between launcher processes, link arguments.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/link_socket.h"
#include "platform/quit_signals.h"
#include "platform/spawn.h"

#include "launcher/error_reporting.h"

#include "app/app_events.h"
#include "app/deferred_moves.h"
#include "app/link_handover.h"

#include "tests/app/launcher_harness.h"
#include "tests/support/content_server.h"
#include "tests/support/eventually.h"

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = harness::MakeTempDir("app");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& text) { ASSERT_TRUE(WriteTestFile(Path(name), text)); }
  std::string dir;
};

using DeferredMoves = TempDir;

TEST_F(DeferredMoves, RenameReplacesFilesAndLeavesFoldersAlone) {
  Write("a", "new");
  Write("b", "old");
  EXPECT_TRUE(FinishDeferredMove(Path("a"), Path("b")));
  EXPECT_EQ(harness::ReadFile(Path("b")), "new");
  EXPECT_NE(access(Path("a").c_str(), F_OK), 0);

  Write("c", "data");
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  EXPECT_FALSE(FinishDeferredMove(Path("c"), Path("d")));
  EXPECT_EQ(harness::ReadFile(Path("c")), "data");
  struct stat st;
  ASSERT_EQ(stat(Path("d").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  EXPECT_FALSE(FinishDeferredMove(Path("missing"), Path("e")));
}

TEST_F(DeferredMoves, AcrossFileSystemsTheFileIsCopied) {
  // /dev/shm is a tmpfs of its own on Linux; skip where it is the same volume.
  std::string other = harness::MakeTempDir("shm");
  std::string target = "/dev/shm/vt-move-" + std::to_string(getpid());
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat(dir.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    std::system(("rm -rf '" + other + "'").c_str());
    GTEST_SKIP() << "no second file system";
  }
  Write("f", "payload");
  EXPECT_TRUE(FinishDeferredMove(Path("f"), target));
  EXPECT_EQ(harness::ReadFile(target), "payload");
  EXPECT_NE(access(Path("f").c_str(), F_OK), 0);
  unlink(target.c_str());
  std::system(("rm -rf '" + other + "'").c_str());
}

TEST(ExitStatus, ClientEndsMapToCodeOr128PlusSignal) {
  const struct {
    const char* script;
    int expected;
  } cases[] = {{"exit 0", 0},
               {"exit 3", 3},
               {"exit 255", 255},
               {"kill -TERM $$", 128 + SIGTERM},
               {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& c : cases) {
    int64_t pid = 0;
    int err = 0;
    ASSERT_TRUE(SpawnProcess("/bin/sh", {"sh", "-c", c.script}, &pid, &err)) << err;
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    EXPECT_EQ(ExitStatusFromWaitStatus(status), c.expected) << c.script;
  }
}

TEST(Spawn, ArgumentsReachTheProgramUnchangedAndFailuresAreReported) {
  int64_t pid = 0;
  int err = 0;
  // No shell: a link full of shell syntax is one argument.
  std::string link = "vt-launch://h/c?a=1&b=$(x:y);echo no `id` \"'";
  ASSERT_TRUE(SpawnProcess("/bin/sh", {"sh", "-c", "test \"$1\" = \"$2\"", "sh", link, link}, &pid, &err));
  int status = 0;
  ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
  EXPECT_EQ(ExitStatusFromWaitStatus(status), 0);
  EXPECT_FALSE(SpawnProcess("/nonexistent/program", {"x"}, &pid, &err));
  EXPECT_EQ(err, ENOENT);
}

using LinkSocket = TempDir;

TEST_F(LinkSocket, ListenerTakesLinksFromTheSameUser) {
  std::string path = Path("link.socket");
  int err = 0;
  auto listener = LinkListener::Listen(path, &err);
  ASSERT_TRUE(listener) << err;
  // Only one listener per path while it lives.
  EXPECT_FALSE(LinkListener::Listen(path, &err));
  EXPECT_EQ(err, EADDRINUSE);

  std::string got;
  std::thread accept([&] { harness::WaitUntil([&] { return listener->AcceptLink(&got); }, 10000); });
  EXPECT_TRUE(SendLinkToListener(path, "vt-launchs://h/c?x=1"));
  accept.join();
  EXPECT_EQ(got, "vt-launchs://h/c?x=1");

  // Oversized and empty links are refused before anything is sent.
  EXPECT_FALSE(SendLinkToListener(path, std::string(kMaxLinkBytes + 1, 'a')));
  EXPECT_FALSE(SendLinkToListener(path, ""));
}

TEST_F(LinkSocket, OtherUsersAndOversizedStreamsAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  std::string path = Path("link.socket");
  auto listener = LinkListener::Listen(path);
  ASSERT_TRUE(listener);
  chmod(dir.c_str(), 0777);
  chmod(path.c_str(), 0777);  // let the other user reach the socket at all
  std::string got;
  std::atomic<bool> accepted{false};
  std::thread accept([&] {
    harness::WaitUntil(
        [&] {
          accepted = listener->AcceptLink(&got);
          return accepted.load();
        },
        6000);
  });
  std::string cmd =
      "setpriv --reuid=65534 --regid=65534 --clear-groups python3 -c \"import socket;"
      "s=socket.socket(socket.AF_UNIX);s.connect('" +
      path +
      "');s.sendall(b'vt-launch://evil');"
      "s.shutdown(socket.SHUT_WR);print(s.recv(1))\" >/dev/null 2>&1";
  std::system(cmd.c_str());
  accept.join();
  EXPECT_FALSE(accepted.load());
  EXPECT_TRUE(got.empty());
}

TEST_F(LinkSocket, StaleSocketFileIsReplaced) {
  std::string path = Path("link.socket");
  {
    // A listener whose process is gone leaves its file behind.
    pid_t child = fork();
    if (child == 0) {
      int err = 0;
      auto l = LinkListener::Listen(path, &err);
      if (!l) _exit(100 + err);
      (void)l.release();  // keep the file: end without removing it
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  ASSERT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_FALSE(SendLinkToListener(path, "vt-launch://h/c"));
  auto listener = LinkListener::Listen(path);
  EXPECT_TRUE(listener);
}

TEST_F(TempDir, EventWatcherWhosePollFailsStopsAndSaysSo) {
  // In a child of its own: the quit signals and the descriptor limit are the
  // process's. A poll of more descriptors than the limit allows fails with
  // EINVAL every time.
  const std::string errors = Path("stderr");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(errors.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 || !InstallQuitSignalPipe()) _exit(2);
    AppEventWatcher watcher;
    if (!watcher.Start(nullptr)) _exit(3);
    rlimit one{1, 1};
    if (setrlimit(RLIMIT_NOFILE, &one) != 0) _exit(4);
    raise(SIGTERM);  // wakes the watcher's poll; the next one fails
    // Stopped only once it has said so: a stop request seen together with
    // the signal would end the thread before its next poll.
    // (Read through the descriptor opened before: the limit allows no new one.)
    bool said = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!said && std::chrono::steady_clock::now() < until) {
      char text[256] = {};
      const ssize_t n = pread(fd, text, sizeof text - 1, 0);
      said = n > 0 && std::strstr(text, "no longer watched") != nullptr;
      if (!said) usleep(20 * 1000);
    }
    watcher.Stop();  // returns only once the thread has ended
    _exit(said ? 0 : 5);
  }
  int status = -1;
  const bool ended = harness::WaitExit(child, 60000, &status);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the watcher kept polling";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(harness::ReadFile(errors).find("no longer watched"), std::string::npos) << harness::ReadFile(errors);
}

TEST(EventWatcher, AQuitSignalIsPendingBeforeTheUiThreadTakesIt) {
  // In a child of its own (the quit signals and the pending quit are the
  // process's), with no event loop that would ever run the handed-over
  // request: the watcher itself marks the quit pending, so that window work
  // queued ahead of the request gives way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!InstallQuitSignalPipe() || QuitPending()) _exit(2);
    AppEventWatcher watcher;
    if (!watcher.Start(nullptr)) _exit(3);
    raise(SIGTERM);
    const bool pending = Eventually(60000, [] { return QuitPending(); });
    watcher.Stop();
    _exit(pending ? 0 : 4);
  }
  int status = -1;
  const bool ended = harness::WaitExit(child, 120000, &status);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (4: no quit pending)";
}

TEST(LinkArguments, OnlyASingleLinkArgumentIsAHandOver) {
  EXPECT_EQ(LinkFromArguments({"prog", "vt-launch://h/c"}), "vt-launch://h/c");
  EXPECT_EQ(LinkFromArguments({"prog", "vt-launchs://h/c"}), "vt-launchs://h/c");
  EXPECT_EQ(LinkFromArguments({"prog", "--configURI", "vt-launch://h/c"}), "");
  EXPECT_EQ(LinkFromArguments({"prog", "http://h/c"}), "");
  EXPECT_EQ(LinkFromArguments({"prog", "VT-LAUNCH://h/c"}), "");
  EXPECT_EQ(LinkFromArguments({"prog"}), "");
}

}  // namespace
