#include "launcher/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/file_system.h"

#include "launcher/builtin_texts.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"

FixedPath CacheFolder;
FixedPath UserFolder;
FixedPath DefaultCacheFolder;
std::atomic<bool> FoldersInitialised{false};

namespace {

constexpr char kDataFolderName[] = "Solva";
constexpr char kMarkerName[] = ".quelt_launcher";
constexpr size_t kMarkerLength = sizeof kMarkerName - 1;  // 15 bytes, no terminator

// The last missing folder met walking up from the path's parent; empty when
// the parent exists or there is none.
FixedPath TopMostMissingAncestor(const FixedPath& path) {
  FixedPath topMissing;
  FixedPath parent;
  PathParent(parent, path.View());
  while (!parent.Empty() && !PathExists(parent)) {
    topMissing = parent;
    PathParent(parent, parent.View());
  }
  return topMissing;
}

}  // namespace

void InitDefaultFolders() {
  const char* home = std::getenv("HOME");
  if (!home) return;
  PathJoin(CacheFolder, home, kDataFolderName);
  CreateDirectories(CacheFolder);
  ExcludeFromBackup(CacheFolder.CStr());
  UserFolder = CacheFolder;
}

void EnsureCacheFolder() {
  if (CacheFolder.Empty() || PathExists(CacheFolder)) return;
  const FixedPath topMissing = TopMostMissingAncestor(CacheFolder);
  if (!topMissing.Empty()) CreateDirectories(topMissing);
  CreateDirectories(CacheFolder);
}

void InitFolders() {
  if (FoldersInitialised.load(std::memory_order_acquire)) return;
  InitDefaultFolders();
  DefaultCacheFolder = CacheFolder;
  EnsureCacheFolder();
  FoldersInitialised.store(true, std::memory_order_release);
}

