#pragma once
// The update image on its way to disk: fed by the image's transfer as the
// body arrives, it writes the bytes to CacheFolder/launcher/update/
// Vostrahel-Setup.dmg in pieces of kPieceBytes, so memory stays at one piece
// whatever the image's size. Only a body of the image's content type is
// written; any other ends the transfer at its first byte.
//
// The image goes to a temporary beside it (ReplacementFile,
// "Vostrahel-Setup.dmg<mark>XXXXXX") and replaces the image only once it is
// complete and closed, by the rule for the user's links
// (foundation/file_system.h): a link to a regular file is followed and
// stays; anything else at the name is replaced by the image. An earlier
// image (perhaps still attached) keeps its bytes until then.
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

  // Before the transfer: removes what earlier downloads of the image left of
  // their temporaries (a run killed or cut off while it downloaded): beside
  // the image's target by the launcher's mark, and in the image's own folder
  // (the launcher's) also by the older form. A temporary another running
  // launcher holds is passed over.
  void RemoveLeftovers();

  bool BeginBody(int64_t status, const String& contentType) override;
  bool ConsumeBody(const uint8_t* data, size_t size) override;

  // After a transfer that ended Done with the image's type: writes the last
  // piece (an empty body makes an empty image) and puts the image in place.
  // 0, or the error number of the first failure (EIO when it had none); on
  // failure the temporary and the emptied folder are removed.
  int Finish();
  // Removes what this download wrote (its temporary) and the folder when it
  // is empty; errors ignored.
  void Discard();

  const FixedPath& Path() const { return path; }
  // The error that ended the transfer (0 while none).
  int WriteError() const { return writeErrno; }

 private:
  bool OpenImage();
  bool WritePiece();

  FixedPath folder;
  FixedPath path;
  String name;

  ReplacementFile file;        // the image's temporary
  std::vector<uint8_t> piece;  // the bytes of the piece being filled
  bool accepted = false;       // the body has the image's content type
  int writeErrno = 0;          // nothing more is written once set
};
