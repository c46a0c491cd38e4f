#pragma once
// File-system helpers: path text operations, the existence test, folder
// creation, copying a descriptor's bytes, line reading, volumes and free space, FileHandle, and
// the rule for the user's links (reading through them, replacing at their
// targets).
//
// Every operation reports failure by its result and, where it has one, by an
// optional error out-parameter (may be null) that receives 0 at the start and
// the errno of the step that failed. Nothing throws or logs.
//
// Thread rule: thread-safe (no state of their own; concurrent users of one
// path see the file system's own races); the classes say their own.
#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "platform/backup_exclusion.h"  // ExcludeFromBackup
#include "platform/unique_fd.h"

#include "foundation/fixed_path.h"
#include "foundation/string.h"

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

// Writes all of `count` bytes at the descriptor's position, continuing short
// writes and retrying EINTR. False with *error := the errno (EIO for a write
// that takes nothing without one).
bool WriteAll(int fd, const void* data, size_t count, int* error = nullptr);

// Copies what is left of `in` from its position to `out` at its position:
// by the kernel (copy_file_range, then sendfile where that is refused, as
// between two volumes), through a buffer where the kernel refuses both.
// Short writes are continued and EINTR retried. True at the end of `in`;
// false with *error := the errno of the step that failed (EIO for a write
// that takes nothing).
bool CopyFileData(int in, int out, int* error = nullptr);

// --- The user's links ---
//
// A link the user made in the user's own folders is the user's choice (data
// moved to another disk and linked back, a dotfile kept in a managed
// folder): the launcher's files are read through links, any chain of them,
// and a file is replaced at the link's final target, so that the link stays
// as it was made and the bytes land where the user put the file. Only a
// regular file is read or replaced there: a name that is anything else (a
// FIFO, a device, a folder, a socket, a link to one of those, a link leading
// nowhere, a loop of links) is never opened, and a replacement puts a
// regular file at the name itself. Replacing is atomic: a temporary beside
// the target, renamed over it once complete, so a crash or a full disk
// leaves the old file or the new one, never a part.
//
// OpenRegularForReading, FindReplaceSite and ReplacementFile are that rule;
// every reader and writer of the user's files uses them. Deliberate
// exceptions that never follow a link:
// - instance.lock: a lock taken through a link would lock some other file
//   (and a dangling link would have its target created); a link there stops
//   the launcher instead.
// - the folder-check marker (".quelt_launcher"): it tests whether the folder
//   itself can be written; through a link it would test (and then remove) a
//   file elsewhere.
// - the walk that removes stale temporaries below the launcher folder: it
//   must not descend into trees the user linked, which hold the user's own
//   files; each file clears the leftovers of its own temporaries in its real
//   folder instead (RemoveReplacementLeftovers).
// - a move the client asked for (app/deferred_moves.h): it puts the moved
//   file at the name itself, as rename(2) does, a link there included
//   (ReplacementFile::CreateAtName).
//
// Every temporary of the launcher is named "<stem><kReplacementMark>XXXXXX",
// so that a leftover is told by a mark that no one else's names carry.

// The launcher's own mark for its temporaries.
inline constexpr char kReplacementMark[] = ".vostrahel-tmp-";
// The form older launchers gave their temporaries, "<stem>.part-XXXXXX". A
// user's own file may be named so (data.pak.part-backup): a name of this form
// counts as a leftover only inside the launcher's own folder.
inline constexpr char kOlderReplacementMark[] = ".part-";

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

// An open file: the descriptor (a UniqueFd) and the path it was opened with.
// Owns the descriptor: it is closed when the handle is destroyed, reopened or
// reset, unless the user closed it (Close) or released it. Move-only.
//
// Thread rule: one thread at a time.
class FileHandle {
 public:
  // Opens path with the given open(2) flags (close-on-exec is always added)
  // and mode 0600 when the flags create it. Closes a descriptor the handle
  // held before. True on success; *error := 0 or the errno.
  bool Open(const FixedPath& path, int flags, int* error = nullptr);

  // Holds fd from now on (-1: nothing), closing the one held before; the
  // path is left as it is. errno is kept, so that the errno of the call
  // that made fd can be read after Reset(call(...)).
  void Reset(int fd = -1);

  // Closes the descriptor (when open). True when close succeeded or nothing
  // was open; *error := the close's errno on failure.
  bool Close(int* error = nullptr);

  // Gives up ownership: returns the descriptor and holds -1.
  int Release() { return fd_.release(); }

  int Fd() const { return fd_.get(); }  // -1 when no file is open
  bool IsOpen() const { return fd_.get() >= 0; }

