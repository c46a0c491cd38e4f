#include "launcher/update_image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

UpdateImageFile::UpdateImageFile(const FixedPath& imageFolder, const char* imageName)
    : folder(imageFolder), name(imageName) {
  PathJoin(path, folder.View(), imageName);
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
  if (!CreateDirectories(folder, &err) || !file.Create(AT_FDCWD, path.CStr(), &err)) {
    writeErrno = err != 0 ? err : EIO;
    return false;
  }
  return true;
}

void UpdateImageFile::RemoveLeftovers() {
  // Nothing on the update road walks the folder (the stale walk belongs to
  // the client files, which an update never reaches): each download clears
  // what the ones before it left.
  FileHandle own;
  own.Reset(open(folder.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (own.IsOpen()) RemoveReplacementLeftovers(own.Fd(), name, kOlderReplacementMark);
  ReplaceSite site;
  if (FindReplaceSite(AT_FDCWD, path.CStr(), site)) RemoveReplacementLeftovers(site.folder.Fd(), site.leaf);
}

bool UpdateImageFile::WritePiece() {
  if (piece.empty()) return true;
  int err = 0;
  WriteAll(file.Fd(), piece.data(), piece.size(), &err);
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
  std::vector<uint8_t>().swap(piece);
  if (writeErrno == 0) {
    // A failed close can lose what was written: the image would be short.
    const ReplacementFile::Result committed = file.Commit();
    if (committed.failed != ReplacementFile::Step::Done) writeErrno = committed.err != 0 ? committed.err : EIO;
  }
  if (writeErrno != 0) Discard();
  return writeErrno;
}

void UpdateImageFile::Discard() {
  // Only what this download wrote: an earlier image there (perhaps still
  // attached) is the clean-up's.
  file.Discard();
  std::vector<uint8_t>().swap(piece);
  if (IsDirectoryEmpty(folder)) rmdir(folder.CStr());
}
