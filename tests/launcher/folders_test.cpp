// Folder set-up, the start-up folder checks with their error reports, the
// marker-file probe and free disk space.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "launcher/error_reporting.h"
#include "launcher/folders.h"

namespace {

class FoldersTest : public ::testing::Test {
 protected:
  // Drains any error report left pending by an earlier test, so that each case's TakePendingError
  // sees only its own report.
  void SetUp() override {
    char dir[] = "/tmp/folders_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    ErrorRecord stale;
    TakePendingError(stale);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  // IsDir follows links through stat, while Exists uses lstat, so a link counts even when its
  // target is gone.
  bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  std::string root;
};

// HOME stays set to this path for later tests in the process. The second call shows that set-up
// runs once, because the changed HOME is ignored.
TEST_F(FoldersTest, InitFoldersCreatesTheDataFolderOnce) {
  const std::string home = root + "/home/user";  // HOME itself is missing too
  setenv("HOME", home.c_str(), 1);
  InitFolders();
  EXPECT_EQ(CacheFolder.Str(), home + "/Solva");
  EXPECT_EQ(UserFolder.Str(), home + "/Solva");
  EXPECT_EQ(DefaultCacheFolder.Str(), home + "/Solva");
  EXPECT_TRUE(IsDir(home + "/Solva"));
  setenv("HOME", "/elsewhere", 1);
  InitFolders();  // already set up: nothing changes
  EXPECT_EQ(CacheFolder.Str(), home + "/Solva");
}

TEST_F(FoldersTest, UncreatableHomeEndsTheWalk) {
  // In a child process, whose folder set-up starts over.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // alarm ends a hung child with SIGALRM, which then fails the WIFEXITED check below. _exit
    // skips the test framework's exit handlers in the child.
    alarm(30);
    FoldersInitialised = false;
    setenv("HOME", "/proc/no-such-entry/deeper", 1);
    InitFolders();
    // Even though /proc refuses the new folders, the folder is still set to HOME/Solva.
    _exit(CacheFolder == std::string_view("/proc/no-such-entry/deeper/Solva") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(FoldersTest, CheckBaseFolderCases) {
  const std::string file = root + "/plain";
  std::ofstream(file) << "x";
  const std::string withFileSub = root + "/a";
  mkdir(withFileSub.c_str(), 0775);
  std::ofstream(withFileSub + "/Solvenna") << "x";
  const std::string good = root + "/b";
  mkdir(good.c_str(), 0775);
  mkdir((good + "/Solvenna").c_str(), 0775);
  // The user's links: a folder, and its sub-folder, kept on another disk.
  const std::string linked = root + "/linked";
  mkdir((root + "/c").c_str(), 0775);
  mkdir((root + "/d").c_str(), 0775);
  ASSERT_EQ(symlink("c", linked.c_str()), 0);
  ASSERT_EQ(symlink((root + "/d").c_str(), (root + "/c/Solvenna").c_str()), 0);
  const std::string toFile = root + "/to-file";
  ASSERT_EQ(symlink(file.c_str(), toFile.c_str()), 0);

  struct Case {
    std::string folder;
    bool ok;
    int err;
    std::string path;
  };
  // A missing folder passes and is not created. A file, a file named Solvenna inside, or a link to
  // a file fails with ENOTDIR naming that path. Links to folders, including the Solvenna entry,
  // are followed and pass.
  const Case cases[] = {
      {root + "/missing", true, 0, ""},
      {file, false, ENOTDIR, file},
      {withFileSub, false, ENOTDIR, withFileSub + "/Solvenna"},
      {good, true, 0, ""},
      {root, true, 0, ""},  // no "Solvenna" entry: passes
      {linked, true, 0, ""},
      {toFile, false, ENOTDIR, toFile},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckBaseFolder(nullptr, c.folder), c.ok) << c.folder;
    ErrorRecord r;
    const bool reported = TakePendingError(r);
    EXPECT_EQ(reported, !c.ok) << c.folder;
    // Every failure gives one report with key Error, code 19, value 0, and the errno and path from
    // the table.
    if (reported) {
      EXPECT_EQ(r.key, "Error");
      EXPECT_EQ(r.code, 19u);
      EXPECT_EQ(r.value, 0);
      EXPECT_EQ(r.errnoValue, c.err);
      EXPECT_EQ(r.path.Str(), c.path);
    }
  }
  // The check only reads: it creates no folder and leaves no marker file in any folder it looked
  // at.
  EXPECT_FALSE(Exists(root + "/missing"));
  EXPECT_FALSE(Exists(good + "/.quelt_launcher"));
  EXPECT_FALSE(Exists(good + "/Solvenna/.quelt_launcher"));
  EXPECT_FALSE(Exists(root + "/c/.quelt_launcher"));
  EXPECT_FALSE(Exists(root + "/d/.quelt_launcher"));
}

TEST_F(FoldersTest, MarkerProbeNeverFollowsAPlantedLink) {
  int err = -1;
  EXPECT_TRUE(TestFolderWritable(root, &err));
  EXPECT_EQ(err, 0);
  EXPECT_FALSE(Exists(root + "/.quelt_launcher"));

  const std::string victim = root + "/victim";
  std::ofstream(victim) << "keep";
  // A link planted where the marker goes makes the probe fail with ELOOP, and the victim's content
  // stays untouched.
  ASSERT_EQ(symlink(victim.c_str(), (root + "/.quelt_launcher").c_str()), 0);
  EXPECT_FALSE(TestFolderWritable(root, &err));
  EXPECT_EQ(err, ELOOP);
  std::ifstream in(victim);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "keep");

  EXPECT_FALSE(TestFolderWritable(root + "/missing", &err));
  EXPECT_EQ(err, ENOENT);
}

TEST_F(FoldersTest, LaunchersProbingOneFolderAtOnceAllPass) {
  // Launchers in other instance slots check the same data folder: one's
  // marker must not be truncated or removed under another's read-back.
  constexpr int kProbes = 3000;
  constexpr int kChildren = 3;
  pid_t children[kChildren];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int i = 0; i < kProbes; ++i) failures += TestFolderWritable(root, nullptr) ? 0 : 1;
      _exit(failures == 0 ? 0 : 1);
    }
  }
  int failures = 0, lastErr = 0;
  for (int i = 0; i < kProbes; ++i) {
    int err = 0;
    if (!TestFolderWritable(root, &err)) {
      ++failures;
      lastErr = err;
    }
  }
  EXPECT_EQ(failures, 0) << "last error number " << lastErr;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_FALSE(Exists(root + "/.quelt_launcher"));
}

TEST_F(FoldersTest, FreeSpaceOfTheNearestExistingAncestor) {
  // f_bavail times f_frsize is the space an unprivileged user may still fill. It is read from root
  // because the last three levels of the probed path do not exist.
  const std::string cmd = "python3 -c \"import os; s=os.statvfs('" + root + "'); print(s.f_bavail*s.f_frsize)\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned long long expected = 0;
  ASSERT_EQ(fscanf(p, "%llu", &expected), 1);
  pclose(p);
  int err = -1;
  const uint64_t got = GetFreeDiskSpace(root + "/not/yet/there", &err);
  EXPECT_EQ(err, 0);
  // 256 << 20 is 268,435,456 bytes, the tolerance in either direction.
  const uint64_t slack = 256ull << 20;  // other tests write meanwhile
  EXPECT_LE(got, expected + slack);
  EXPECT_GE(got + slack, expected);
  EXPECT_GT(got, 0u);
  // An empty path yields 0 and sets a nonzero error.
  EXPECT_EQ(GetFreeDiskSpace("", &err), 0u);
  EXPECT_NE(err, 0);
}

}  // namespace
