// File-system helpers, FixedPath, ByteBuffer and FormatErrno on real folders
// and files. Cases that need an unprivileged user run in a forked child that
// drops to uid/gid 65534 (the tests run as root in CI).
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/byte_buffer.h"
#include "foundation/errno_text.h"
#include "foundation/file_system.h"
#include "foundation/fixed_path.h"

namespace {

// Each test gets a fresh folder from mkdtemp under /tmp, and TearDown deletes the whole tree
// afterwards.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/file_system_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    // mkdtemp makes the folder 0700; 0755 lets the uid 65534 child search into it.
    chmod(name, 0755);  // the unprivileged child must reach its files
  }
  void TearDown() override {
    // FTW_DEPTH visits a folder's entries before the folder, so remove() finds it empty. FTW_PHYS
    // keeps links unfollowed, so only the links and not their targets are deleted. 16 limits the
    // descriptors nftw holds open.
    nftw(
        root.CStr(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
  }

  FixedPath At(std::string_view name) const {
    FixedPath p;
    return PathJoin(p, root.View(), name);
  }

  // The chmod after writing sets the exact mode, since open() masks the mode with the umask and
  // ignores it when the file already exists.
  static void WriteFile(const FixedPath& path, const String& bytes, mode_t mode = 0644) {
    const int fd = open(path.CStr(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    chmod(path.CStr(), mode);
  }

  // A file that is missing or cannot be read yields an empty string, the same as an empty file.
  static String ReadFile(const FixedPath& path) {
    String out;
    const int fd = open(path.CStr(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
    close(fd);
    return out;
  }

  // Runs `body` in a forked child, optionally as uid/gid 65534; the child's
  // exit status is body's result (0 = pass). -1 means the child could not
  // drop its privileges.
  static int InChild(bool unprivileged, const std::function<int()>& body) {
    // Exit status 200 is reserved for a failed privilege drop and becomes -1, and 300 stands for a
    // child that did not exit normally. A body therefore has to return 0 to 255, but not 200.
    // Groups and gid are dropped before the uid, while the child still has the right to change
    // them.
    const pid_t child = fork();
    if (child == 0) {
      if (unprivileged) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
          _exit(200);
      }
      // _exit ends the child without atexit handlers or stream flushes, so none of the parent's
      // test state runs twice.
      _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return 300;
    return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
  }

  FixedPath root;
};

TEST(FixedPath, InlineHeapCopyAndMove) {
  FixedPath shortPath("/tmp/a");
  EXPECT_FALSE(shortPath.OnHeap());
  const String longText = "/" + String(400, 'x');
  FixedPath longPath(longText);
  EXPECT_TRUE(longPath.OnHeap());
  EXPECT_EQ(longPath.View(), longText);
  EXPECT_EQ(std::strlen(longPath.CStr()), longText.size());

  // A path of exactly kInlineCapacity characters still fits inline; appending one more character
  // moves it to the heap.
  FixedPath exactly(String(FixedPath::kInlineCapacity, 'y'));
  EXPECT_FALSE(exactly.OnHeap());
  exactly.Append('z');
  EXPECT_TRUE(exactly.OnHeap());
  EXPECT_EQ(exactly.Size(), FixedPath::kInlineCapacity + 1);

  FixedPath copy = longPath;
  FixedPath moved = std::move(longPath);
  EXPECT_EQ(copy, moved);
  // A moved-from heap path is left empty.
  EXPECT_TRUE(longPath.Empty());
  FixedPath movedShort = std::move(shortPath);
  EXPECT_EQ(movedShort, std::string_view("/tmp/a"));
  moved = movedShort;
  EXPECT_EQ(moved, std::string_view("/tmp/a"));

  // Appending or assigning a piece of itself.
  FixedPath self("abc");
  self.Append(self.View());
  EXPECT_EQ(self, std::string_view("abcabc"));
  self.Assign(self.View().substr(3));
  EXPECT_EQ(self, std::string_view("abc"));
  // Eight doublings of three characters: 3 × 2^8 = 768. Each Append reads the text it is growing.
  for (int i = 0; i < 8; ++i) self.Append(self.View());  // grows onto the heap while reading itself
  EXPECT_EQ(self.Size(), 3u * 256);
}

TEST(PathText, JoinAppendParent) {
  struct Join {
    const char* base;
    const char* name;
    const char* joined;
  };
  // An empty base gives the name alone, and a base ending in "/" gets no second separator. Each
  // row is checked both with PathJoin into a separate path and with PathAppend in place.
  for (const Join& c : {Join{"", "name", "name"}, Join{"/base/", "name", "/base/name"},
                        Join{"/base", "name", "/base/name"}, Join{"/", "etc", "/etc"},
                        // Only "/" separates: a trailing "\" or ":" is part of the last name.
                        Join{"/dir\\", "name", "/dir\\/name"}, Join{"/vol:", "name", "/vol:/name"}}) {
    // The output starts as "stale" to show that PathJoin replaces its contents instead of
    // appending to them.
    FixedPath out("stale");
    EXPECT_EQ(PathJoin(out, c.base, c.name), std::string_view(c.joined)) << c.base;
    FixedPath appended(c.base);
    EXPECT_EQ(PathAppend(appended, c.name), std::string_view(c.joined)) << c.base;
  }
  FixedPath same("/a");
  EXPECT_EQ(PathJoin(same, same.View(), "b"), std::string_view("/a/b"));  // out aliases base

  struct Parent {
    const char* path;
    const char* parent;
  };
  // A trailing "/" is ignored ("/a/b/" gives "/a/b"), a name directly under the root and a name
  // without any "/" give "", and "//x" gives "/".
  for (const Parent& c : {Parent{"/a/b/c", "/a/b"}, Parent{"/a/b/", "/a/b"}, Parent{"/name", ""}, Parent{"name", ""},
                          Parent{"", ""}, Parent{"/", ""}, Parent{"//x", "/"}, Parent{"vol:dir", ""},
                          Parent{"a\\b", ""}, Parent{"/home/Games:2/launcher", "/home/Games:2"},
                          Parent{"/home/Games:2", "/home"}, Parent{"/a\\b/c", "/a\\b"}}) {
    FixedPath out("stale");
    EXPECT_EQ(PathParent(out, c.path), std::string_view(c.parent)) << c.path;
  }
  FixedPath inPlace("/x/y");
  // The path is its own input here, and the result is still "/x".
  EXPECT_EQ(PathParent(inPlace, inPlace.View()), std::string_view("/x"));
}

TEST(PathText, AppendInsideStaysInTheBaseByItsText) {
  struct Case {
    const char* base;
    const char* relative;
    const char* joined;  // nullptr: refused, base unchanged
  };
  // The ".", ".." and repeated "/" pieces are resolved by their text. A leading "/" is read as
  // relative to the base. ".." that climbs above the base is refused, as in "a/b/../../..", which
  // climbs three levels from two. "..a" and "b.." are plain names.
  for (const Case& c :
       {Case{"/l", "beta", "/l/beta"}, Case{"/l", "/beta", "/l/beta"}, Case{"/l", "a/../b", "/l/b"},
        Case{"/l", "a//./b/", "/l/a/b"}, Case{"/l", "", "/l"}, Case{"/l", "a/..", "/l"}, Case{"/l", ".", "/l"},
        Case{"/l/", "a", "/l/a"}, Case{"/l/", "a/..", "/l/"}, Case{"/", "a/../b", "/b"},
        Case{"/l", "..a/b..", "/l/..a/b.."}, Case{"/l", "a:b\\c", "/l/a:b\\c"}, Case{"/l", "..", nullptr},
        Case{"/l", "../x", nullptr}, Case{"/l", "a/../../x", nullptr}, Case{"/l", "/..", nullptr},
        Case{"/", "..", nullptr}, Case{"/l", "a/b/../../..", nullptr}}) {
    FixedPath base(c.base);
    const bool inside = PathAppendInside(base, c.relative);
    EXPECT_EQ(inside, c.joined != nullptr) << c.base << " + " << c.relative;
    EXPECT_EQ(base, std::string_view(c.joined ? c.joined : c.base)) << c.base << " + " << c.relative;
  }
}

// The rule for the user's links, as one table: what stands under a name, how
// it reads (both ways in: the full path, and the name in an open folder), and
// where a replacement of it lands.
TEST_F(FileSystemTest, TheUsersLinksAreFollowedToRegularFilesOnly) {
  ASSERT_EQ(mkdir(At("elsewhere").CStr(), 0755), 0);
  ASSERT_EQ(mkdir(At("elsewhere/deeper").CStr(), 0755), 0);
  ASSERT_EQ(mkdir(At("ro").CStr(), 0755), 0);
  // True when the link was made. The link text is stored exactly as given, relative or absolute.
  auto link = [](const std::string& to, const FixedPath& at) { return symlink(to.c_str(), at.CStr()) == 0; };
  struct Case {
    const char* what;
    std::function<bool()> place;  // makes what stands under "name"
    RegularOpen read;
    const char* lands;    // where the new bytes are afterwards ("name": the name itself)
    bool linkStays;       // "name" is still the same link
    int createError;      // the temporary cannot be made (the old bytes stay)
    int commitError;      // the rename is refused
    bool readOnlyVolume;  // "ro" is a read-only volume (a child with its own mounts)
  };
  const FixedPath name = At("name");
  const Case cases[] = {
      {"a regular file",
       [&] {
         WriteFile(name, "old", 0640);
         return true;
       },
       RegularOpen::Opened, "name", false, 0, 0, false},
      {"a link to a file",
       [&] {
         WriteFile(At("elsewhere/target"), "old", 0640);
         return link(At("elsewhere/target").Str(), name);
       },
       RegularOpen::Opened, "elsewhere/target", true, 0, 0, false},
      {"a chain of relative links",
       [&] {
         WriteFile(At("elsewhere/deeper/target"), "old", 0640);
         return link("deeper/target", At("elsewhere/second")) && link("elsewhere/second", name);
       },
       RegularOpen::Opened, "elsewhere/deeper/target", true, 0, 0, false},
      {"a chain of 40 links, as many as the system follows",
       [&] {
         WriteFile(At("elsewhere/target"), "old", 0640);
         // chain1 to chain39 point each to the next, chain39 to "target", and name to chain1: 40
         // links in all, the most the kernel follows before it answers ELOOP.
         for (int i = 1; i < 40; ++i)
           if (!link(i == 39 ? "target" : "chain" + std::to_string(i + 1), At("elsewhere/chain" + std::to_string(i))))
             return false;
         return link(At("elsewhere/chain1").Str(), name);
       },
       RegularOpen::Opened, "elsewhere/target", true, 0, 0, false},
      {"a chain of 41 links",
       [&] {
         WriteFile(At("elsewhere/target"), "old", 0640);
         // One link more than the 40 the system follows, so reading reports NotRegular and the
         // replacement lands at "name" itself, not through the chain.
         for (int i = 1; i < 41; ++i)
           if (!link(i == 40 ? "target" : "chain" + std::to_string(i + 1), At("elsewhere/chain" + std::to_string(i))))
             return false;
         return link(At("elsewhere/chain1").Str(), name);
       },
       RegularOpen::NotRegular, "name", false, 0, 0, false},
      {"a link to a FIFO",
       [&] { return mkfifo(At("elsewhere/fifo").CStr(), 0600) == 0 && link(At("elsewhere/fifo").Str(), name); },
       RegularOpen::NotRegular, "name", false, 0, 0, false},
      {"a link to /dev/zero", [&] { return link("/dev/zero", name); }, RegularOpen::NotRegular, "name", false, 0, 0,
       false},
      {"a dangling link", [&] { return link(At("elsewhere/nowhere").Str(), name); }, RegularOpen::Missing, "name",
       false, 0, 0, false},
      {"a loop of links", [&] { return link("name", name); }, RegularOpen::NotRegular, "name", false, 0, 0, false},
      {"a link to a folder", [&] { return link(At("elsewhere").Str(), name); }, RegularOpen::NotRegular, "name", false,
       0, 0, false},
      {"a folder", [&] { return mkdir(name.CStr(), 0755) == 0; }, RegularOpen::NotRegular, nullptr, false, 0, EISDIR,
       false},
      {"nothing", [] { return true; }, RegularOpen::Missing, "name", false, 0, 0, false},
      {"a link to a file on a read-only volume", [&] { return link(At("ro/target").Str(), name); }, RegularOpen::Opened,
       nullptr, true, EROFS, 0, true},
  };
  // The first difference from the case, or "".
  auto check = [&](const Case& c) -> std::string {
    {
      // Each case is read in two ways, by the full path from AT_FDCWD and by the bare name inside
      // an O_PATH descriptor of the folder. Both must give the expected result, an error of 0 and
      // file.path equal to name.
      const int folder = open(root.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      for (int base : {AT_FDCWD, folder}) {
        FileHandle file;
        int error = -1;
        const RegularOpen opened =
            OpenRegularForReading(file, base, base == AT_FDCWD ? name.CStr() : "name", name, &error);
        if (opened != c.read || error != 0 || !(file.path == name)) return "read as " + std::to_string(int(opened));
        if (file.IsOpen()) {
          char buffer[8] = {};
          // "old" is 3 bytes, so asking for 8 must return exactly 3.
          if (read(file.Fd(), buffer, sizeof buffer) != 3 || String(buffer) != "old") return "read other bytes";
          if ((fcntl(file.Fd(), F_GETFD) & FD_CLOEXEC) == 0) return "inheritable";
        }
      }
      close(folder);
    }
    char held[256] = {};
    // The link text before the replacement, kept to compare with the link text afterwards.
    const bool wasLink = readlink(name.CStr(), held, sizeof held - 1) > 0;
    ReplacementFile replacement;
    int error = -1;
    // For the folder case Create succeeds and Commit fails with EISDIR. For the read-only case
    // Create itself fails with EROFS.
    const bool created = replacement.Create(AT_FDCWD, name.CStr(), &error);
    if (created != (c.createError == 0) || error != c.createError) return "create gave " + std::to_string(error);
    if (created) {
      if (!WriteAll(replacement.Fd(), "new", 3)) return "write";
      const ReplacementFile::Result done = replacement.Commit(true);
      if (done.err != c.commitError) return "commit gave " + std::to_string(done.err);
      if (c.commitError == 0 && !done.haveIdentity) return "no identity";
    }
    struct stat st;
    if (c.lands) {
      const FixedPath landed = At(c.lands);
      if (ReadFile(landed) != "new") return "nothing new at the target";
      if (lstat(landed.CStr(), &st) != 0 || !S_ISREG(st.st_mode)) return "no regular file at the target";
      // When the new bytes land on a link's target, the target's mode 0640 must carry over to the
      // new file.
      if (String(c.lands) != "name" && (st.st_mode & 0777) != 0640) return "the mode was not passed on";
    }
    char now[256] = {};
    const bool isLink = readlink(name.CStr(), now, sizeof now - 1) > 0;
    // linkStays holds only if name was a link before and still is one, with the same text.
    if (c.linkStays != (isLink && wasLink && std::strcmp(now, held) == 0)) return "the link changed";
    if (c.createError != 0 && ReadFile(At("ro/target")) != "old") return "the target changed";
    // After a refused commit the folder under "name" must still be there.
    if (c.commitError != 0 && (lstat(name.CStr(), &st) != 0 || !S_ISDIR(st.st_mode))) return "the folder went";
    if (std::strstr(c.what, "FIFO") && (lstat(At("elsewhere/fifo").CStr(), &st) != 0 || !S_ISFIFO(st.st_mode)))
      return "the FIFO went";
    if (std::strstr(c.what, "dangling") && lstat(At("elsewhere/nowhere").CStr(), &st) == 0)
      return "the target was made";
    // No entry carrying kReplacementMark may be left in any folder a case touched.
    for (const char* folder : {"", "elsewhere", "elsewhere/deeper", "ro"}) {
      DIR* dir = opendir(At(folder).CStr());
      while (const dirent* e = dir ? readdir(dir) : nullptr)
        if (std::strstr(e->d_name, kReplacementMark)) return std::string("a temporary left in ") + folder;
      if (dir) closedir(dir);
    }
    return "";
  };
  bool readOnlySkipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears "name" and the contents of "elsewhere" and "ro" between cases. The glob also removes
    // "elsewhere/deeper", which is made again on the next line.
    std::system(
        ("rm -rf '" + root.Str() + "/name' '" + root.Str() + "/elsewhere/'* '" + root.Str() + "/ro/'*").c_str());
    ASSERT_EQ(mkdir(At("elsewhere/deeper").CStr(), 0755), 0);
    if (!c.readOnlyVolume) {
      ASSERT_TRUE(c.place());
      EXPECT_EQ(check(c), "");
      continue;
    }
    // Permission bits do not stop root: the target's folder is a volume
    // mounted read-only, in a child with mounts of its own.
    const int result = InChild(false, [&] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", At("ro").CStr(), "tmpfs", 0, "size=64k") != 0)
        return 100;
      // The target is written before the remount, so the link points at an existing file whose old
      // bytes must survive the failed Create.
      WriteFile(At("ro/target"), "old", 0640);
      if (mount(nullptr, At("ro").CStr(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0 || !c.place()) return 100;
      const std::string failed = check(c);
      if (!failed.empty()) fprintf(stderr, "%s\n", failed.c_str());
      return failed.empty() ? 0 : 1;
    });
    if (result == 100) {
      readOnlySkipped = true;
      continue;
    }
    EXPECT_EQ(result, 0);
  }
  // The skip comes only after the loop, so every other case has already been checked by then.
  if (readOnlySkipped) GTEST_SKIP() << "the read-only volume's case needs root (a private mount namespace, a tmpfs)";
  // A file that may not be read is a failure with its errno.
  WriteFile(At("locked"), "x", 0000);
  const FixedPath locked = At("locked");
  // Root could read a file of mode 0000, so the check runs as uid 65534. It must get Failed with
  // EACCES, and returns 1 or 2 to tell which part differed.
  const int result = InChild(true, [&] {
    FileHandle file;
    int error = 0;
    if (OpenRegularForReading(file, AT_FDCWD, locked.CStr(), locked, &error) != RegularOpen::Failed) return 1;
    return error == EACCES ? 0 : 2;
  });
  if (result == -1) GTEST_SKIP() << "cannot switch to uid 65534 (not root)";
  EXPECT_EQ(result, 0);
}

TEST_F(FileSystemTest, AnotherUsersFileInAStickyFolderIsRewrittenInPlaceThroughTheLink) {
  // A shared folder (mode 1777) holds root's file of mode 0666, which the
  // user (uid 65534) links from a folder of his own: he may write it but not
  // rename over it.
  ASSERT_EQ(mkdir(At("shared").CStr(), 0755), 0);
  // Mode 01777 lets anyone create files in "shared", but the sticky bit keeps uid 65534 from
  // renaming over root's file there.
  ASSERT_EQ(chmod(At("shared").CStr(), 01777), 0);
  ASSERT_EQ(mkdir(At("own").CStr(), 0755), 0);
  // "own" belongs to uid 65534, so the child may make its link there.
  ASSERT_EQ(chown(At("own").CStr(), 65534, 65534), 0);
  const FixedPath target = At("shared/data.pak"), name = At("own/data.pak");
  // The old bytes are longer than the new ones, so reading back exactly "new bytes" shows the file
  // was cut to the new length.
  WriteFile(target, "the old bytes, longer than the new", 0666);
  struct stat before;
  ASSERT_EQ(stat(target.CStr(), &before), 0);
  const int result = InChild(true, [&] {
    if (symlink(target.CStr(), name.CStr()) != 0) return 1;
    ReplacementFile file;
    int error = 0;
    if (!file.Create(AT_FDCWD, name.CStr(), &error)) return 2;
    if (!WriteAll(file.Fd(), "new bytes", 9)) return 3;
    const ReplacementFile::Result done = file.Commit(true);
    // On failure the child prints the step and errno to standard error before it returns 4.
    if (done.failed != ReplacementFile::Step::Done) {
      fprintf(stderr, "step %d: %s\n", static_cast<int>(done.failed), strerror(done.err));
      return 4;
    }
    struct stat now;
    // The identity from Commit has to describe the file as it now stands: the same inode, size and
    // nanoseconds of its modification time.
    if (!done.haveIdentity || stat(target.CStr(), &now) != 0 || now.st_ino != done.identity.st_ino ||
        now.st_size != done.identity.st_size || now.st_mtim.tv_nsec != done.identity.st_mtim.tv_nsec)
      return 5;
    return 0;
  });
  if (result == -1) GTEST_SKIP() << "cannot switch to uid 65534 (not root)";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(target), "new bytes");
  struct stat after;
  ASSERT_EQ(lstat(target.CStr(), &after), 0);
  // The same inode, still owned by root with mode 0666, shows the file was written in place and
  // not replaced by a rename.
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, rewritten
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  char held[256] = {};
  EXPECT_GT(readlink(name.CStr(), held, sizeof held - 1), 0) << "the link was replaced";
  for (const char* folder : {"shared", "own"}) {
    DIR* dir = opendir(At(folder).CStr());
    while (const dirent* e = dir ? readdir(dir) : nullptr)
      EXPECT_EQ(std::strstr(e->d_name, kReplacementMark), nullptr) << "a temporary left in " << folder;
    if (dir) closedir(dir);
  }
}

TEST_F(FileSystemTest, LeftoversOfOneFilesTemporariesAreRemovedAndNothingElse) {
  // A stem of 254 characters. ReplacementStem gives a shorter one for it, as the ASSERT_LT below
  // checks.
  const String longName = String(250, 'n') + ".pak";  // its temporaries have a cut stem
  const String cut = ReplacementStem(longName);
  ASSERT_LT(cut.size(), longName.size());
  const String mark = kReplacementMark;
  // Only the mark followed by exactly six letters or digits, after this file's own name or cut
  // stem, counts as a leftover. Five characters, seven, a "!", another file's name and names of
  // the older form all stay.
  for (const String& f :
       {"data.pak" + mark + "Ab12Cd", "data.pak" + mark + "Zz9900", cut + mark + "Qw3rTy", "data.pak" + mark + "Ab12C",
        "data.pak" + mark + "Ab12C!", "other.pak" + mark + "Ab12Cd", String("data.pak"), "data.pak" + mark + "Ab12Cde",
        String("data.pak.part-backup"), String("data.pak.part-Ab12Cd")})
    WriteFile(At(f), "left");
  // A link and a folder carrying the mark are not regular files, and they are still in the final
  // listing.
  ASSERT_EQ(symlink(At("data.pak").CStr(), At("data.pak" + mark + "L1nk00").CStr()), 0);
  ASSERT_EQ(mkdir(At("data.pak" + mark + "D1r000").CStr(), 0755), 0);
  // A live temporary of the same file is no leftover.
  ReplacementFile live;
  ASSERT_TRUE(live.Create(AT_FDCWD, At("data.pak").CStr()));
  const int folder = open(root.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // By the mark: a user's names of the older form stay.
  EXPECT_EQ(RemoveReplacementLeftovers(folder, "data.pak"), 2);
  EXPECT_EQ(RemoveReplacementLeftovers(folder, longName), 1);
  std::set<std::string> left;
  auto list = [&] {
    left.clear();
    DIR* dir = opendir(root.CStr());
    while (const dirent* e = readdir(dir)) left.insert(e->d_name);
    closedir(dir);
  };
  list();
  EXPECT_TRUE(left.count("data.pak.part-backup") && left.count("data.pak.part-Ab12Cd"));
  // The older form, where the launcher's own folder asks for it.
  EXPECT_EQ(RemoveReplacementLeftovers(folder, "data.pak", kOlderReplacementMark), 2);
  close(folder);
  ASSERT_TRUE(WriteAll(live.Fd(), "new", 3));
  // The commit succeeds after the removals, which shows the live temporary survived them.
  EXPECT_EQ(live.Commit().failed, ReplacementFile::Step::Done);
  EXPECT_EQ(ReadFile(At("data.pak")), "new");
  list();
  // The two ".part-" names are missing from this listing, so the older mark removed both.
  EXPECT_EQ(left, (std::set<std::string>{".", "..", "data.pak" + mark + "Ab12C", "data.pak" + mark + "Ab12C!",
                                         "other.pak" + mark + "Ab12Cd", "data.pak", "data.pak" + mark + "Ab12Cde",
                                         "data.pak" + mark + "L1nk00", "data.pak" + mark + "D1r000"}));
  // Nothing to commit says so.
  ReplacementFile none;
  // A ReplacementFile that was never created fails at Step::Create. After a failed Create it
  // reports the same step with the create's errno, here ENOENT for the missing folder.
  EXPECT_EQ(none.Commit().failed, ReplacementFile::Step::Create);
  EXPECT_FALSE(none.Create(AT_FDCWD, At("missing/x").CStr()));
  const ReplacementFile::Result result = none.Commit();
  EXPECT_EQ(result.failed, ReplacementFile::Step::Create);
  EXPECT_EQ(result.err, ENOENT);
}

TEST_F(FileSystemTest, PathExistsCountsUnreadableAndUnsearchableAsExisting) {
  EXPECT_TRUE(PathExists(root));
  EXPECT_FALSE(PathExists(At("missing")));
  const FixedPath locked = At("locked");
  WriteFile(locked, "x", 0000);
  // Mode 0700 on root's folder keeps uid 65534 from searching it.
  ASSERT_EQ(mkdir(At("closed").CStr(), 0700), 0);  // nobody may not search it
  WriteFile(At("closed/inner"), "x");
  const FixedPath inner = At("closed/inner");
  const FixedPath missing = At("missing");
  // Only ENOENT counts as missing. Paths that answer EACCES count as existing, both for the file
  // itself and for the search of its folder.
  const int result = InChild(true, [&] {
    if (!PathExists(locked)) return 1;  // EACCES
    if (!PathExists(inner)) return 2;   // EACCES on the search of "closed"
    if (PathExists(missing)) return 3;  // ENOENT
    return 0;
  });
  if (result == -1) GTEST_SKIP() << "cannot switch to uid 65534 (not root)";
  EXPECT_EQ(result, 0);
}

TEST_F(FileSystemTest, PathExistsOnReadOnlyVolume) {
  const FixedPath mountPoint = At("ro");
  ASSERT_EQ(mkdir(mountPoint.CStr(), 0755), 0);
  const int result = InChild(false, [&] {
    if (unshare(CLONE_NEWNS) != 0) return 100;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 100;
    if (mount("tmpfs", mountPoint.CStr(), "tmpfs", 0, "size=64k") != 0) return 100;
    FixedPath file;
    PathJoin(file, mountPoint.View(), "f");
    const int fd = open(file.CStr(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return 100;
    close(fd);
    if (mount(nullptr, mountPoint.CStr(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 100;
    // Confirms the remount took effect, as an EROFS answer to a write check, before PathExists is
    // judged.
    if (access(file.CStr(), W_OK) == 0 || errno != EROFS) return 100;
    return PathExists(file) ? 0 : 1;
  });
  if (result == 100) GTEST_SKIP() << "no mount namespace or tmpfs mount allowed here";
  EXPECT_EQ(result, 0);
}

TEST_F(FileSystemTest, CreateDirectoriesBuildsMissingAncestors) {
  const FixedPath deep = At("one/two/three");
  int error = -1;
  ASSERT_TRUE(CreateDirectories(deep, &error));
  EXPECT_EQ(error, 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once. The folders are
  // expected as 0775 minus the mask, for example 0755 under a mask of 022.
  const mode_t mask = umask(0);
  umask(mask);
  for (const char* p : {"one", "one/two", "one/two/three"}) {
    struct stat info;
    ASSERT_EQ(stat(At(p).CStr(), &info), 0) << p;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0775 & ~mask) << p;
  }
  // An existing path (even a file) answers true; a single name is never created.
  WriteFile(At("file"), "x");
  EXPECT_TRUE(CreateDirectories(At("file"), &error));
  // A relative single name has no parent to build, and the call answers false without creating it.
  EXPECT_FALSE(CreateDirectories(FixedPath("h2-never-created-name"), &error));
  EXPECT_FALSE(PathExists("h2-never-created-name"));

  // ":" and "\" are characters of a name: nothing is made at "Games" or "a".
  ASSERT_TRUE(CreateDirectories(At("Games:2/launcher"), &error));
  ASSERT_TRUE(CreateDirectories(At("a\\b/c"), &error));
  EXPECT_TRUE(IsDirectoryEmpty(At("Games:2/launcher")));
  EXPECT_TRUE(IsDirectoryEmpty(At("a\\b/c")));
  EXPECT_FALSE(PathExists(At("Games")));
  EXPECT_FALSE(PathExists(At("a")));

  // Below a file: the first folder that cannot be made reports its errno.
  EXPECT_FALSE(CreateDirectories(At("file/sub/leaf"), &error));
  EXPECT_EQ(error, ENOTDIR);

  // Without write permission on the parent (as an unprivileged user).
  ASSERT_EQ(mkdir(At("readonly").CStr(), 0555), 0);
  const FixedPath denied = At("readonly/a/b");
  // Run as uid 65534 because root could write into a 0555 folder.
  const int result = InChild(true, [&] {
    int childError = 0;
    if (CreateDirectories(denied, &childError)) return 1;
    return childError == EACCES ? 0 : 2;
  });
  if (result == -1) GTEST_SKIP() << "cannot switch to uid 65534 (not root)";
  EXPECT_EQ(result, 0);
}

TEST_F(FileSystemTest, IsDirectoryEmpty) {
  ASSERT_EQ(mkdir(At("empty").CStr(), 0755), 0);
  ASSERT_EQ(mkdir(At("full").CStr(), 0755), 0);
  WriteFile(At("full/.hidden"), "");
  WriteFile(At("file"), "");
  EXPECT_TRUE(IsDirectoryEmpty(At("empty")));
  EXPECT_FALSE(IsDirectoryEmpty(At("full")));
  // A regular file and a missing path both answer false, the same as a folder with entries.
  EXPECT_FALSE(IsDirectoryEmpty(At("file")));
  EXPECT_FALSE(IsDirectoryEmpty(At("missing")));
}

TEST_F(FileSystemTest, CopyFileDataTakesEverySourceFromItsPosition) {
  // The kernel's copies refuse some of these (a pipe, a file of /proc whose
  // size says 0); each way goes on where the one before it stopped.
  String data(3 << 20, '\0');
  // A fixed seed gives the same 3 MiB of data on every run.
  std::mt19937 engine(9);
  for (char& c : data) c = static_cast<char>(engine());
  WriteFile(At("source"), data);
  struct Case {
    const char* what;
    std::function<int()> open;  // the source, at the position to copy from
    std::function<String()> expected;
  };
  const Case cases[] = {
      {"a file", [&] { return open(At("source").CStr(), O_RDONLY | O_CLOEXEC); }, [&] { return data; }},
      {"a file from a position",
       [&] {
         const int fd = open(At("source").CStr(), O_RDONLY | O_CLOEXEC);
         // An odd offset, so the copy starts in the middle of the file's blocks.
         lseek(fd, 1000001, SEEK_SET);
         return fd;
       },
       [&] { return data.substr(1000001); }},
      {"a pipe",
       [&] {
         int ends[2];
         if (pipe2(ends, O_CLOEXEC) != 0) return -1;
         // The writer thread is detached because a pipe holds far less than 3 MiB, and writing it
         // all needs a reader at the same time. Closing the write end gives the reader end of
         // file.
         std::thread([w = ends[1], &data] {
           WriteAll(w, data.data(), data.size());
           close(w);
         }).detach();
         return ends[0];
       },
       [&] { return data; }},
      {"a file of /proc", [] { return open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); },
       [] { return ReadFile(FixedPath("/proc/self/mountinfo")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int in = c.open();
    ASSERT_GE(in, 0);
    const String expected = c.expected();
    const int out = open(At("copy").CStr(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    // The destination already holds "head", so the copy must continue at its current position and
    // not at offset 0.
    ASSERT_EQ(write(out, "head", 4), 4);  // the destination's position counts too
    int error = -1;
    EXPECT_TRUE(CopyFileData(in, out, &error));
    EXPECT_EQ(error, 0);
    close(in);
    close(out);
    EXPECT_TRUE(ReadFile(At("copy")) == "head" + expected);
  }
  // A destination that refuses every byte.
  const int in = open(At("source").CStr(), O_RDONLY | O_CLOEXEC);
  // /dev/full fails every write with ENOSPC.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  int error = 0;
  EXPECT_FALSE(CopyFileData(in, full, &error));
  EXPECT_EQ(error, ENOSPC);
  close(in);
  close(full);
}

TEST_F(FileSystemTest, CopyFileDataFailsWhenTheDestinationTakesOnlyPartOfAWrite) {
  // Under a file-size limit, write() first takes only the bytes up to the
  // limit (a short write), then fails with EFBIG.
  const FixedPath source = At("big"), destination = At("limited");
  WriteFile(source, String(100000, 'b'));
  const int result = InChild(false, [&] {
    // SIGXFSZ is ignored so that crossing the size limit returns EFBIG instead of killing the
    // child. Results 10 and 11 mark setup failures.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {20000, 20000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    FileHandle in, out;
    if (!in.Open(source, O_RDONLY) || !out.Open(destination, O_WRONLY | O_CREAT | O_TRUNC)) return 11;
    int error = 0;
    if (CopyFileData(in.Fd(), out.Fd(), &error)) return 1;
    return error == EFBIG ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
  struct stat info;
  ASSERT_EQ(stat(destination.CStr(), &info), 0);
  EXPECT_EQ(info.st_size, 20000);  // what was written before the failure stays
}

TEST_F(FileSystemTest, ReadLine) {
  const FixedPath path = At("lines");
  // "ab\r\n" ends at offset 4, "more\n" at 9 and the empty line at 10. "last\r" ends at 15,
  // followed by 2000 L's.
  WriteFile(path, "ab\r\nmore\n\nlast\r" + String(2000, 'L'));
  const int fd = open(path.CStr(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  String line;
  EXPECT_EQ(ReadLine(line, fd), "ab");
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);  // past CR LF
  EXPECT_EQ(ReadLine(line, fd), "more");
  EXPECT_EQ(ReadLine(line, fd), "");  // an empty line
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
  EXPECT_EQ(ReadLine(line, fd), "last");             // a lone CR ends a line
  // Lines longer than 1024 bytes come in pieces of 1024, here 1024 and then 976.
  EXPECT_EQ(ReadLine(line, fd), String(1024, 'L'));  // long lines come in pieces
  EXPECT_EQ(ReadLine(line, fd), String(2000 - 1024, 'L'));
  const off_t end = lseek(fd, 0, SEEK_CUR);
  // End of file and an empty line both return "", so only the position tells them apart.
  EXPECT_EQ(ReadLine(line, fd), "");  // end of file, position unchanged
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), end);
  close(fd);
  EXPECT_EQ(ReadLine(line, -1), "");
}

TEST_F(FileSystemTest, VolumeIdAndFreeSpaceOfNearestExistingAncestor) {
  // The id is the st_dev of the path. For "not/yet/there" it is the id of root, the nearest
  // existing ancestor.
  const uint64_t id = GetVolumeId(root);
  struct stat st;
  ASSERT_EQ(stat(root.CStr(), &st), 0);
  EXPECT_EQ(id, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(GetVolumeId(At("not/yet/there")), id);
  EXPECT_NE(GetVolumeId(FixedPath("/proc/self")), id);
  EXPECT_EQ(GetVolumeId(FixedPath("")), 0u);

  // The tool's view: blocks available to unprivileged users times the
  // fundamental block size, taken just before and after ours (other tests
  // may write meanwhile).
  auto toolFreeBytes = [this]() -> double {
    // stat -f prints %a, the blocks free to unprivileged users, and %S, the fundamental block
    // size. Their product is compared with ours within a 64 MiB slack, taken before and after our
    // call.
    FILE* pipe = popen(("stat -f -c '%a %S' " + root.Str()).c_str(), "r");
    if (!pipe) return -1;
    unsigned long long blocks = 0, blockSize = 0;
    const int fields = fscanf(pipe, "%llu %llu", &blocks, &blockSize);
    pclose(pipe);
    return fields == 2 ? static_cast<double>(blocks) * static_cast<double>(blockSize) : -1;
  };
  const double before = toolFreeBytes();
  int error = -1;
  const uint64_t ours = GetVolumeFreeBytes(At("not/yet/there"), &error);
  const double after = toolFreeBytes();
  ASSERT_GE(before, 0);
  ASSERT_GE(after, 0);
  EXPECT_EQ(error, 0);
  const double slack = 64.0 * 1024 * 1024;
  EXPECT_GE(static_cast<double>(ours), std::min(before, after) - slack);
  EXPECT_LE(static_cast<double>(ours), std::max(before, after) + slack);
  EXPECT_GT(ours, 0u);
  // An empty path gives 0 free bytes and a non-zero error.
  EXPECT_EQ(GetVolumeFreeBytes(FixedPath(""), &error), 0u);
  EXPECT_NE(error, 0);
}

TEST(VolumeId, ColonBesideAMountPointSeparatesNothing) {
  // The nearest existing ancestor of "/dev/shm:x/y" is "/dev", not the
  // volume mounted at "/dev/shm".
  for (const auto& [folder, mount] :
       {std::pair{"/dev", "/dev/shm"}, std::pair{"/dev", "/dev/pts"}, std::pair{"/sys/fs", "/sys/fs/cgroup"}}) {
    struct stat outer, inner;
    // A pair is used only when the mount point is on another volume than its folder and no
    // "mount:x" exists. The test stops after the first usable pair, and skips if there is none.
    if (stat(folder, &outer) != 0 || stat(mount, &inner) != 0 || outer.st_dev == inner.st_dev) continue;
    const String beside = String(mount) + ":x";
    if (PathExists(beside.c_str())) continue;
    EXPECT_EQ(GetVolumeId(FixedPath(beside + "/y")), static_cast<uint64_t>(outer.st_dev)) << beside;
    EXPECT_NE(GetVolumeId(FixedPath(String(mount) + "/y")), static_cast<uint64_t>(outer.st_dev)) << mount;
    return;
  }
  GTEST_SKIP() << "no folder here holds a mount point of another volume";
}

TEST_F(FileSystemTest, FileHandleOpensCloseOnExecWithMode0600AndOwnsTheDescriptor) {
  FileHandle handle;
  int error = -1;
  // A failed Open leaves Fd at -1 and reports ENOENT, but still records the path.
  EXPECT_FALSE(handle.Open(At("missing"), O_RDONLY, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(handle.Fd(), -1);
  EXPECT_EQ(handle.path, At("missing"));

  ASSERT_TRUE(handle.Open(At("created"), O_RDWR | O_CREAT | O_TRUNC, &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(fcntl(handle.Fd(), F_GETFD) & FD_CLOEXEC);
  struct stat info;
  ASSERT_EQ(fstat(handle.Fd(), &info), 0);
  // The requested mode is 0600; a usual umask such as 022 takes nothing away from it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const int fd = handle.Fd();
  {
    FileHandle moved = std::move(handle);
    EXPECT_EQ(handle.Fd(), -1);
    EXPECT_EQ(moved.Fd(), fd);
  }
  // The descriptor closed when the handle it was moved into went out of scope, so fcntl fails with
  // EBADF.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with its owner
  EXPECT_EQ(errno, EBADF);

  FileHandle released;
  ASSERT_TRUE(released.Open(At("created"), O_RDONLY));
  // Release hands the descriptor to the caller; the later Close has nothing left to close and
  // answers true.
  const int kept = released.Release();
  EXPECT_TRUE(released.Close());
  EXPECT_NE(fcntl(kept, F_GETFD), -1);
  close(kept);

  // Reset closes what the handle held and keeps the errno of the call that
  // made the new descriptor; a move onto a handle closes the handle's own.
  FileHandle reset;
  ASSERT_TRUE(reset.Open(At("created"), O_RDONLY));
  const int old = reset.Fd();
  errno = 0;
  // Reset receives -1 from a failed open. It still closes the old descriptor and leaves errno as
  // open set it.
  reset.Reset(open(At("missing").CStr(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(reset.IsOpen());
  EXPECT_EQ(fcntl(old, F_GETFD), -1);
  FileHandle target, source;
  ASSERT_TRUE(target.Open(At("created"), O_RDONLY));
  ASSERT_TRUE(source.Open(At("created"), O_RDONLY));
  const int replaced = target.Fd(), moving = source.Fd();
  // Move assignment closes the target's previous descriptor and leaves the source closed.
  target = std::move(source);
  EXPECT_EQ(target.Fd(), moving);
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(fcntl(replaced, F_GETFD), -1);
  // Close tells the close's errno (here a descriptor closed behind its back).
  close(target.Fd());
  // Close reports the close's errno, EBADF here, and the handle counts as closed anyway.
  EXPECT_FALSE(target.Close(&error));
  EXPECT_EQ(error, EBADF);
  EXPECT_FALSE(target.IsOpen());
}

TEST(ErrnoText, SystemTextOrNumber) {
  String out;
  EXPECT_EQ(FormatErrno(out, ENOENT), "No such file or directory");
  EXPECT_EQ(FormatErrno(out, EACCES), "Permission denied");
  // Numbers without a system text, negative ones included, are written as "Error (n)".
  EXPECT_EQ(FormatErrno(out, 98765), "Error (98765)");
  EXPECT_EQ(FormatErrno(out, -3), "Error (-3)");
}

TEST(ByteBuffer, ResizeFlags) {
  ByteBuffer buffer;
  // The first block is zero-filled even when kResizeKeep is given.
  buffer.Resize(4, kResizeReplace | kResizeKeep);
  ASSERT_EQ(buffer.Size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer.Data()[i], 0);
  std::memcpy(buffer.Data(), "abcd", 4);

  // Without kResizeReplace an existing block and its size stay.
  buffer.Resize(10, kResizeKeep);
  // Without kResizeReplace, the request for 10 is ignored and the size stays 4.
  EXPECT_EQ(buffer.Size(), 4u);

  // Grow keeping the contents: new bytes are zero.
  buffer.Resize(8, kResizeReplace | kResizeKeep);
  ASSERT_EQ(buffer.Size(), 8u);
  EXPECT_EQ(std::memcmp(buffer.Data(), "abcd\0\0\0\0", 8), 0);

  // Shrink keeping the contents, then grow again: the regrown bytes are zero.
  buffer.Resize(2, kResizeReplace | kResizeKeep);
  buffer.Resize(6, kResizeReplace | kResizeKeep);
  EXPECT_EQ(std::memcmp(buffer.Data(), "ab\0\0\0\0", 6), 0);

  // Replace without keeping: all zero.
  buffer.Resize(3, kResizeReplace);
  EXPECT_EQ(std::memcmp(buffer.Data(), "\0\0\0", 3), 0);

  buffer.Resize(0, kResizeReplace | kResizeKeep);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Data(), nullptr);

  // Size 0 frees even without kResizeReplace; a buffer without a block takes
  // the size without it.
  buffer.Resize(5, 0);
  EXPECT_EQ(buffer.Size(), 5u);
  buffer.Resize(0, 0);
  EXPECT_EQ(buffer.Data(), nullptr);
}

TEST(ByteBuffer, GrowthIntoReservedRoomKeepsTheReservation) {
  ByteBuffer buffer;
  buffer.Reserve(3 << 20);
  const void* block = buffer.Data();
  const String chunk(256 << 10, 'r');
  // 12 chunks of 256 KiB make exactly 3 MiB, which fills the reservation with no room left over.
  for (int i = 0; i < 12; ++i) buffer.Append(chunk.data(), chunk.size());
  EXPECT_EQ(buffer.Size(), uint64_t{3} << 20);
  EXPECT_EQ(buffer.Capacity(), uint64_t{3} << 20);
  EXPECT_EQ(buffer.Data(), block);  // filled in place, never moved or shrunk
}

TEST(ByteBuffer, RepeatedGrowthIsAmortised) {
  ByteBuffer buffer;
  std::set<uint64_t> capacities;
  String expected;
  // Alternates Append with a Resize plus memcpy, three bytes a step: 600000 bytes in all, and both
  // ways of growing must use the same geometric steps.
  for (int i = 0; i < 200000; ++i) {
    const char chunk[3] = {static_cast<char>(i), static_cast<char>(i >> 8), 'x'};
    if (i % 2) {
      buffer.Append(chunk, 3);
    } else {
      const uint64_t at = buffer.Size();
      buffer.Resize(at + 3, kResizeReplace | kResizeKeep);
      std::memcpy(buffer.Data() + at, chunk, 3);
    }
    expected.append(chunk, 3);
    capacities.insert(buffer.Capacity());
  }
  EXPECT_EQ(buffer.Size(), expected.size());
  EXPECT_EQ(std::memcmp(buffer.Data(), expected.data(), expected.size()), 0);
  // log2(600000) is about 19, so at most 25 distinct capacities allow for little more than
  // doubling each time.
  EXPECT_LE(capacities.size(), 25u);  // geometric growth: about log2(600000) blocks
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % 16, 0u);

  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(moved.Size(), expected.size());

  // Spare room goes back on request and on a large shrink; contents stay.
  moved.ShrinkToFit();
  // ShrinkToFit cuts the capacity to the 600000 bytes in use, and the Resize down to 10 later
  // shrinks the capacity to 10 as well.
  EXPECT_EQ(moved.Capacity(), expected.size());
  EXPECT_EQ(std::memcmp(moved.Data(), expected.data(), expected.size()), 0);
  moved.Resize(10, kResizeReplace | kResizeKeep);
  EXPECT_EQ(moved.Capacity(), 10u);
  EXPECT_EQ(std::memcmp(moved.Data(), expected.data(), 10), 0);
}

}  // namespace
