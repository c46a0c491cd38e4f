// The heap tuned for the window pictures: a frame-sized block comes from
// memory advised for huge pages, and a block made after one was freed reuses
// its pages; in child processes of their own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/heap_tuning.h"

namespace {

constexpr size_t kFrameBytes = 738 * 544 * 4;  // one splash frame, 32 bits a pixel
constexpr size_t kPage = 4096;

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// What filling a fresh frame-sized block costs and where it lies, then the
// faults of a second one made after the first was freed.
struct FrameFaults {
  long first = 0, again = 0;
  bool advised = false;  // the first block lies in a mapping advised for huge pages
};

// Whether the mapping holding address carries the huge-page advice ("hg"
// among its flags in /proc/self/smaps).
bool AdvisedForHugePages(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    // A mapping's first line starts with its range; its fields follow.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) inside = at >= from && at < to;
    if (inside && line.rfind("VmFlags:", 0) == 0) return (" " + line + " ").find(" hg ") != std::string::npos;
  }
  return false;
}

FrameFaults FillTwoFrames() {
  FrameFaults out;
  long before = MinorFaults();
  auto* block = static_cast<volatile unsigned char*>(std::malloc(kFrameBytes));
  for (size_t i = 0; i < kFrameBytes; i += kPage) block[i] = 1;
  out.first = MinorFaults() - before;
  out.advised = AdvisedForHugePages(const_cast<unsigned char*>(block) + kFrameBytes / 2);
  std::free(const_cast<unsigned char*>(block));
  before = MinorFaults();
  block = static_cast<volatile unsigned char*>(std::malloc(kFrameBytes));
  for (size_t i = 0; i < kFrameBytes; i += kPage) block[i] = 2;
  out.again = MinorFaults() - before;
  std::free(const_cast<unsigned char*>(block));
  return out;
}

// Whether the kernel backs all anonymous memory with huge pages where it can,
// advised or not.
bool HugePagesForAllMemory() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  return modes.find("[always]") != std::string::npos;
}

// Runs FillTwoFrames in a child process (its own fresh heap), tuned or not.
// Exit code 0, or 2 when the heap could not be tuned here; the figures come
// back through a pipe.
struct ChildRun {
  int code = -1;
  FrameFaults faults;
};

ChildRun RunChild(bool tune) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int code = 0;
    if (tune && !TuneHeapForPictures()) code = 2;
    const FrameFaults f = FillTwoFrames();
    (void)!write(fds[1], &f, sizeof f);
    _exit(code);
  }
  close(fds[1]);
  ChildRun run;
  if (read(fds[0], &run.faults, sizeof run.faults) != static_cast<ssize_t>(sizeof run.faults)) run.faults = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(HeapTuning, AFrameLiesInHugePageMemoryAndIsReusedOnceFreed) {
  const long pages = static_cast<long>(kFrameBytes / kPage);
  const ChildRun plain = RunChild(false);
  ASSERT_EQ(plain.code, 0);
  const ChildRun tuned = RunChild(true);
  if (tuned.code == 2) GTEST_SKIP() << "the heap cannot be tuned here (another allocator, or no heap in place)";
  ASSERT_EQ(tuned.code, 0);
  // Untuned, the block is not advised, and (unless the kernel gives huge
  // pages to all memory) every page of it faults.
  EXPECT_FALSE(plain.faults.advised);
  if (!HugePagesForAllMemory()) {
    EXPECT_GE(plain.faults.first, pages * 9 / 10);
  }
  // Tuned, it lies in advised memory (whether the kernel finds a free huge
  // page for it depends on the machine's memory at the moment), and the
  // second block reuses the first one's pages.
  EXPECT_TRUE(tuned.faults.advised);
  EXPECT_LE(tuned.faults.again, 8) << "the first block took " << tuned.faults.first << " faults";
}

}  // namespace
