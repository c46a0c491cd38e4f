// The client link's set-up and end with the real launcher: a client that
// never opens its pipes (the launcher's writer waits in its open for it)
// does not keep the launcher from ending, whatever keeps the launcher from
// opening the pipe again; the client inherits none of the launcher's
// descriptors, nor does a program started while a client file downloads;
// and the link comes up where /proc is not mounted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/file_system.h"

#include "tests/app/dialog_kit.h"

namespace {

using dialogs::DialogRun;

constexpr int kHelloReply = 1;

// The launcher's two FIFOs.
std::vector<std::string> FifoPaths(pid_t launcher) {
  char base[64];
  std::snprintf(base, sizeof base, "/tmp/VT2LauncherConnection_%" PRIX64, static_cast<uint64_t>(launcher));
  return {std::string(base) + "_i", std::string(base) + "_o"};
}

// The descriptor numbers a process has open (its /proc entry).
std::set<int> OpenDescriptors(pid_t pid) {
  std::set<int> out;
  const std::string listing = CommandOutput("ls /proc/" + std::to_string(pid) + "/fd");
  size_t at = 0;
  while (at < listing.size()) {
    const size_t end = listing.find('\n', at);
    const std::string word = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!word.empty()) out.insert(std::atoi(word.c_str()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// What descriptor fd of the process refers to ("" once it is closed).
std::string DescriptorTarget(pid_t pid, int fd) {
  char link[4096];
  const std::string at = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(at.c_str(), link, sizeof link);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// What every process this test starts inherits from it: 0, 1 and 2, and
// what the test itself was given that is not close-on-exec (the launcher
// cannot tell those from its own standard descriptors, and passes them on).
std::set<int> PassedOnByTheTest() {
  std::set<int> out{0, 1, 2};
  for (int fd : OpenDescriptors(getpid())) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
  }
  return out;
}

// The descriptors of the process that a program it starts would inherit:
// those without close-on-exec (its /proc fdinfo flags).
std::set<int> InheritableDescriptors(pid_t pid) {
  std::set<int> out;
  for (int fd : OpenDescriptors(pid)) {
    const std::string info = harness::ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    const size_t at = info.find("flags:");
    if (at == std::string::npos) continue;  // closed meanwhile
    const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
    if (!(flags & O_CLOEXEC)) out.insert(fd);
  }
  return out;
}

// Kills the held client when the case ends, however it ends, and removes
// FIFOs a killed launcher left.
struct HeldClient {
  pid_t pid = 0;
  std::vector<std::string> fifos;
  ~HeldClient() {
    if (pid > 0) kill(pid, SIGKILL);
    for (const std::string& f : fifos) unlink(f.c_str());
  }
};

// Starts the launcher with a client that only sleeps: the launcher's writer
// then waits in its open of "_o" for good.
void StartWithHeldClient(DialogRun& run, HeldClient& client) {
  run.expectClient = false;
  run.extraEnvironment.push_back("VT_CLIENT_HOLD=120");
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));
  client.fifos = FifoPaths(run.launcher->Pid());
  const std::string held = run.home + "/client/held";
  ASSERT_TRUE(harness::WaitUntil([&] { return !harness::ReadFile(held).empty(); }, 120000))
      << "the client did not start; dialogs: " << run.launcher->DialogLog();
  client.pid = std::atoi(harness::ReadFile(held).c_str());
  ASSERT_GT(client.pid, 0);
  // The held client has become `sleep`: what it has open, it inherited.
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return harness::ReadFile("/proc/" + std::to_string(client.pid) + "/comm") == "sleep\n"; }, 30000));
  // Only the standard descriptors, also of those the test gave the launcher.
  EXPECT_EQ(OpenDescriptors(client.pid), (std::set<int>{0, 1, 2})) << "inherited while the writer waits";
}

// SIGTERM ends the launcher within the time the client's absence allows
// (the exit's grace time for the client, then its kill), and the FIFOs go.
void ExpectTheQuitEndsIt(DialogRun& run, const HeldClient& client) {
  run.launcher->Signal(SIGTERM);
  EXPECT_NE(run.launcher->WaitForExit(60000), -1) << "the launcher still runs 60 s after SIGTERM";
  for (const std::string& f : client.fifos) EXPECT_NE(access(f.c_str(), F_OK), 0) << f << " is left";
}

// The lowest descriptor number the process does not use.
int LowestUnusedDescriptor(pid_t pid) {
  const std::set<int> used = OpenDescriptors(pid);
  int n = 0;
  while (used.count(n)) ++n;
  return n;
}

TEST(LinkEnd, AWriterWaitingForTheClientIsReleasedWithoutADescriptorToSpare) {
  DialogRun run;
  HeldClient client;
  ASSERT_NO_FATAL_FAILURE(StartWithHeldClient(run, client));
  // Every descriptor number below the limit in use: the launcher can open
  // nothing more.
  const pid_t pid = run.launcher->Pid();
  const int limit = LowestUnusedDescriptor(pid);
  const std::string prlimit =
      "prlimit --pid " + std::to_string(pid) + " --nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
  ASSERT_EQ(std::system(prlimit.c_str()), 0);
  ExpectTheQuitEndsIt(run, client);
}

