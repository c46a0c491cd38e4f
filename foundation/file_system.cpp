#include "foundation/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Writes all of `count` bytes, continuing after short writes and EINTR.
bool WriteAll(int fd, const char* bytes, size_t count, int* error) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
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

bool CopyFile(const char* source, const char* destination, bool overwrite, int* error) {
  SetError(error, 0);
  if (!overwrite && PathExists(destination)) {
    SetError(error, EEXIST);
    return false;
  }
  const int in = ::open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetError(error, errno);
    return false;
  }
  const int out = ::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    SetError(error, errno);
    ::close(in);
    return false;
  }
  char chunk[16384];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out, chunk, static_cast<size_t>(got), error)) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // A deferred write error (NFS, a full disk) may only show at close; the
  // caller deletes the source after a success, so it must count.
  if (::close(out) != 0 && ok) {
    SetError(error, errno);
    ok = false;
  }
  return ok;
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

RegularOpen OpenRegularForReading(FileHandle& file, int folderFd, const char* name, const FixedPath& path,
                                  int* error) {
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
  file.fd = fd;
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

FileHandle::~FileHandle() { Close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd = std::exchange(other.fd, -1);
    path = std::move(other.path);
  }
  return *this;
}

bool FileHandle::Open(const FixedPath& openPath, int flags, int* error) {
  Close();
  path = openPath;
  SetError(error, 0);
  const int opened = ::open(path.CStr(), flags | O_CLOEXEC, 0600);
  if (opened < 0) {
    SetError(error, errno);
    return false;
  }
  fd = opened;
  return true;
}

bool FileHandle::Close(int* error) {
  SetError(error, 0);
  if (fd < 0) return true;
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0) {
    SetError(error, errno);
    return false;
  }
  return true;
}

int FileHandle::Release() { return std::exchange(fd, -1); }
