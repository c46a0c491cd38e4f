#include "launcher/update_image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Writes all n bytes at the descriptor's position, over short writes and
// interruptions. 0, or the error number (EIO for a write that takes nothing
// without one).
int WriteAll(int fd, const uint8_t* data, size_t n) {
  size_t written = 0;
  while (written < n) {
    ssize_t w = write(fd, data + written, n - written);
    if (w > 0) {
      written += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return w < 0 && errno != 0 ? errno : EIO;
    }
  }
  return 0;
}

// O_NONBLOCK: opening a FIFO would otherwise wait for a reader for ever;
// O_NOCTTY: a terminal device never becomes ours.
constexpr int kOpenFlags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY;

// A regular file open for writing: truncated, blocking again.
bool TakeRegular(FileHandle* file, int* error) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    *error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    *error = EINVAL;
  } else if (ftruncate(file->fd, 0) != 0) {
    *error = errno;
  } else {
    fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK);
    *error = 0;
    return true;
  }
  file->Close();
  return false;
}

}  // namespace

bool OpenRegularFileForWriting(const FixedPath& path, FileHandle* file, int* error) {
  int err = 0;
  // A file at the name itself is replaced, not rewritten: an earlier
  // update's loop device may still read it (its volume busy), and must keep
  // the bytes it mounted.
  struct stat at;
  if (lstat(path.CStr(), &at) == 0 && S_ISREG(at.st_mode)) unlink(path.CStr());
  if (file->Open(path, kOpenFlags, &err)) {
    if (TakeRegular(file, &err)) return true;
  } else if (err == EISDIR) {
    *error = err;
    return false;
  }
  // Something that is no regular file, or could not be opened as one. Only
  // an entry of our own folder is replaced; a link the user made is left as
  // it is (it names something we do not write).
  struct stat st;
  if (lstat(path.CStr(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
    *error = err != 0 ? err : EINVAL;
    return false;
  }
  if (unlink(path.CStr()) != 0) {
    *error = errno;
    return false;
  }
  // Created afresh: whatever appears at the name meanwhile is not opened.
  if (!file->Open(path, kOpenFlags | O_EXCL | O_NOFOLLOW, &err)) {
    *error = err;
    return false;
  }
  return TakeRegular(file, error);
}

UpdateImageFile::UpdateImageFile(const FixedPath& imageFolder, const char* name) : folder(imageFolder) {
  PathJoin(path, folder.View(), name);
}

UpdateImageFile::~UpdateImageFile() = default;

bool UpdateImageFile::BeginBody(int64_t, const String& contentType) {
  accepted = contentType == kContentType;
  // Taken either way: a body of another type ends the transfer at its first
  // byte (ConsumeBody) instead of being read to its end, however long.
  return true;
}

bool UpdateImageFile::OpenImage() {
  if (file.IsOpen()) return true;
  int err = 0;
  if (!CreateDirectories(folder, &err) || !OpenRegularFileForWriting(path, &file, &err)) {
    writeErrno = err != 0 ? err : EIO;
    return false;
  }
  opened = true;
  return true;
}

bool UpdateImageFile::WritePiece() {
  if (piece.empty()) return true;
  const int err = WriteAll(file.fd, piece.data(), piece.size());
  piece.clear();
  if (err != 0) writeErrno = err;
  return err == 0;
}

bool UpdateImageFile::ConsumeBody(const uint8_t* data, size_t size) {
  if (!accepted || writeErrno != 0) return false;
  if (!OpenImage()) return false;
  if (piece.capacity() < kPieceBytes) piece.reserve(kPieceBytes);
  while (size > 0) {
    const size_t n = std::min<size_t>(size, kPieceBytes - piece.size());
    piece.insert(piece.end(), data, data + n);
    data += n;
    size -= n;
    if (piece.size() == kPieceBytes && !WritePiece()) return false;
  }
  return true;
}

int UpdateImageFile::Finish() {
  if (writeErrno == 0 && OpenImage()) WritePiece();
  int closeErr = 0;
  // A failed close can lose what was written: the image would be short.
  if (!file.Close(&closeErr) && writeErrno == 0) writeErrno = closeErr != 0 ? closeErr : EIO;
  std::vector<uint8_t>().swap(piece);
  if (writeErrno != 0) Discard();
  return writeErrno;
}

void UpdateImageFile::Discard() {
  file.Close();
  std::vector<uint8_t>().swap(piece);
  // Only what this download wrote: an earlier image there (perhaps still
  // attached) is the clean-up's.
  struct stat st;
  if (opened && lstat(path.CStr(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.CStr());
  if (IsDirectoryEmpty(folder)) rmdir(folder.CStr());
}
