#pragma once
// File-system helpers: path text operations, the existence test, folder
// creation, copying, line reading, volumes and free space, and FileHandle.
//
// Every operation reports failure by its result and, where it has one, by an
// optional error out-parameter (may be null) that receives 0 at the start and
// the errno of the step that failed. Nothing throws or logs.
//
// Thread rule: thread-safe (no state of their own; concurrent users of one
// path see the file system's own races).
#include <cstdint>
#include <string_view>

#include "foundation/fixed_path.h"
#include "foundation/string.h"
#include "platform/backup_exclusion.h"  // ExcludeFromBackup

// Separators are the platform's (platform/path_separator.h): on Linux only
// "/"; ":" and "\" are ordinary characters of a name.

// out := base, "/" unless base is empty or ends with a separator, then name.
// Returns out. `out` may be the same object as `base`.
FixedPath& PathJoin(FixedPath& out, std::string_view base, std::string_view name);

// The same in place: appends "/" (unless path is empty or ends with a
// separator) and name.
FixedPath& PathAppend(FixedPath& path, std::string_view name);

// out := the text before the path's last separator that stands after its
// first character; empty when there is none. `out` may be the same object as
// `path`.
FixedPath& PathParent(FixedPath& out, std::string_view path);

// Appends the components of `relative` to `base` by their text: empty and
// "." components are dropped and ".." takes back the component appended
// before it. False (base unchanged) when a ".." would climb above base:
// the result always lies inside base, whatever links lie below it, since no
// ".." is left for the system to resolve. "/beta" appends "beta".
bool PathAppendInside(FixedPath& base, std::string_view relative);

// True when access(path, R_OK | W_OK) succeeds or fails with EACCES or EROFS:
// a path we may not write, on a read-only volume or below a folder we may not
// search counts as existing.
bool PathExists(const char* path);
inline bool PathExists(const FixedPath& path) { return PathExists(path.CStr()); }

// Creates the folder and its missing ancestors (mode 0775). True when the
// path exists afterwards (also when it already named a file). A single name
// without a separator after its first character is never created.
bool CreateDirectories(const FixedPath& path, int* error = nullptr);

// The path is a directory holding nothing but "." and "..".
bool IsDirectoryEmpty(const char* path);
inline bool IsDirectoryEmpty(const FixedPath& path) { return IsDirectoryEmpty(path.CStr()); }

// Copies a file in 16 KiB chunks; the destination gets mode 0644 and is
// truncated first. Without overwrite an existing destination fails with
// EEXIST. Every write is checked (short writes are continued, EINTR retried;
// a write that takes nothing fails with EIO when errno says nothing) and the
// destination's close must succeed. The destination keeps what was written
// before a failure.
bool CopyFile(const char* source, const char* destination, bool overwrite, int* error = nullptr);
inline bool CopyFile(const FixedPath& source, const FixedPath& destination, bool overwrite,
                     int* error = nullptr) {
  return CopyFile(source.CStr(), destination.CStr(), overwrite, error);
}

// Reads one line of at most 1,024 bytes from the descriptor's position.
// out := the text before the first CR or LF among the bytes read, and the
// descriptor is set just past that line end (CR LF counts as one); without a
// line end out is all bytes read. A failed read or the end of the file gives
// an empty text and leaves the position unchanged. Returns out.
String& ReadLine(String& out, int fd);

// The device number (st_dev) of the volume holding the path or its nearest
// existing ancestor: two paths lie on one volume when their ids are equal.
// 0 on failure (an empty path fails).
uint64_t GetVolumeId(const FixedPath& path);

// Bytes available to unprivileged users (f_bavail * f_frsize) on the volume
// holding the path or its nearest existing ancestor; 0 on failure, with the
// errno in *error.
uint64_t GetVolumeFreeBytes(const FixedPath& path, int* error = nullptr);

// Marks the folder as excluded from system backups (a no-op that succeeds on
// Linux, see platform/backup_exclusion.h).
inline bool ExcludeFromBackup(const FixedPath& path) { return ExcludeFromBackup(path.CStr()); }

class FileHandle;

// How OpenRegularForReading ended.
enum class RegularOpen {
  Opened,      // a regular file, open for reading
  Missing,     // nothing there (ENOENT: also a link that leads nowhere)
  NotRegular,  // a folder, FIFO, device, socket, or a loop of links: not opened
  Failed,      // the status or the open failed otherwise (*error)
};
// Opens the existing file `name` (relative to the folder open as folderFd,
// or AT_FDCWD) for reading, following links, without blocking, and only when
// it is a regular file: nothing else is opened, since a FIFO's open would
// wait for a writer and a device may act on being opened. *error := 0 or the
// errno of the step that failed. file.path := path (for reports).
RegularOpen OpenRegularForReading(FileHandle& file, int folderFd, const char* name, const FixedPath& path,
                                  int* error = nullptr);

// An open file: the descriptor and the path it was opened with. Owns the
// descriptor: it is closed when the handle is destroyed or reopened, unless
// the user closed it (Close, or close() and fd := -1) or released it.
//
// Thread rule: one thread at a time.
class FileHandle {
public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens path with the given open(2) flags (close-on-exec is always added)
  // and mode 0600 when the flags create it. Closes a descriptor the handle
  // held before. True on success; *error := 0 or the errno.
  bool Open(const FixedPath& path, int flags, int* error = nullptr);

  // Closes the descriptor (when open). True when close succeeded or nothing
  // was open; *error := the close's errno on failure.
  bool Close(int* error = nullptr);

  // Gives up ownership: returns the descriptor and sets fd to -1.
  int Release();

  bool IsOpen() const { return fd >= 0; }

  int fd = -1;      // -1 when no file is open
  FixedPath path;   // the path it was opened with
};
