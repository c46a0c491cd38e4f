#include "foundation/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "platform/path_separator.h"

namespace {
void SetError(int* error, int value) {
  if (error) *error = value;
}

// The path itself, or its nearest ancestor that exists ("" when none does).
FixedPath NearestExisting(const FixedPath& path) {
  FixedPath probe = path;
  while (!probe.Empty() && !PathExists(probe)) PathParent(probe, probe.View());
  return probe;
}

}  // namespace

FixedPath& PathJoin(FixedPath& out, std::string_view base, std::string_view name) {
  if (base.empty()) {
    out.Assign(name);
    return out;
  }
  // base or name may be views into out: build aside, then move in.
  FixedPath joined(base);
  PathAppend(joined, name);
  out = std::move(joined);
  return out;
}

FixedPath& PathAppend(FixedPath& path, std::string_view name) {
  if (!path.Empty() && !IsPathSeparator(path.Back())) path.Append('/');
  path.Append(name);
  return path;
}

FixedPath& PathParent(FixedPath& out, std::string_view path) {
  size_t cut = 0;
  for (size_t i = path.size(); i > 1; --i) {
    if (IsPathSeparator(path[i - 1])) {
      cut = i - 1;
      break;
    }
  }
  out.Assign(path.substr(0, cut));
  return out;
}

bool PathAppendInside(FixedPath& base, std::string_view relative) {
  FixedPath joined = base;
  const size_t floor = joined.Size();
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (joined.Size() == floor) return false;
      FixedPath parent;
      PathParent(parent, joined.View());
      // PathParent keeps a leading separator's text: never below the floor.
      joined.Truncate(parent.Size() < floor ? floor : parent.Size());
      continue;
    }
    PathAppend(joined, part);
  }
  base = std::move(joined);
  return true;
}

bool PathExists(const char* path) {
  if (::access(path, R_OK | W_OK) == 0) return true;
  return errno == EACCES || errno == EROFS;
}

bool CreateDirectories(const FixedPath& path, int* error) {
  SetError(error, 0);
  if (PathExists(path)) return true;
  FixedPath parent;
  PathParent(parent, path.View());
  if (!parent.Empty()) {
    if (!PathExists(parent) && !CreateDirectories(parent, error)) return false;
    if (PathExists(parent)) {
      if (::mkdir(path.CStr(), 0775) != 0 && errno != EEXIST) {
        SetError(error, errno);
        return false;
      }
    }
  }
  return PathExists(path);
}

bool IsDirectoryEmpty(const char* path) {
  struct stat info;
  if (::stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  DIR* dir = ::opendir(path);
  if (!dir) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool WriteAll(int fd, const void* data, size_t count, int* error) {
  SetError(error, 0);
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno != 0 ? errno : EIO);
      return false;
    }
    if (written == 0) {
      // A write that takes nothing would loop forever; no errno is set.
      SetError(error, EIO);
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

namespace {

enum class KernelCopy { Done, Refused, Failed };

// Repeats one of the kernel's copies (`step`: bytes moved, 0 at the end, -1
// with errno) to the end of the source. One that moves nothing at all hands
// over to the next way too: a file whose size says 0 (many of /proc and
// /sys) can end a kernel copy at once although reads give bytes.
template <typename Step>
KernelCopy CopyByKernel(Step step, int* error) {
  for (bool moved = false;;) {
    const ssize_t n = step();
    if (n > 0) {
      moved = true;
      continue;
    }
    if (n == 0) return moved ? KernelCopy::Done : KernelCopy::Refused;
    if (errno == EINTR) continue;
    // Refusals of this pair of files, not failures of the copy.
    if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS || errno == EBADF || errno == EPERM)
      return KernelCopy::Refused;
    SetError(error, errno);
    return KernelCopy::Failed;
  }
}

}  // namespace

bool CopyFileData(int in, int out, int* error) {
  SetError(error, 0);
  // The kernel copies without bringing the bytes up to us; copy_file_range
  // refuses some pairs of files (EXDEV between volumes of a kind that cannot
  // copy across, EINVAL, EOPNOTSUPP, ENOSYS), sendfile takes most of those,
  // and a buffer takes the rest. All three go on from the descriptors'
  // positions, so each takes over where the one before stopped.
  constexpr size_t kStep = size_t{1} << 30;
  for (const bool ranged : {true, false}) {
    const KernelCopy copied = CopyByKernel(
        [&] {
          return ranged ? ::copy_file_range(in, nullptr, out, nullptr, kStep, 0) : ::sendfile(out, in, nullptr, kStep);
        },
        error);
    if (copied == KernelCopy::Done) return true;
    if (copied == KernelCopy::Failed) return false;
  }
  constexpr size_t kChunk = 256 * 1024;
  const std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    const ssize_t got = ::read(in, chunk.get(), kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      return false;
    }
    if (got == 0) return true;
    if (!WriteAll(out, chunk.get(), static_cast<size_t>(got), error)) return false;
  }
}

