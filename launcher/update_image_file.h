#pragma once
// The update image on its way to disk: fed by the image's transfer as the
// body arrives, it writes the bytes to CacheFolder/launcher/update/
// Vostrahel-Setup.dmg in pieces of kPieceBytes, so memory stays at one piece
// whatever the image's size. Only a body of the image's content type is
// written; any other ends the transfer at its first byte.
//
// The image is written only as a regular file: whatever else sits at its
// name (a FIFO, a socket, a device node) is removed first, a link the user
// made is followed to a regular file, and anything else counts as a write
// failure. Opening never blocks.
//
// Thread rule: BeginBody and ConsumeBody run on the pool worker of the
// transfer; the owner calls Finish and Discard, and reads the results, only
// once the request's state has left Pending (or the transfer was waited for).
#include <cstdint>
#include <vector>

#include "foundation/file_system.h"
#include "foundation/fixed_path.h"
#include "foundation/http_request.h"

class UpdateImageFile : public HttpBodySink {
 public:
  static constexpr const char* kContentType = "application/octet-stream";
  static constexpr uint64_t kPieceBytes = 1048576;

  // folder: where the image goes (created when missing); name: its name there.
  UpdateImageFile(const FixedPath& folder, const char* name);
  ~UpdateImageFile() override;
  UpdateImageFile(const UpdateImageFile&) = delete;
  UpdateImageFile& operator=(const UpdateImageFile&) = delete;

  bool BeginBody(int64_t status, const String& contentType) override;
  bool ConsumeBody(const uint8_t* data, size_t size) override;

  // After a transfer that ended Done with the image's type: writes the last
  // piece (an empty body makes an empty file) and closes the file. 0, or the
  // error number of the first failure (EIO when it had none); on failure
  // the image and its emptied folder are removed.
  int Finish();
  // Removes what this download wrote (only a regular file; nothing when it
  // never opened the image) and the folder when it is empty; errors ignored.
  void Discard();

  const FixedPath& Path() const { return path; }
  // The error that ended the transfer (0 while none).
  int WriteError() const { return writeErrno; }

 private:
  bool OpenImage();
  bool WritePiece();

  FixedPath folder;
  FixedPath path;
  FileHandle file;
  std::vector<uint8_t> piece;  // the bytes of the piece being filled
  bool accepted = false;       // the body has the image's content type
  bool opened = false;         // the image was opened (and truncated) for this body
  int writeErrno = 0;          // nothing more is written once set
};

// Opens path for writing as a regular file, created with mode 0600 and
// truncated, without blocking: a regular file at path is replaced by a new
// one (whoever still reads the old one keeps its bytes), a link is followed;
// anything at path that is neither a regular file, a link nor a folder is
// removed first. True with the
// file in *file; false with the error number in *error (EINVAL for a link to
// something other than a regular file).
bool OpenRegularFileForWriting(const FixedPath& path, FileHandle* file, int* error);
