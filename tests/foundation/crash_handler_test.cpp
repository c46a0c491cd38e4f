// The crash handler under the six real signals, a worker's stack overflow, a
// hook that faults itself, and SIGHUP arriving while eight threads allocate.
// The system's signal texts are judged by python3's signal.strsignal.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/signal_text.h"

#include "foundation/callstack.h"
#include "foundation/crash_handler.h"
#include "foundation/memory_context.h"
#include "foundation/thread.h"

#include "tests/support/command_output.h"

// Passed to posix_spawn so each helper child starts with this process's environment.
extern char** environ;

// External, so that dladdr names it in the report.
__attribute__((noinline)) int Overflow(int depth) {
  // Each level keeps 512 volatile bytes in its own frame and uses them in its return expression,
  // so every call takes real stack space until the worker's stack runs out.
  volatile char room[512];
  room[0] = static_cast<char>(depth);
  // Ends only by the overflow; the test never gets near the limit.
  return depth == INT32_MAX ? 0 : Overflow(depth + 1) + room[0];
}

namespace {

// Writes the report and its frame count to standard error.
class PrintingHook final : public CrashReporter {
 public:
  // Prints the report text and then a line "frames=N", which the overflow test matches as
  // "\nframes=100\n".
  void OnCrashReport(const CallstackException& report) override {
    std::fprintf(stderr, "%s\nframes=%u\n", report.what(), report.Stack().count);
  }
};

// Faults inside the report hook itself, so a test can check which signal the process still ends
// with when reporting crashes.
class FaultingHook final : public CrashReporter {
 public:
  void OnCrashReport(const CallstackException&) override {
    // Both the pointer and the target are volatile, so the store through null has to happen.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
};

// Kept at namespace scope so the pointers stored in CrashReportHook stay valid for the whole life
// of each death-test child.
PrintingHook printingHook;
FaultingHook faultingHook;

// Runs first inside each death-test child. A core-size limit of zero keeps the deliberate crashes
// from writing core files, and a null hook means no reporter is called.
void Prepare(CrashReporter* hook) {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  CrashReportHook.store(hook);
}

void WriteToNull() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Maps two pages of an 8192-byte file and then truncates the file to zero bytes, so the read at
// offset 4096 lies past the end of the file while still inside the mapping, and SIGBUS is the
// expected result.
void ReadTruncatedMapping() {
  char path[] = "/tmp/crash_handler_test_XXXXXX";
  const int fd = mkstemp(path);
  // Unlinked at once, so the file goes away with its descriptor and nothing is left in /tmp.
  unlink(path);
  // Exit codes 90 to 93 mark setup failures, which KilledBySignal then reports as a wrong way of
  // ending.
  if (fd < 0 || ftruncate(fd, 8192) != 0) std::_Exit(90);
  auto* mapped = static_cast<volatile char*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
  if (mapped == MAP_FAILED || ftruncate(fd, 0) != 0) std::_Exit(91);
  (void)mapped[4096];
}

// Volatile operands make the division by zero happen at run time; the table expects it to end with
// SIGFPE.
void DivideByZero() {
  volatile int one = 1, zero = 0;
  volatile int result = one / zero;
  (void)result;
}

void IllegalInstruction() { __builtin_trap(); }

// The filter loads the system call number and compares it with getppid. On a match it falls
// through to SECCOMP_RET_TRAP, which delivers SIGSYS; otherwise the jump skips one statement to
// ALLOW.
void TrappedSystemCall() {
  // getppid becomes a SECCOMP_RET_TRAP, everything else stays allowed.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // The length is the statement count of the table, which is four here.
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  // PR_SET_NO_NEW_PRIVS must come first, because a process without CAP_SYS_ADMIN may only install
  // a filter after setting it.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    std::_Exit(92);
  // Called through syscall() so that the getppid request itself reaches the kernel and hits the
  // filter.
  syscall(SYS_getppid);
}

// The SIGHUP comes from another process, the shell's kill command, and pause() then waits so that
// only the signal can end the child.
void HangUpFromTheKillTool() {
  const std::string command = "kill -HUP " + std::to_string(getpid());
  if (std::system(command.c_str()) != 0) std::_Exit(93);
  for (;;) pause();
}

// One row per signal: its number, the description the crash handler is expected to print, and an
// action that raises it.
struct SignalCase {
  int signal;
  const char* description;
  void (*action)();
};

// The descriptions have to match CrashSignalDescription, which the last test also checks for
// SIGBUS and SIGSYS.
const SignalCase SignalCases[] = {
    {SIGSEGV, "Invalid pointer access", WriteToNull},   {SIGBUS, "Bus error (bad memory access)", ReadTruncatedMapping},
    {SIGFPE, "Floating point exception", DivideByZero}, {SIGILL, "Illegal instruction", IllegalInstruction},
    {SIGSYS, "Bad system call", TrappedSystemCall},     {SIGHUP, "Hangup detected", HangUpFromTheKillTool},
};

class CrashHandlerDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs each death-test child by re-executing the test binary rather than
    // only forking this process, which matters once threads exist, as in the overflow test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!ProcessHooksLinked()) GTEST_SKIP() << "the crash handlers come with the process hooks";
  }
};