String& ReadLine(String& out, int fd) {
  out.clear();
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  char bytes[1024];
  ssize_t got;
  do {
    got = ::read(fd, bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return out;
  const size_t count = static_cast<size_t>(got);
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      size_t next = i + 1;
      if (bytes[i] == '\r' && next < count && bytes[next] == '\n') ++next;
      out.assign(bytes, i);
      if (start >= 0) ::lseek(fd, start + static_cast<off_t>(next), SEEK_SET);
      return out;
    }
  }
  out.assign(bytes, count);
  return out;
}

uint64_t GetVolumeId(const FixedPath& path) {
  // st_dev names the mounted volume; statvfs's f_fsid is 0 on file systems
  // that leave it undefined, which would make every such volume "the same".
  const FixedPath probe = NearestExisting(path);
  struct stat info;
  if (probe.Empty() || ::stat(probe.CStr(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_dev);
}

uint64_t GetVolumeFreeBytes(const FixedPath& path, int* error) {
  SetError(error, 0);
  const FixedPath probe = NearestExisting(path);
  if (probe.Empty()) {
    SetError(error, ENOENT);
    return 0;
  }
  struct statvfs info;
  if (::statvfs(probe.CStr(), &info) != 0) {
    SetError(error, errno);
    return 0;
  }
  // f_bavail counts fragments of f_frsize bytes; f_bsize is only the
  // preferred I/O size and may differ.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

RegularOpen OpenRegularForReading(FileHandle& file, int folderFd, const char* name, const FixedPath& path, int* error) {
  file.Close();
  file.path = path;
  SetError(error, 0);
  auto status = [&](int err) {
    if (err == ENOENT) return RegularOpen::Missing;
    if (err == ELOOP || err == ENXIO) return RegularOpen::NotRegular;
    SetError(error, err);
    return RegularOpen::Failed;
  };
  // The status first, so that nothing but a regular file is ever opened; the
  // open's own status then tells whether it is still one.
  struct stat info;
  if (::fstatat(folderFd, name, &info, 0) != 0) return status(errno);
  if (!S_ISREG(info.st_mode)) return RegularOpen::NotRegular;
  const int fd = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return status(errno);
  file.Reset(fd);
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    file.Close();
    return status(err);
  }
  if (!S_ISREG(info.st_mode)) {
    file.Close();
    return RegularOpen::NotRegular;
  }
  return RegularOpen::Opened;
}

bool FileHandle::Open(const FixedPath& openPath, int flags, int* error) {
  Close();
  path = openPath;
  SetError(error, 0);
  fd_.Reset(::open(path.CStr(), flags | O_CLOEXEC, 0600));
  if (!IsOpen()) {
    SetError(error, errno);
    return false;
  }
  return true;
}

void FileHandle::Reset(int fd) {
  const int kept = errno;
  fd_.Reset(fd);
  errno = kept;
}

bool FileHandle::Close(int* error) {
  SetError(error, 0);
  if (!IsOpen()) return true;
  // Closed here rather than by the UniqueFd, which cannot tell the result.
  if (::close(fd_.release()) != 0) {
    SetError(error, errno);
    return false;
  }
  return true;
}

namespace {

// Splits a name into the folder part and the last component: "a/b/c" is
// "a/b" and "c", "/c" is "/" and "c", "c" is "." and "c".
void SplitName(std::string_view name, String& parent, String& leaf) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    parent = ".";
    leaf = String(name);
    return;
  }
  parent = slash == 0 ? String("/") : String(name.substr(0, slash));
  leaf = String(name.substr(slash + 1));
}

bool OpenFolder(FileHandle& folder, int at, const String& name, int* error) {
  folder.Close();
  const int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  folder.Reset(fd);
  return true;
}

constexpr int kMaxLinks = 40;  // as the kernel's own walk
constexpr char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsTempLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool FindReplaceSite(int folderFd, const char* name, ReplaceSite& site, int* error) {
  SetError(error, 0);
  String parent;
  SplitName(name, parent, site.leaf);
  if (!OpenFolder(site.folder, folderFd, parent, error)) return false;
  // Follow the chain by hand, one link at a time, each from the folder of
  // the link that holds it, so the end is known as a folder and a name.
  FileHandle folder;
  folder.Reset(::fcntl(site.folder.Fd(), F_DUPFD_CLOEXEC, 0));
  if (!folder.IsOpen()) return true;  // the name itself
  String leaf = site.leaf;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat info;
    if (::fstatat(folder.Fd(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISREG(info.st_mode)) {
      if (hops == 0) return true;
      site.folder = std::move(folder);
      site.leaf = std::move(leaf);
      return true;
    }
    if (!S_ISLNK(info.st_mode)) return true;
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(folder.Fd(), leaf.c_str(), text, sizeof text);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return true;
    String next;
    SplitName(std::string_view(text, static_cast<size_t>(length)), parent, next);
    FileHandle nextFolder;
    if (!OpenFolder(nextFolder, text[0] == '/' ? AT_FDCWD : folder.Fd(), parent, nullptr)) return true;
    folder = std::move(nextFolder);
    leaf = std::move(next);
  }
  return true;  // a chain too long, or a loop
}

String ReplacementStem(std::string_view leaf, std::string_view mark) {
  const size_t room = NAME_MAX - mark.size() - 6;
  if (leaf.size() <= room) return String(leaf);
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
  return String(leaf.substr(0, cut != 0 ? cut : room));  // no UTF-8 at all: cut anywhere
}

bool IsReplacementTempName(std::string_view name, std::string_view mark) {
  if (name.size() < mark.size() + 7) return false;
  if (name.substr(name.size() - 6 - mark.size(), mark.size()) != mark) return false;
  for (char c : name.substr(name.size() - 6)) {
    if (!IsTempLetter(c)) return false;
  }
  return true;
}

bool RemoveLeftoverTemporary(int folderFd, const char* name) {
  FileHandle file;
  file.Reset(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened, now;
  if (!file.IsOpen() || ::fstat(file.Fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  // A live temporary's writer holds the lock; a leftover's lock went with
  // its process. Held, it also keeps a writer from taking this file while
  // it goes.
  if (::flock(file.Fd(), LOCK_EX | LOCK_NB) != 0) return false;
  if (::fstatat(folderFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != opened.st_dev ||
      now.st_ino != opened.st_ino)
    return false;
  return ::unlinkat(folderFd, name, 0) == 0;
}

int RemoveReplacementLeftovers(int folderFd, std::string_view leaf, std::string_view mark) {
  const String prefix = ReplacementStem(leaf, mark) + String(mark);
  const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    if (IsReplacementTempName(name, mark) && RemoveLeftoverTemporary(folderFd, entry->d_name)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

bool ReplacementFile::Create(int folderFd, const char* name, int* error) {
  Discard();
  SetError(error, 0);
  if (!FindReplaceSite(folderFd, name, site, &createErr)) {
    SetError(error, createErr);
    return false;
  }
  return CreateAtSite(error);
}

bool ReplacementFile::CreateAtName(int folderFd, const char* name, int* error) {
  Discard();
  SetError(error, 0);
  String parent;
  SplitName(name, parent, site.leaf);
  if (!OpenFolder(site.folder, folderFd, parent, &createErr)) {
    SetError(error, createErr);
    return false;
  }
  return CreateAtSite(error);
}

bool ReplacementFile::CreateAtSite(int* error) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const String stem = ReplacementStem(site.leaf) + String(kReplacementMark);
  for (int attempt = 0; attempt < 100; ++attempt) {
    String temp = stem;
    for (int i = 0; i < 6; ++i) temp += kTempLetters[random() % (sizeof kTempLetters - 1)];
    const int fd = ::openat(site.folder.Fd(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Locked through a second descriptor of the same open file, so that
      // closing the first before the rename keeps the lock. A remover that
      // took the new file before the lock leaves it unlinked: then another
      // name.
      FileHandle locking;
      locking.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
      struct stat made;
      if (!locking.IsOpen() || ::flock(locking.Fd(), LOCK_EX) != 0 || ::fstat(fd, &made) != 0) {
        createErr = errno;
        ::close(fd);
        ::unlinkat(site.folder.Fd(), temp.c_str(), 0);
        SetError(error, createErr);
        return false;
      }
      if (made.st_nlink == 0) {
        ::close(fd);
        continue;
      }
      lock = std::move(locking);
      file.Reset(fd);
      file.path = FixedPath(temp);
      tempName = std::move(temp);
      createErr = 0;
      struct stat old;
      if (::fstatat(site.folder.Fd(), site.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(fd, old.st_mode & 07777);
      return true;
    }
    if (errno != EEXIST) break;
  }
  createErr = errno;
  SetError(error, createErr);
  return false;
}

namespace {

// Whether a refused rename over `leaf` is the sticky rule's: in a folder
// with the sticky bit only the owner of a file (or of the folder) may
// rename over it, whoever may write it.
bool StickyRuleRefuses(int folderFd, const char* leaf, int err) {
  if (err != EPERM && err != EACCES) return false;
  struct stat folder, target;
  if (::fstat(folderFd, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 || folder.st_uid == ::geteuid()) return false;
  return ::fstatat(folderFd, leaf, &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
         target.st_uid != ::geteuid();
}

}  // namespace

bool ReplacementFile::RewriteTarget(bool sync, Result& result) {
  auto failed = [&](int err) {
    result.failed = Step::Rewrite;
    result.err = err != 0 ? err : EIO;
    return false;
  };
  // Never created: only the file that stands there, and only a regular one.
  FileHandle target;
  target.Reset(
      ::openat(site.folder.Fd(), site.leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat written, now;
  if (!target.IsOpen() || ::fstat(target.Fd(), &now) != 0) return failed(errno);
  if (!S_ISREG(now.st_mode)) return failed(EISDIR);
  // The temporary's bytes, read through the lock's descriptor (the same
  // open file, whose position the writes left at the end).
  int err = 0;
  if (::fstat(lock.Fd(), &written) != 0 || ::lseek(lock.Fd(), 0, SEEK_SET) != 0) return failed(errno);
  if (!CopyFileData(lock.Fd(), target.Fd(), &err)) return failed(err);
  if (::ftruncate(target.Fd(), written.st_size) != 0 || (sync && ::fsync(target.Fd()) != 0) ||
      ::fstat(target.Fd(), &now) != 0)
    return failed(errno);
  // A deferred write error may only show at close.
  if (!target.Close(&err)) return failed(err);
  result.haveIdentity = true;
  result.identity = now;
  return true;
}

ReplacementFile::Result ReplacementFile::Commit(bool sync) {
  Result result;
  if (tempName.empty()) {
    result.failed = Step::Create;
    result.err = createErr != 0 ? createErr : ENOENT;
    return result;
  }
  struct stat written;
  const bool haveWritten = ::fstat(file.Fd(), &written) == 0;
  int err = 0;
  if (sync && ::fsync(file.Fd()) != 0) {
    result.failed = Step::Sync;
    result.err = errno;
  } else if (!file.Close(&err)) {
    result.failed = Step::Close;
    result.err = err;
  } else if (::renameat(site.folder.Fd(), tempName.c_str(), site.folder.Fd(), site.leaf.c_str()) != 0) {
    err = errno;
    if (!StickyRuleRefuses(site.folder.Fd(), site.leaf.c_str(), err)) {
      result.failed = Step::Rename;
      result.err = err;
    } else {
      RewriteTarget(sync, result);  // the temporary goes once the target holds its bytes
    }
  } else {
    tempName.clear();
    // The rename changed the change time: the identity is taken after it,
    // and only while the target is still what was written.
    struct stat now;
    if (haveWritten && ::fstatat(site.folder.Fd(), site.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == written.st_dev && now.st_ino == written.st_ino) {
      result.haveIdentity = true;
      result.identity = now;
    }
  }
  Discard();
  createErr = ENOENT;
  return result;
}

void ReplacementFile::Discard() {
  file.Close();
  if (!tempName.empty()) ::unlinkat(site.folder.Fd(), tempName.c_str(), 0);
  tempName.clear();
  lock.Close();  // last: until the name is gone, it is no leftover
}
