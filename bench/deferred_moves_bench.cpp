// Exit-time folder moves across volumes: 1 GiB in 100 files from one tmpfs
// to another with FinishDeferredMove, against mv(1) moving an identical set
// in the same run. Needs root for the private mount namespace and the two
// tmpfs volumes; says so and exits 0 without it.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/deferred_moves.h"

// Passed to posix_spawnp so that mv runs with this process's own environment.
extern char** environ;

namespace {

constexpr int kFiles = 100;
// Integer division: 1073741824 / 100 gives 10737418 bytes per file, so the set is 1073741800
// bytes, 24 short of a full GiB.
constexpr size_t kFileSize = (size_t{1} << 30) / kFiles;
constexpr int kRounds = 3;

// Each file gets ten full 1 MiB blocks of 'v' and then a last write of 251658 bytes. A failed open
// or a short write returns false, and a short write closes the descriptor first.
bool MakeFiles(const std::string& dir) {
  std::vector<char> block(1 << 20, 'v');
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir + "/file" + std::to_string(i);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    for (size_t done = 0; done < kFileSize;) {
      const size_t n = std::min(block.size(), kFileSize - done);
      if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) return close(fd), false;
      done += n;
    }
    close(fd);
  }
  return true;
}

// Only the hundred known names are unlinked and errors are ignored, so the directory itself stays
// in place for the next round.
void Clear(const std::string& dir) {
  for (int i = 0; i < kFiles; ++i) unlink((dir + "/file" + std::to_string(i)).c_str());
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the hundred FinishDeferredMove calls one after another. Any failed move ends the program
// with status 1, so a reported time always covers the full set.
double OurMoves(const std::string& from, const std::string& to) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "/file" + std::to_string(i);
    if (!FinishDeferredMove(from + name, to + name)) {
      fprintf(stderr, "move of %s failed\n", name.c_str());
      exit(1);
    }
  }
  return Seconds(start);
}

// A single mv process gets all hundred sources and the target directory. The timing includes
// spawning and waiting for it. The argv pointers point into args, which outlives the spawn.
double MvMoves(const std::string& from, const std::string& to) {
  std::vector<std::string> args{"mv"};
  for (int i = 0; i < kFiles; ++i) args.push_back(from + "/file" + std::to_string(i));
  args.push_back(to + "/");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "mv", nullptr, nullptr, argv.data(), environ) != 0) exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) exit(1);
  return seconds;
}

}  // namespace

int main() {
  char base[] = "/tmp/deferred_moves_bench.XXXXXX";
  if (!mkdtemp(base)) return 1;
  const std::string a = std::string(base) + "/a", b = std::string(base) + "/b";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  // The new mount namespace is made recursively private so the two tmpfs mounts stay out of the
  // parent namespace. Two separate 1200 MiB volumes hold the 1 GiB set and force every move across
  // file systems. Any failure prints the skip line and exits 0.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", a.c_str(), "tmpfs", 0, "size=1200m") != 0 ||
      mount("tmpfs", b.c_str(), "tmpfs", 0, "size=1200m") != 0) {
    printf("deferred moves: skipped (needs root for two tmpfs volumes)\n");
    rmdir(a.c_str());
    rmdir(b.c_str());
    rmdir(base);
    return 0;
  }
  // Starting at 1e9 lets the first round's time replace the value. Each side then keeps its best
  // of the rounds.
  double ours = 1e9, mv = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    // Side by side: the same set, the same volumes, alternating.
    if (!MakeFiles(a)) return 1;
    ours = std::min(ours, OurMoves(a, b));
    Clear(b);
    if (!MakeFiles(a)) return 1;
    mv = std::min(mv, MvMoves(a, b));
    Clear(b);
  }
  printf(
      "deferred moves, 1 GiB in %d files across tmpfs volumes (best of %d): ours %.3f s, mv %.3f s, "
      "ratio (mv / ours) %.2fx\n",
      kFiles, kRounds, ours, mv, mv / ours);
  // The volumes are unmounted first, since rmdir fails on a directory that is still a mount point.
  umount(a.c_str());
  umount(b.c_str());
  rmdir(a.c_str());
  rmdir(b.c_str());
  rmdir(base);
  return 0;
}