TEST(LinkEnd, AWriterWaitingForTheClientIsReleasedWhenItsPipeCannotBeOpenedAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "the launcher runs as another user, which needs root";
  DialogRun run;
  HeldClient client;
  run.homeTag = "linkend";
  run.beforeServe = [&] { ASSERT_EQ(chown(run.home.c_str(), 65534, 65534), 0); };
  run.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  ASSERT_NO_FATAL_FAILURE(StartWithHeldClient(run, client));
  // Its owner (the launcher's user) may not open "_o" any more.
  ASSERT_EQ(chmod(client.fifos[1].c_str(), 0), 0);
  ExpectTheQuitEndsIt(run, client);
}

TEST(LinkEnd, NothingOfADownloadingClientFileIsInherited) {
  // The client file's answer stops after its first kilobyte: the launcher
  // holds the file's temporary (and its lock) for as long as the test looks.
  DialogRun run;
  run.expectClient = false;
  run.beforeServe = [&] {
    const std::string stall =
        "python3 -c 'import json,sys; d=sys.argv[1]; r=json.load(open(d+\"/routes.json\")); "
        "[v.update(stall_after=1024) for k, v in r[\"routes\"].items() if k.startswith(\"/files/\")]; "
        "json.dump(r, open(d+\"/routes.json\",\"w\"))' " +
        dialogs::Quote(run.content);
    ASSERT_EQ(std::system(stall.c_str()), 0);
  };
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));
  const pid_t pid = run.launcher->Pid();
  ASSERT_TRUE(harness::WaitUntil(
      [&] {
        for (int fd : OpenDescriptors(pid)) {
          if (DescriptorTarget(pid, fd).find(kReplacementMark) != std::string::npos) return true;
        }
        return false;
      },
      120000))
      << "no client file's temporary open; dialogs: " << run.launcher->DialogLog();
  // libcurl makes its connection and wake-up sockets without close-on-exec
  // (a program the launcher starts closes them, as below); no file or pipe
  // of the launcher's, the temporary and its lock above all, may be
  // inheritable.
  std::set<int> files;
  for (int fd : InheritableDescriptors(pid)) {
    if (DescriptorTarget(pid, fd).rfind("socket:", 0) != 0) files.insert(fd);
  }
  EXPECT_EQ(files, PassedOnByTheTest()) << "inheritable while a client file downloads: "
                                        << CommandOutput("ls -l /proc/" + std::to_string(pid) + "/fd");

  // A link handed over meanwhile gets a launcher of its own, started by
  // this one while its transfer runs: it has nothing of this one's open.
  harness::LauncherProcess linkSender(run.home, run.display.Name());
  ASSERT_TRUE(linkSender.Start({"vt-launch://127.0.0.1:1/launcher.cfg"}));
  pid_t started = 0;
  ASSERT_TRUE(harness::WaitUntil(
      [&] {
        const std::string children =
            harness::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        started = std::atoi(children.c_str());
        // Past its exec: its own arguments, the link's among them.
        return started > 0 && harness::ReadFile("/proc/" + std::to_string(started) + "/cmdline").find("vt-launch://") !=
                                  std::string::npos;
      },
      120000))
      << "no launcher started for the link; dialogs: " << run.launcher->DialogLog();
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() { kill(pid, SIGKILL); }
  } killStarted{started};
  std::set<std::string> ours;
  bool downloading = false;
  for (int fd : OpenDescriptors(pid)) {
    ours.insert(DescriptorTarget(pid, fd));
    downloading = downloading || DescriptorTarget(pid, fd).find(kReplacementMark) != std::string::npos;
  }
  ASSERT_TRUE(downloading) << "the client file's transfer ended before the look";
  std::string shared;
  for (int fd : OpenDescriptors(started)) {
    const std::string target = DescriptorTarget(started, fd);
    // Sockets and pipes are told apart by their inode; a temporary by its name.
    const bool unique = target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0 ||
                        target.find(kReplacementMark) != std::string::npos;
    if (fd > 2 && unique && ours.count(target)) shared += " " + std::to_string(fd) + " -> " + target;
  }
  EXPECT_EQ(shared, "") << "inherited by a program started while a client file downloads";
  run.launcher->Signal(SIGTERM);
  EXPECT_NE(run.launcher->WaitForExit(60000), -1) << "the launcher still runs 60 s after SIGTERM";
}

TEST(LinkEnd, TheLinkComesUpWithoutProc) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  DialogRun run;
  run.wrapper = DialogRun::InPrivateMounts("mount -t tmpfs none /proc");
  // The hello reply and the menu texts reach the client.
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));
  EXPECT_EQ(run.FramesOf(kHelloReply).size(), 1u);
  const std::vector<std::string> fifos = FifoPaths(run.launcher->Pid());
  run.launcher->Signal(SIGTERM);
  EXPECT_EQ(run.launcher->WaitForExit(60000), 0);
  for (const std::string& f : fifos) EXPECT_NE(access(f.c_str(), F_OK), 0) << f << " is left";
}

}  // namespace
