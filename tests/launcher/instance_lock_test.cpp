// Instance slots between real processes: POSIX record locks belong to a
// process, so every launcher here is a child process running this binary in
// its "--hold-slot" mode.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/instance_lock.h"

namespace {

// A temporary HOME is made in main and inherited by the children, so all their lock files live
// under it.
std::string gHome;

// A child process with its standard input and output connected to us.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2], out[2];
    // If a pipe cannot be made, pid_ stays -1 and both ends stay unset, so ReadLine and Ask return
    // empty.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // dup2 gives descriptors 0 and 1 without close-on-exec, while the O_CLOEXEC originals close
      // at exec. The exit code 127 marks a failed exec.
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // The parent drops the child's ends of the pipes, so that closing toChild_ ends the child's
    // input.
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = fdopen(out[0], "r");
  }
  ~Child() { Stop(); }

  std::string ReadLine() {
    char buf[256];
    if (!fromChild_ || !fgets(buf, sizeof buf, fromChild_)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string Ask(const char* question) {
    std::string q = std::string(question) + "\n";
    if (write(toChild_, q.data(), q.size()) != static_cast<ssize_t>(q.size())) return "";
    return ReadLine();
  }
  // Closing the child's input first ends its fgets loop, so the child exits and releases its lock.
  // Waiting before that would block forever.
  void Stop() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    if (fromChild_) fclose(fromChild_);
    fromChild_ = nullptr;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
};

std::unique_ptr<Child> Launcher() {
  char self[4096];
  // readlink adds no terminator, hence the size minus one and the explicit 0. On failure the path
  // is empty, and exec fails with 127.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  return std::make_unique<Child>(std::vector<std::string>{self, "--hold-slot"});
}

// "slot=N cloexec=B" from the child's first line.
int SlotOf(const std::string& hello) {
  // -2 remains when the line does not parse, for example an empty line from a dead child. -1 is
  // the child's own report that no slot was free.
  int slot = -2, cloexec = -1;
  std::sscanf(hello.c_str(), "slot=%d cloexec=%d", &slot, &cloexec);
  if (slot >= 0) {
    EXPECT_EQ(cloexec, 1) << "lock file must be close-on-exec";
  }
  return slot;
}

// Slots go to the lowest free number, and IsOnlyInstance holds only while one launcher runs. Slot
// 0 is free again once a has exited.
TEST(InstanceLockTest, SlotsInOrderReusedAfterExitAndOnlyInstance) {
  auto a = Launcher();
  EXPECT_EQ(SlotOf(a->ReadLine()), 0);
  EXPECT_EQ(a->Ask("only"), "1");
  auto b = Launcher();
  EXPECT_EQ(SlotOf(b->ReadLine()), 1);
  EXPECT_EQ(a->Ask("only"), "0");
  EXPECT_EQ(b->Ask("only"), "0");
  a->Stop();
  EXPECT_EQ(b->Ask("only"), "1");
  auto c = Launcher();
  EXPECT_EQ(SlotOf(c->ReadLine()), 0);
  std::string lockFile = gHome + "/Solva/launcher/instance.lock";
  EXPECT_EQ(access(lockFile.c_str(), F_OK), 0);
}

TEST(InstanceLockTest, OutsideHolderPushesToTheNextSlot) {
  // Another program holding byte 256 (slot 0) with lockf, which is the same
  // kind of process-owned record lock.
  const std::string lockFile = gHome + "/Solva/launcher/instance.lock";
  // lockf with length 1 and start 256 locks one byte at offset 256 from the start of the file.
  // Mode 'r+' needs the file to exist already.
  const std::string script =
      "import fcntl,sys\n"
      "f=open(sys.argv[1],'r+')\n"
      "fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB, 1, 256)\n"
      "print('held', flush=True)\n"
      "sys.stdin.read()\n";
  auto warm = Launcher();  // makes sure the file exists
  EXPECT_EQ(SlotOf(warm->ReadLine()), 0);
  warm->Stop();
  Child holder({"python3", "-c", script, lockFile});
  ASSERT_EQ(holder.ReadLine(), "held");
  auto l = Launcher();
  EXPECT_EQ(SlotOf(l->ReadLine()), 1);
  EXPECT_EQ(l->Ask("only"), "0");
  // Counts the lslocks lines naming the file, checked only when popen and the read succeed.
  FILE* p = popen(("lslocks -n -o START,END,PATH 2>/dev/null | grep -c '" + lockFile + "'").c_str(), "r");
  if (p) {
    int count = 0;
    if (std::fscanf(p, "%d", &count) == 1) {
      EXPECT_GE(count, 2);  // the holder's lock and the launcher's
    }
    pclose(p);
  }
}

TEST(InstanceLockTest, SeventeenthLauncherGetsNoSlot) {
  std::vector<std::unique_ptr<Child>> running;
  std::vector<int> slots;
  for (int i = 0; i < kInstanceSlotCount; ++i) {
    running.push_back(Launcher());
    slots.push_back(SlotOf(running.back()->ReadLine()));
  }
  for (int i = 0; i < kInstanceSlotCount; ++i) EXPECT_EQ(slots[i], i);
  auto extra = Launcher();
  EXPECT_EQ(SlotOf(extra->ReadLine()), -1);
}

// Child mode: take a slot, report it, then answer "only" questions until
// standard input closes.
int HoldSlot() {
  // Finds the lock file's descriptor among /proc/self/fd by its link target and reports its
  // FD_CLOEXEC flag. cloexec stays -1 if no such descriptor is open.
  const int slot = AcquireInstanceLock();
  int cloexec = -1;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      if (std::strstr(target, "instance.lock")) cloexec = (fcntl(std::atoi(e->d_name), F_GETFD) & FD_CLOEXEC) ? 1 : 0;
    }
    closedir(d);
  }
  std::printf("slot=%d cloexec=%d\n", slot, cloexec);
  // stdout is a pipe here and thus fully buffered, so without the flush the parent would block in
  // ReadLine.
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    std::printf("%d\n", IsOnlyInstance() ? 1 : 0);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode is checked before InitGoogleTest, so a child runs no tests. SIGPIPE is ignored so
  // that writing to an exited child fails instead of killing the runner.
  if (argc > 1 && std::strcmp(argv[1], "--hold-slot") == 0) return HoldSlot();
  char dir[] = "/tmp/instance_lock_test.XXXXXX";
  if (!mkdtemp(dir)) return 2;
  gHome = dir;
  setenv("HOME", dir, 1);  // the children inherit it
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::system(("rm -rf '" + gHome + "'").c_str());
  return rc;
}
