// Exit-time folder moves between two real tmpfs volumes (a private mount
// namespace; needs root): the copy's mode, the source gone, a file replaced,
// a folder destination left, and a full volume that keeps the source and
// the old file with no partial copy. python3's os.stat judges, inside the
// namespace.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "app/deferred_moves.h"

#include "tests/app/launcher_harness.h"
#include "tests/support/content_server.h"

namespace {

// The judge checks every outcome from the target volume's side, prints each failed check to stderr
// and exits 1 when any failed; listing `b` also proves that the failed move left no partial file
// behind.
constexpr const char* kJudge = R"(
import os, sys
a, b = sys.argv[1], sys.argv[2]
def read(p):
    with open(p, 'rb') as f: return f.read()
fails = []
def check(cond, what):
    if not cond: fails.append(what)
check(not os.path.exists(a + '/one'), 'source of the copy gone')
check(read(b + '/one') == b'one', 'copy content')
check(os.stat(b + '/one').st_mode & 0o777 == 0o644, 'copy mode 0644')
check(read(b + '/two') == b'new', 'existing file replaced')
check(read(a + '/three') == b'three', 'source kept before a folder')
check(read(b + '/three/inside') == b'x', 'folder destination kept')
check(len(read(a + '/big')) == 3 << 20, 'source kept when the volume is full')
check(read(b + '/big') == b'old', 'old file kept when the volume is full')
check(sorted(os.listdir(b)) == ['big', 'filler', 'one', 'three', 'two'], 'no partial file: %r' % sorted(os.listdir(b)))
for f in fails: print('FAILED:', f, file=sys.stderr)
sys.exit(1 if fails else 0)
)";

// Runs in the forked child only. It returns 77 when no private namespace or tmpfs mount can be
// had, which the test turns into a skip; 2 or 3 when setup fails; 4 when a move answers wrongly;
// otherwise the judge's exit status.
int RunInNamespace(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0) return 77;
  // Making every mount private keeps the two tmpfs mounts below from propagating into the parent's
  // namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  const std::string a = dir + "/a", b = dir + "/b";
  if (mkdir(a.c_str(), 0755) != 0 || mkdir(b.c_str(), 0755) != 0) return 2;
  if (mount("tmpfs", a.c_str(), "tmpfs", 0, "size=16m") != 0) return 77;
  // At 2 MiB, `b` cannot take the 3 MiB `big` beside its 512 KiB filler, so that copy must run out
  // of space.
  if (mount("tmpfs", b.c_str(), "tmpfs", 0, "size=2m") != 0) return 77;
  // One plain move, one over an existing file, one onto a folder, and one too large for `b`.
  bool ok = WriteTestFile(a + "/one", "one") && WriteTestFile(a + "/two", "new") && WriteTestFile(b + "/two", "old") &&
            WriteTestFile(a + "/three", "three") && mkdir((b + "/three").c_str(), 0755) == 0 &&
            WriteTestFile(b + "/three/inside", "x") && WriteTestFile(a + "/big", std::string(3 << 20, 'b')) &&
            WriteTestFile(b + "/big", "old") && WriteTestFile(b + "/filler", std::string(1 << 19, 'f'));
  if (!ok) return 3;
  const bool one = FinishDeferredMove(a + "/one", b + "/one");
  const bool two = FinishDeferredMove(a + "/two", b + "/two");
  const bool three = FinishDeferredMove(a + "/three", b + "/three");
  const bool big = FinishDeferredMove(a + "/big", b + "/big");
  // Only `one` and `two` may succeed; the folder destination and the full volume must both be
  // refused.
  if (!one || !two || three || big) return 4;
  const std::string judge = "python3 -c \"$JUDGE\" '" + a + "' '" + b + "'";
  // The script travels in an environment variable, so its quotes need no shell escaping.
  setenv("JUDGE", kJudge, 1);
  const int status = std::system(judge.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}

TEST(DeferredMovesAcrossVolumes, CopyReplaceFolderAndFullVolume) {
  const std::string dir = harness::MakeTempDir("volumes");
  ASSERT_FALSE(dir.empty());
  // Forking confines `unshare` to the child, so the test process keeps its own mounts.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(RunInNamespace(dir));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The mounts lived only in the child's namespace, so the folder is removed here, before any
  // assertion can return.
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace with tmpfs here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the judge failed (see above), 4: a move answered wrongly";
}

}  // namespace