  FixedPath path;  // the path it was opened with

 private:
  UniqueFd fd_;
};

// Where a name's file is replaced: the folder that holds the name's final
// target (open as O_PATH) and the target's own name in it.
struct ReplaceSite {
  FileHandle folder;
  String leaf;
};

// The site of `name` (relative to the folder open as folderFd, or AT_FDCWD;
// it may hold folders, which are reached through links like any other): when
// the name is a link, or a chain of at most 40 links, that ends at a regular
// file, that file in its own folder; otherwise the name itself. False, with
// *error := the errno, when the folder holding the site cannot be opened.
bool FindReplaceSite(int folderFd, const char* name, ReplaceSite& site, int* error = nullptr);

// A new file that replaces a name atomically. Create makes a temporary
// beside the name's final target (FindReplaceSite):
// "<stem><kReplacementMark>XXXXXX", the stem being the target's name (cut
// before a UTF-8 sequence when the whole would not fit a folder entry),
// XXXXXX six letters or digits; created exclusively, never through a link,
// close-on-exec, mode 0600, or the permission bits of the regular file it
// replaces (as a rewrite in place would keep them). Commit renames it over
// the target; until then nothing under the name changes. Discard, a failed
// Commit and the destructor remove the temporary. While it lives it holds an
// exclusive flock, which tells the removal of leftovers
// (RemoveLeftoverTemporary) that it is no leftover, whichever process or
// launcher looks.
//
// One case is not atomic: in a folder with the sticky bit (a shared 1777
// folder), another user's file may not be renamed over even where we may
// write it. Where the rename is refused for that reason, Commit rewrites the
// target in place instead (through the user's link, as a writer of the file
// would), from the temporary, which keeps the bytes until the rewrite is
// complete.
//
// Thread rule: one thread at a time; the owner may hand the descriptor to
// another thread between Create and Commit (or Discard) and take it back.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // True with the temporary open for reading and writing; false with
  // *error := the errno of the step that failed (finding the site, or
  // creating the temporary).
  bool Create(int folderFd, const char* name, int* error = nullptr);
  // The same beside the name itself, which Commit replaces whatever it is
  // (a link included, which is not followed), as rename(2) would.
  bool CreateAtName(int folderFd, const char* name, int* error = nullptr);

  // What Commit did: Done, or the step that failed with its errno (Create:
  // there was no temporary to commit, err being the failed Create's errno,
  // or ENOENT when none was made; Rewrite: the rewrite in place of a file
  // the sticky rule keeps from being replaced).
  enum class Step { Done, Create, Sync, Close, Rename, Rewrite };
  struct Result {
    Step failed = Step::Done;
    int err = 0;
    bool haveIdentity = false;  // the target is the file written (no one replaced it meanwhile)
    struct stat identity {};    // the target's status after the rename
  };
  // Flushes it to the disk first when `sync`, closes it and renames it over
  // the target.
  Result Commit(bool sync = false);
  // Closes and removes the temporary (when there is one).
  void Discard();

  int Fd() const { return file.Fd(); }
  bool IsOpen() const { return file.IsOpen(); }

 private:
  bool CreateAtSite(int* error);
  bool RewriteTarget(bool sync, Result& result);

  ReplaceSite site;
  FileHandle file;
  FileHandle lock;         // a second descriptor of the same open file: holds the flock until after the rename
  String tempName;         // in site.folder; empty when there is none
  int createErr = ENOENT;  // why there is no temporary
};

// The part of `leaf` a temporary "<stem><mark>XXXXXX" starts with: all of
// it, or as much as leaves room for the mark and the six characters in the
// longest name a folder takes (cut before a UTF-8 sequence, so listings
// still show a readable name).
String ReplacementStem(std::string_view leaf, std::string_view mark = kReplacementMark);
// "<anything><mark>" and six letters or digits.
bool IsReplacementTempName(std::string_view name, std::string_view mark = kReplacementMark);
// Removes `name` (relative to folderFd, or AT_FDCWD) when it is a regular
// file (a link is neither followed nor removed) and no live ReplacementFile
// holds it. True when it was removed.
bool RemoveLeftoverTemporary(int folderFd, const char* name);
// Removes the temporaries of `leaf` that an earlier run left in the folder
// open as folderFd (RemoveLeftoverTemporary of every name made of
// ReplacementStem(leaf, mark), mark and six letters or digits). Only the
// launcher's own mark is taken anywhere; kOlderReplacementMark only inside
// the launcher's own folder. Returns how many it removed.
int RemoveReplacementLeftovers(int folderFd, std::string_view leaf, std::string_view mark = kReplacementMark);
