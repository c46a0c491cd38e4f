// Reading a small file whole: its bytes up to a limit, texts of /proc that
// tell no size, and the errors.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/small_file.h"
#include "platform/unique_fd.h"

TEST(SmallFile, ReadsUpToTheLimitAndNamesWhatFails) {
  char folder[] = "/tmp/small-file-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(40000, 'x');  // more than one chunk
  std::ofstream(dir + "/file", std::ios::binary) << bytes;
  std::ofstream(dir + "/empty", std::ios::binary);
  const struct Case {
    std::string path;
    size_t limit;
    bool read;
    int error;
  } cases[] = {
      {dir + "/file", bytes.size(), true, 0},
      {dir + "/file", bytes.size() + 1, true, 0},
      {dir + "/file", bytes.size() - 1, false, EFBIG},
      {dir + "/file", 0, false, EFBIG},
      {dir + "/empty", 0, true, 0},
      {dir + "/missing", 100, false, ENOENT},
      {dir, 100, false, EISDIR},
      {"/proc/self/mem", 100, false, EIO},  // the first page is never mapped
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    int error = -1;
    EXPECT_EQ(ReadSmallFile(c.path.c_str(), c.limit, out, &error), c.read) << c.path << " " << c.limit;
    EXPECT_EQ(error, c.error) << c.path << " " << c.limit;
    if (c.read) {
      EXPECT_EQ(out, c.path == dir + "/file" ? bytes : "") << c.path;
    } else {
      EXPECT_EQ(out, "unchanged") << c.path;
    }
  }

  // A text of /proc tells no size: it is read to its end all the same.
  std::string status;
  ASSERT_TRUE(ReadSmallFile("/proc/self/status", 1 << 20, status));
  EXPECT_NE(status.find("\nPid:\t" + std::to_string(getpid()) + "\n"), std::string::npos) << status;

  // From an open descriptor: what lies after its position.
  const UniqueFd fd(open((dir + "/file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(lseek(fd.get(), 3, SEEK_SET), 3);
  std::string rest;
  EXPECT_TRUE(ReadSmallFile(fd.get(), bytes.size(), rest));
  EXPECT_EQ(rest, bytes.substr(3));
  std::filesystem::remove_all(dir);
}