namespace {

// Holds an exclusive flock on a folder while it lives. Launchers sharing a
// folder (one per instance slot) would otherwise truncate or remove each
// other's marker between its write, read-back and removal, and a usable
// folder would fail. Best effort: a folder that cannot be opened or locked
// is tested without it, and the test itself tells what it finds.
class FolderLock {
 public:
  // The lock goes with the descriptor, when the handle closes it.
  explicit FolderLock(const FixedPath& folder) {
    if (!folder_.Open(folder, O_RDONLY | O_DIRECTORY)) return;
    while (flock(folder_.Fd(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  FileHandle folder_;
};

}  // namespace

bool TestFolderWritable(std::string_view folder, int* err) {
  int localErr = 0;
  int& e = err ? *err : localErr;
  e = 0;
  const FolderLock lock{FixedPath(folder)};
  FixedPath marker;
  PathJoin(marker, folder, kMarkerName);
  // O_NOFOLLOW: a symlink planted under the marker's name must not make us
  // create or truncate the file it points to.
  int fd = open(marker.CStr(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    e = errno;
    return false;
  }
  auto fail = [&](int code) {
    e = code;
    if (fd >= 0) close(fd);
    return false;
  };
  ssize_t n = write(fd, kMarkerName, kMarkerLength);
  if (n != static_cast<ssize_t>(kMarkerLength)) return fail(n < 0 ? errno : EIO);
  if (lseek(fd, 0, SEEK_SET) != 0) return fail(errno);
  char back[kMarkerLength];
  n = read(fd, back, kMarkerLength);
  if (n < 0) return fail(errno);
  if (n != static_cast<ssize_t>(kMarkerLength) || std::memcmp(back, kMarkerName, kMarkerLength) != 0) return fail(0);
  const int closing = fd;
  fd = -1;
  if (close(closing) != 0) return fail(errno);
  // lstat: the entry itself must be our regular file, not a link to one.
  struct stat st;
  if (lstat(marker.CStr(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(0);
  if (unlink(marker.CStr()) != 0) return fail(errno);
  return true;
}

namespace {

// One folder of CheckBaseFolder. 1: usable, 0: missing (passes, and the
// sub-folder need not be looked at), -1: unusable (*err set).
int CheckOneFolder(const FixedPath& path, int* err) {
  struct stat st;
  if (stat(path.CStr(), &st) == 0 && S_ISDIR(st.st_mode)) return TestFolderWritable(path, err) ? 1 : -1;
  if (stat(path.CStr(), &st) == 0 && S_ISREG(st.st_mode)) {
    *err = ENOTDIR;
    return -1;
  }
  if (access(path.CStr(), R_OK | W_OK) != 0 && errno != EACCES && errno != EROFS) return 0;
  *err = 0;
  return -1;
}

bool ReportUnusable(DownloadWorker* worker, int err, const FixedPath& path) {
  if (worker) worker->SetPendingState(WorkerState::Stopped);
  ReportFatalError(BuiltinText(BuiltinTextId::Error), ErrorCode::FolderUnusable, 0, err, path.View());
  return false;
}

}  // namespace

bool CheckBaseFolder(DownloadWorker* worker, std::string_view folder) {
  const FixedPath base(folder);
  int err = 0;
  const int baseState = CheckOneFolder(base, &err);
  if (baseState < 0) return ReportUnusable(worker, err, base);
  if (baseState == 0) return true;
  FixedPath sub;
  PathJoin(sub, folder, "Solvenna");
  if (CheckOneFolder(sub, &err) < 0) return ReportUnusable(worker, err, sub);
  return true;
}

namespace {

bool IsDirectory(const FixedPath& path) {
  struct stat st;
  return stat(path.CStr(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A relative path would resolve against whatever the working folder is.
bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

bool ProbeFolder(std::string_view path, FixedPath* probed, int* err) {
  int localErr = 0;
  int& e = err ? *err : localErr;
  e = 0;
  FixedPath target;
  if (probed) *probed = target;
  if (!IsAbsolute(path)) {
    e = EINVAL;
    return false;
  }
  // Walk up to the nearest existing ancestor, remembering the last missing one.
  FixedPath current(path);
  FixedPath topMissing;
  while (!current.Empty() && !PathExists(current)) {
    topMissing = current;
    PathParent(current, current.View());
  }
  if (current.Empty()) {
    e = EINVAL;
    return false;
  }
  target = topMissing.Empty() ? FixedPath(path) : topMissing;
  if (probed) *probed = target;
  const bool wasDirectory = PathExists(target) && IsDirectory(target);
  if (!CreateDirectories(target, &e)) return false;

  FixedPath marker;
  PathJoin(marker, target.View(), kMarkerName);
  FileHandle file;
  bool opened;
  {
    const FolderLock lock(target);  // not under another launcher's read-back
    // O_NOFOLLOW: a link planted under the marker's name must not make us
    // create or truncate the file it points to.
    opened = file.Open(marker, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, &e);
    if (opened) {
      file.Close();
      struct stat st;
      if (lstat(marker.CStr(), &st) == 0 && S_ISREG(st.st_mode)) (void)unlink(marker.CStr());
    }
  }
  if (!wasDirectory && IsDirectoryEmpty(target)) (void)rmdir(target.CStr());
  return opened;
}

bool EnsureFolderCreatable(std::string_view path, int* err) {
  int localErr = 0;
  int& e = err ? *err : localErr;
  if (!IsAbsolute(path)) {
    e = EINVAL;
    return false;
  }
  const FixedPath folder(path);
  if (PathExists(folder)) {
    struct stat st;
    if (stat(folder.CStr(), &st) != 0) {
      e = errno;
      return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    e = ENOTDIR;  // a file is no folder, whatever CreateDirectories would say
    return false;
  }
  const FixedPath topMissing = TopMostMissingAncestor(folder);
  bool made = topMissing.Empty() || CreateDirectories(topMissing, &e);
  if (made) made = CreateDirectories(folder, &e);
  if (made && !IsDirectory(folder)) {
    made = false;
    e = ENOTDIR;
  }
  // CreateDirectories fails without an errno for a path with no parent to
  // create it in; 0 would read as "Success".
  if (!made && e == 0) e = EINVAL;
  return made;
}

uint64_t GetFreeDiskSpace(std::string_view path, int* err) {
  // The nearest existing ancestor's volume; f_bavail * f_frsize (f_bsize is
  // only the preferred I/O size).
  return GetVolumeFreeBytes(FixedPath(path), err);
}

namespace {

// The path's components without "." and empty ones, joined by "/".
String LexicalPath(std::string_view path) {
  String out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

bool IsLauncherOwnFile(std::string_view path) {
  InitFolders();
  const String candidate = LexicalPath(path);
  for (const FixedPath* base : {&CacheFolder, &DefaultCacheFolder}) {
    for (const char* name : {kPreferencesFileName, kInstanceLockFileName, kLinkSocketFileName}) {
      FixedPath own;
      PathJoin(own, base->View(), "launcher");
      PathAppend(own, name);
      if (LexicalPath(own.View()) == candidate) return true;
    }
  }
  return false;
}
