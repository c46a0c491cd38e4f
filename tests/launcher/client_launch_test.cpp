// The client's executable name, argument vector and start (fork/execv) with a
// real child process that records what it got.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/argument_list.h"
#include "foundation/file_system.h"

#include "launcher/client_launch.h"

#include "tests/support/client_file_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The recorder lives in the build tree under LAUNCHER_BINARY_DIR; ClientProcessTest skips each
// test when it is not executable there.
const String kRecorder = String(LAUNCHER_BINARY_DIR) + "/tools/argv_recorder/argv_recorder";

// What one recorder run wrote: the arguments in order, the mode text, the set of open descriptor
// numbers and the blocked and ignored signal masks as hex text.
struct Record {
  std::vector<String> args;
  String mode;
  std::set<int> fds;
  String sigblk, sigign;
};

// Splits each line at its first blank into key and value; a line without a blank gets an empty
// value, unknown keys are ignored, and a later mode or mask line overwrites an earlier one. A
// missing file gives an empty Record.
Record ReadRecord(const String& path) {
  Record r;
  std::ifstream f(path);
  String line;
  while (std::getline(f, line)) {
    size_t sp = line.find(' ');
    String key = line.substr(0, sp), value = sp == String::npos ? "" : line.substr(sp + 1);
    if (key == "arg") r.args.push_back(value);
    if (key == "mode") r.mode = value;
    // atoi turns a value that is not a number into 0, which would then show up as descriptor 0.
    if (key == "fd") r.fds.insert(std::atoi(value.c_str()));
    if (key == "sigblk") r.sigblk = value;
    if (key == "sigign") r.sigign = value;
  }
  return r;
}

TEST(ClientLaunch, ExecutableNameFromBinaryName) {
  // A leading lowercase "lib" is dropped and the rest is cut at its first dot ("lib.a.b" gives
  // ""); without that prefix the name is kept whole, dots included ("kvr.app", "Lib.x"), and "li"
  // is too short to carry it.
  const std::pair<const char*, const char*> cases[] = {
      {"libkvr.dylib", "kvr"}, {"libkvr", "kvr"}, {"kvr.app", "kvr.app"}, {"Lib.x", "Lib.x"}, {"lib", ""}, {"li", "li"},
      {"lib.a.b", ""},         {"kvr", "kvr"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ClientExecutableName(in), out) << in;
}

TEST(ClientLaunch, CommandLineTextAndArgumentVectorAgree) {
  const std::vector<std::pair<String, String>> params = {{"a", "1"}, {"b", "2"}};
  const std::vector<std::pair<String, String>> query = {{"p", "q"}};
  // 500 is 0x1F4, so the process number is written as uppercase hex without a prefix; parameters
  // are quoted, query pairs are not, and with no parameters the text starts with a blank.
  EXPECT_EQ(ClientCommandLine(params, 500, query), "\"a\" \"1\" \"b\" \"2\" launcher 1F4 p q");
  EXPECT_EQ(ClientCommandLine({}, 0xABCDEF0123ull, {}), " launcher ABCDEF0123");

  // Built directly, the vector is what splitting the text gives, also for
  // values with blanks inside their quotes and empty values.
  const std::vector<std::pair<String, String>> tricky = {{"name", "two words"}, {"empty", ""}, {"k", "v=1&x"}};
  const std::vector<std::pair<String, String>> pairs = {{"lang", "de"}, {"x", "%20+"}};
  std::vector<String> built = BuildClientArguments("/c/client", tricky, 0x1F4, pairs);
  ArgumentList split = ArgumentList::FromCommandLine("/c/client", ClientCommandLine(tricky, 0x1F4, pairs));
  EXPECT_EQ(built, split.Items());
  // 1 program path, 3 parameters as key and value (6), "launcher" and the number (2), 2 query
  // pairs (4): 13 items.
  EXPECT_EQ(built.size(), 1u + 6 + 2 + 4);
}

class ClientProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kRecorder.c_str(), X_OK) != 0) GTEST_SKIP() << "argv_recorder not built";
    String t = (fs::temp_directory_path() / "h6launch-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    exe = dir + "/client";
    fs::copy_file(kRecorder, exe);
    // The copy loses its execute bits, yet the test below expects the child to run and record mode
    // 700.
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
    out = dir + "/record.txt";
    // Set in this process before the start, so the child finds the record path in the environment
    // it inherits.
    setenv("ARGV_RECORDER_OUT", out.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ARGV_RECORDER_OUT");
    // dir is still empty when SetUp skipped before mkdtemp.
    if (!dir.empty()) fs::remove_all(dir);
  }
  // Reaps the child; a wrong pid is recorded as a failure, but the status is still returned.
  int WaitStatus(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }
  String dir, exe, out;
};

TEST_F(ClientProcessTest, ChildGetsItsArgumentsModeCleanDescriptorsAndSignals) {
  // Descriptors the launcher opens are close-on-exec.
  FileHandle file;
  ASSERT_TRUE(file.Open(FixedPath(exe), O_RDONLY));
  // The descriptor opened by FileHandle must not be among those a child would inherit.
  const std::set<int> inherited = InheritableFds();
  EXPECT_EQ(inherited.count(file.Fd()), 0u);
  // Nor do those a library left inheritable (libcurl's sockets during a
  // transfer), nor those the launcher was given: the client gets 0, 1 and 2.
  int pair[2];
  // Both ends are opened without close-on-exec and stay open until after the record is read, so
  // the child must still see only 0, 1 and 2.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

  // A blocked signal and an ignored SIGPIPE must not reach the client.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // A blocked mask and ignored dispositions survive execve, so the start itself has to reset them
  // for the child to record none.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  const std::vector<String> args = {exe, "a", "two words", "launcher", "1F4", "p", "q"};
  int err = -1;
  pid_t pid = StartClientProcess(exe, args, &err);
  // Restored right after the start, so the rest of the test process runs with its old handler and
  // mask.
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(err, 0);
  int status = WaitStatus(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  Record r = ReadRecord(out);
  EXPECT_EQ(r.args, args);
  EXPECT_EQ(r.mode, "700");
  EXPECT_EQ(r.fds, (std::set<int>{0, 1, 2}));
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(std::strtoull(r.sigblk.c_str(), nullptr, 16), 0u);
  // Signal numbers map to mask bits from 1, so SIGPIPE's bit is SIGPIPE - 1.
  EXPECT_EQ(std::strtoull(r.sigign.c_str(), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

// The start still returns a positive pid for a missing file: the failure shows only as the child's
// exit status 255, and no record is written because the recorder never ran.
TEST_F(ClientProcessTest, FailedExecEndsOnlyTheChildWith255) {
  int err = -1;
  pid_t pid = StartClientProcess(dir + "/missing", {dir + "/missing"}, &err);
  ASSERT_GT(pid, 0);
  int status = WaitStatus(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