TEST_F(CrashHandlerDeathTest, EachSignalEndsTheProcessWithItself) {
  for (const SignalCase& c : SignalCases) {
    // Without a hook, the child must die by the same signal and write nothing at all to standard
    // error.
    EXPECT_EXIT((Prepare(nullptr), c.action()), testing::KilledBySignal(c.signal), testing::Eq("")) << c.signal;
    // The system text is judged against python3 by the test below.
    const std::string firstLine = std::string("Signal ") + SystemSignalText(c.signal) + " (" + c.description + ")\n";
    // With the printing hook, standard error starts with, for SIGILL, "Signal <system text>
    // (Illegal instruction)" on one line and then ",-- callstack (Thread: ".
    EXPECT_EXIT((Prepare(&printingHook), c.action()), testing::KilledBySignal(c.signal),
                testing::StartsWith(firstLine + ",-- callstack (Thread: "))
        << c.signal;
  }
}

TEST_F(CrashHandlerDeathTest, WorkerStackOverflowIsReportedOnItsAlternateStack) {
  // The overflow happens on a worker thread. The report must name Overflow(int) and give a frame
  // count of exactly 100.
  EXPECT_EXIT(
      {
        Prepare(&printingHook);
        std::thread([] { Overflow(0); }).join();
      },
      testing::KilledBySignal(SIGSEGV),
      testing::AllOf(testing::HasSubstr(": Overflow(int) + "), testing::HasSubstr("\nframes=100\n")));
}

TEST_F(CrashHandlerDeathTest, AFaultInTheHookStillEndsWithTheFirstSignal) {
  // The hook faults with SIGSEGV, yet the child must be killed by SIGILL. The empty pattern is
  // taken as a regular expression, so any output is accepted.
  EXPECT_EXIT((Prepare(&faultingHook), IllegalInstruction()), testing::KilledBySignal(SIGILL), "");
}

// Run only as a child of the test below: allocates on eight threads until a
// signal ends the process.
TEST(CrashHandlerHelper, DISABLED_AllocateOnEightThreads) {
  // DISABLED_ keeps this out of normal runs. Only StartAllocatingChild runs it, by passing
  // --gtest_also_run_disabled_tests and a filter naming it.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      std::vector<std::string> texts;
      for (uint64_t n = 0;; ++n) {
        // Sizes run from 64 to 4063 bytes; for n = 1 and i = 2 it is 64 + 39 % 4000 = 103. Erasing
        // the oldest string once there are more than 64 keeps every thread both allocating and
        // freeing.
        texts.emplace_back(64 + (n * 37 + static_cast<uint64_t>(i)) % 4000, 'x');
        if (texts.size() > 64) texts.erase(texts.begin());
      }
    });
  }
  // Flushed at once because standard output is a pipe to the parent, which waits for this line
  // before it sends SIGHUP.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  // The thread loops never end, so this join only returns if a signal ends the process first.
  for (auto& thread : threads) thread.join();
}

