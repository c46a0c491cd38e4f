// The options' folder checks in processes of their own: the picker probe
// (what it creates, opens and removes, judged by strace and find), and the
// check that OK makes before it stores a folder. Permission and read-only
// errors come from setpriv and from a read-only tmpfs in a private mount
// namespace.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_output.h"

namespace {

struct ProbeResult {
  bool ran = false;
  bool ok = false;
  int err = -1;
  std::string probed;
};

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ToolCommand(const std::string& mode, const std::string& path) {
  return Quote(FOLDER_PROBE) + " " + mode + " " + Quote(path);
}

// The tool's line in the output of a shell command.
ProbeResult Parse(const std::string& out) {
  ProbeResult r;
  const size_t at = out.find("ok=");
  if (at == std::string::npos) return r;
  int ok = 0, err = 0;
  char probed[4096] = "";
  const int fields = std::sscanf(out.c_str() + at, "ok=%d err=%d probed=%4095[^\n]", &ok, &err, probed);
  r.ran = fields >= 2;
  r.ok = ok != 0;
  r.err = err;
  r.probed = probed;
  return r;
}

// Runs the tool with `prefix` (a wrapper command, may be empty) in front.
ProbeResult RunTool(const std::string& mode, const std::string& path, const std::string& prefix = "") {
  return Parse(CommandOutput(prefix + " " + ToolCommand(mode, path) + " 2>&1"));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of an strace log that name path (quoted as strace prints it).
std::vector<std::string> CallsOn(const std::string& log, const std::string& path) {
  std::vector<std::string> calls;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"" + path + "\"") != std::string::npos) calls.push_back(line);
  }
  return calls;
}

size_t Count(const std::vector<std::string>& lines, const std::string& call) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(call + "(") != std::string::npos && l.find("= 0") != std::string::npos;
  return n;
}

class FolderProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/folder_probe_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  }
  void TearDown() override { std::system(("rm -rf " + Quote(root)).c_str()); }
  // Everything below root, one path a line (sorted).
  std::string Tree() { return CommandOutput("cd " + Quote(root) + " && find . -mindepth 1 | sort"); }
  // Runs the tool under strace; returns the trace.
  std::string Traced(const std::string& mode, const std::string& path, ProbeResult* result) {
    const std::string log = root + ".strace";
    *result =
        RunTool(mode, path, "strace -f -qq -e trace=openat,open,mkdir,mkdirat,rmdir,unlink,unlinkat -o " + Quote(log));
    std::string trace = ReadAll(log);
    std::remove(log.c_str());
    return trace;
  }
  std::string root;
};

TEST_F(FolderProbe, ExistingAndMissingFoldersLeaveNothingBehind) {
  const std::string marker = root + "/.quelt_launcher";
  ProbeResult r;
  std::string trace = Traced("probe", root, &r);
  ASSERT_TRUE(r.ran) << trace;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.probed, root);
  std::vector<std::string> calls = CallsOn(trace, marker);
  ASSERT_FALSE(calls.empty()) << trace;
  for (const std::string& c : calls) {
    if (c.find("open") != std::string::npos) {
      EXPECT_NE(c.find("O_NOFOLLOW"), std::string::npos) << c;
    }
  }
  EXPECT_EQ(Count(calls, "unlink"), 1u) << trace;
  EXPECT_EQ(Tree(), "");

  // Only the top-most missing folder is made for the probe, and removed again.
  const std::string top = root + "/a";
  trace = Traced("probe", root + "/a/b/c", &r);
  ASSERT_TRUE(r.ran) << trace;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.probed, top);
  calls = CallsOn(trace, top);
  EXPECT_EQ(Count(calls, "mkdir"), 1u) << trace;
  EXPECT_EQ(Count(calls, "rmdir"), 1u) << trace;
  EXPECT_TRUE(CallsOn(trace, root + "/a/b").empty()) << trace;
  EXPECT_EQ(Tree(), "");

  // A folder that existed stays, even when it is empty.
  ASSERT_EQ(mkdir((root + "/kept").c_str(), 0755), 0);
  r = RunTool("probe", root + "/kept");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Tree(), "./kept\n");
}

TEST_F(FolderProbe, PlantedLinkIsNotFollowed) {
  const std::string target = root + "/precious";
  { std::ofstream(target) << "8 bytes!"; }
  ASSERT_EQ(symlink(target.c_str(), (root + "/.quelt_launcher").c_str()), 0);
  std::system(("cp " + Quote(target) + " " + Quote(root + "/copy")).c_str());
  const ProbeResult r = RunTool("probe", root);
  ASSERT_TRUE(r.ran);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, ELOOP);
  EXPECT_EQ(std::system(("cmp -s " + Quote(target) + " " + Quote(root + "/copy")).c_str()), 0);
  struct stat st;
  EXPECT_EQ(lstat((root + "/.quelt_launcher").c_str(), &st), 0);  // the link is left alone
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FolderProbe, UnusablePathsGiveTheirErrors) {
  { std::ofstream(root + "/file") << "x"; }
  const struct {
    const char* mode;
    std::string path;
    bool ok;
    int err;
  } cases[] = {
      {"probe", "", false, EINVAL},
      {"probe", "relative/folder", false, EINVAL},
      {"probe", root + "/file", false, ENOTDIR},  // the marker below a file
      {"probe", root + "/file/sub", false, ENOTDIR},
      {"ensure", "", false, EINVAL},
      {"ensure", "relative/folder", false, EINVAL},
      {"ensure", "/vt-folder-probe-no-parent", false, EINVAL},
      {"ensure", root + "/file", false, ENOTDIR},
      {"ensure", root + "/file/sub", false, ENOTDIR},
      {"ensure", root, true, -1},  // existing: the error is not touched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " '" + c.path + "'");
    const ProbeResult r = RunTool(c.mode, c.path);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(Tree(), "./file\n");
  struct stat st;
  EXPECT_NE(stat("/vt-folder-probe-no-parent", &st), 0);
}

TEST_F(FolderProbe, EnsureCreatesTheWholePathForGood) {
  const ProbeResult r = RunTool("ensure", root + "/new/deeper/folder");
  ASSERT_TRUE(r.ran);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(Tree(), "./new\n./new/deeper\n./new/deeper/folder\n");
}

TEST_F(FolderProbe, PermissionAndReadOnlyErrorsAreReported) {
  if (geteuid() != 0) GTEST_SKIP() << "setpriv and mounts need root";
  // Another user may search the folder but not write it.
  ProbeResult r = RunTool("probe", root, "setpriv --reuid=65534 --regid=65534 --clear-groups");
  ASSERT_TRUE(r.ran);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, EACCES);
  r = RunTool("probe", root + "/missing", "setpriv --reuid=65534 --regid=65534 --clear-groups");
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.err, EACCES);
  EXPECT_EQ(Tree(), "");

  // A read-only volume, in a mount namespace of its own.
  const std::string volume = root + "/ro";
  ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
  for (const std::string& path : {volume, volume + "/sub"}) {
    const std::string script = "mount -t tmpfs vt-ro " + Quote(volume) + " && mount -o remount,ro " + Quote(volume) +
                               " && exec " + ToolCommand("probe", path);
    r = Parse(CommandOutput("unshare -m sh -c " + Quote(script) + " 2>&1"));
    if (!r.ran) GTEST_SKIP() << "no private mount namespace here";
    SCOPED_TRACE(path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, EROFS);
  }
}

}  // namespace
