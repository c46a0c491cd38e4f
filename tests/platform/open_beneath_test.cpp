// Opening names beneath a folder without following links, by openat2 and by
// the walk one component at a time, against links, FIFOs and ".." placed in
// a real folder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/open_beneath.h"

namespace {

// One tree is built under a fresh temporary folder: "inside" holds files, a link to its sibling
// "outside", links to a file, to /dev/zero and to nothing, and a FIFO. Every case then runs
// against both openers, resolved from one descriptor of "inside".
TEST(OpenBeneath, StaysInsideTheFolderAndFollowsNoLink) {
  char templ[] = "/tmp/vt-beneath-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string root = templ;
  const std::string inside = root + "/inside";
  const std::string outside = root + "/outside";
  std::filesystem::create_directories(inside + "/sub/deeper");
  std::filesystem::create_directories(outside);
  std::ofstream(inside + "/file") << "in";
  std::ofstream(inside + "/sub/deeper/file") << "deep";
  std::ofstream(outside + "/file") << "out";
  ASSERT_EQ(symlink(outside.c_str(), (inside + "/linked").c_str()), 0);
  ASSERT_EQ(symlink("file", (inside + "/link-to-file").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (inside + "/zero").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (inside + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((inside + "/fifo").c_str(), 0600), 0);
  // O_PATH with O_DIRECTORY gives a descriptor that only anchors lookups; both openers resolve
  // each name relative to it.
  const int folder = open(inside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  // The one table must hold for both openers, so their errors have to agree, e.g. a ".." is EXDEV
  // even where it would stay inside, as in "sub/../file".
  struct Case {
    const char* name;
    int flags;
    int err;  // 0: opens
  };
  const Case cases[] = {
      {"file", O_RDONLY, 0},
      {"./sub/deeper/file", O_RDONLY, 0},
      {"sub//deeper", O_PATH | O_DIRECTORY, 0},
      {"missing", O_RDONLY, ENOENT},
      {"linked/file", O_RDONLY, ELOOP},
      {"linked", O_PATH | O_DIRECTORY, ELOOP},
      {"link-to-file", O_RDONLY, ELOOP},
      {"zero", O_RDONLY | O_NONBLOCK, ELOOP},
      {"dangling", O_RDWR | O_CREAT, ELOOP},
      {"sub/../file", O_RDONLY, EXDEV},
      {"../outside/file", O_RDONLY, EXDEV},
      {"/etc/passwd", O_RDONLY, EXDEV},
      {"file/x", O_RDONLY, ENOTDIR},
      // A FIFO opens at once without a writer when asked not to block.
      {"fifo", O_RDONLY | O_NONBLOCK, 0},
      {"new", O_RDWR | O_CREAT | O_EXCL, 0},
  };
  // Inside this loop the name open means the opener under test, which shadows the libc open.
  for (auto open : {&OpenBeneath, &OpenBeneathPerComponent}) {
    SCOPED_TRACE(open == &OpenBeneath ? "openat2" : "per component");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // err starts at -1, so an opener that succeeds without writing err fails the check against
      // 0.
      int err = -1;
      const int fd = open(folder, c.name, c.flags, 0600, &err);
      EXPECT_EQ(err, c.err);
      EXPECT_EQ(fd >= 0, c.err == 0);
      if (fd >= 0) {
        // Every descriptor returned must carry close-on-exec, though no case puts O_CLOEXEC in its
        // flags.
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        close(fd);
      }
    }
    // The "new" case uses O_EXCL, so the file is removed before the next opener runs, which would
    // otherwise fail with EEXIST.
    unlink((inside + "/new").c_str());
  }
  struct stat st;
  // "dangling" points at "nowhere" and is opened with O_CREAT; an opener that followed the link
  // would have created inside/nowhere, which lstat would then find.
  EXPECT_NE(lstat((inside + "/nowhere").c_str(), &st), 0) << "a dangling link's target was created";
  close(folder);
  std::filesystem::remove_all(root);
}

}  // namespace