// A pid of -1 means the spawn failed; an output of -1 means no pipe was made.
struct Child {
  pid_t pid = -1;
  int output = -1;
};

Child StartAllocatingChild() {
  int pipeFds[2];
  Child child;
  // Both ends are close-on-exec. The dup2 onto STDOUT_FILENO gives the child a descriptor 1
  // without that flag, so only standard output reaches the child.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  const std::string self = SelfExecutable();
  std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=CrashHandlerHelper.DISABLED_AllocateOnEightThreads"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so read() sees end of file once the child is gone, and
  // WaitForReady cannot block forever on a child that died early.
  close(pipeFds[1]);
  child.output = pipeFds[0];
  return child;
}

// Collects the pipe's bytes until "ready\n" appears, since the line may arrive split across reads.
// Returns false on end of file or a read error.
bool WaitForReady(int fd) {
  std::string seen;
  char buffer[256];
  while (seen.find("ready\n") == std::string::npos) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST(CrashHandler, HangupIntoAllocatingThreadsEndsEveryChild) {
  if (!ProcessHooksLinked()) GTEST_SKIP() << "the crash handlers come with the process hooks";
  // 200 children in batches of 8, which makes 25 batches with 8 children alive at a time.
  constexpr int Rounds = 200, Batch = 8;
  for (int round = 0; round < Rounds; round += Batch) {
    std::vector<Child> children;
    for (int i = 0; i < Batch; ++i) children.push_back(StartAllocatingChild());
    // Each child gets SIGHUP only after it printed "ready", so the signal lands while its eight
    // threads allocate.
    for (Child& child : children) {
      ASSERT_GT(child.pid, 0);
      ASSERT_TRUE(WaitForReady(child.output));
      ASSERT_EQ(kill(child.pid, SIGHUP), 0);
    }
    for (Child& child : children) {
      // Each child is polled every 5 ms for up to 5 s. A child still running is killed with
      // SIGKILL and reaped, so it cannot outlive the test, and the round is reported as a failure.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      pid_t ended = 0;
      while ((ended = waitpid(child.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        SleepMs(5);
      if (ended == 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
        ADD_FAILURE() << "child " << child.pid << " still ran 5 s after SIGHUP (round " << round << ")";
      } else {
        // Passes only when the child was ended by SIGHUP itself, and not by an exit or another
        // signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
      }
      close(child.output);
    }
  }
}

TEST(CrashHandler, SystemSignalTextsAgreeWithPython) {
  std::string numbers, expected;
  for (const SignalCase& c : SignalCases) {
    // Builds, in table order, a comma-separated list of signal numbers for python3 and the
    // matching lines of expected text, one per signal.
    numbers += (numbers.empty() ? "" : ",") + std::to_string(c.signal);
    expected += std::string(SystemSignalText(c.signal)) + "\n";
  }
  EXPECT_EQ(CommandOutput("python3 -c 'import signal\nfor n in (" + numbers + "): print(signal.strsignal(n))'"),
            expected);
}

TEST(CrashHandler, DescriptionsAreKeyedBySignalName) {
  // SIGUSR1, SIGUSR2 and SIGABRT are not in the table and all give "Unknown".
  EXPECT_STREQ(CrashSignalDescription(SIGBUS), "Bus error (bad memory access)");
  EXPECT_STREQ(CrashSignalDescription(SIGSYS), "Bad system call");
  EXPECT_STREQ(CrashSignalDescription(SIGUSR1), "Unknown");
  EXPECT_STREQ(CrashSignalDescription(SIGUSR2), "Unknown");
  EXPECT_STREQ(CrashSignalDescription(SIGABRT), "Unknown");
}

}  // namespace
