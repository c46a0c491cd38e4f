#pragma once
// One client file's body on its way to disk. Fed by the transfer as the body
// arrives, it unpacks the LZMA-alone stream (or takes the bytes as they are),
// computes the Whirlpool-512 digest of the unpacked bytes as they pass and
// writes them to a temporary next to the file's real name
// ("<name>.part-XXXXXX", mode 0600). Nothing reaches the real name before
// Commit, which the task calls only once the digest has been checked; every
// other way out removes the temporary.
//
// Memory: the decoder's dictionary and probabilities plus kStreamBuffers,
// held as a grant of the client files' MemoryBudget from the body's header
// on. When the grant cannot grow to what the header asks for, the transfer is
// ended and NeededBytes() tells the task how much to wait for before it
// tries again; nothing of that attempt is kept.
//
// Thread rule: BeginBody and ConsumeBody run on the pool worker of the
// transfer; the task's thread calls everything else, and only once the
// request's state has left Pending (or the transfer was waited for).
#include <sys/stat.h>

#include <cstdint>

#include "foundation/file_system.h"
#include "foundation/http_request.h"
#include "foundation/memory_budget.h"
#include "foundation/whirlpool.h"
#include "launcher/error_record.h"
#include "launcher/lzma_unpack.h"

class ClientFileStream : public HttpBodySink {
 public:
  // Receive buffer and small buffers of one transfer, counted with the
  // dictionary.
  static constexpr uint64_t kStreamBuffers = 512 * 1024;

  // `grant` is what the task already holds of `budget` (empty at first).
  ClientFileStream(const FixedPath& path, bool compressed, bool writeFile, MemoryBudget& budget, BudgetGrant grant);
  ~ClientFileStream() override;
  ClientFileStream(const ClientFileStream&) = delete;
  ClientFileStream& operator=(const ClientFileStream&) = delete;

  // Takes only the expected content type; anything else is dropped unread.
  bool BeginBody(int64_t status, const String& contentType) override;
  bool ConsumeBody(const uint8_t* data, size_t size) override;

  // Non-zero when this attempt was ended for want of memory: the grant to
  // wait for before the next one.
  uint64_t NeededBytes() const { return neededBytes; }
  // Ends unpacking: true, or false with *value the error's value.
  bool FinishUnpack(int* value);
  // After FinishUnpack: the digest of every unpacked byte.
  const uint8_t* Digest() const { return digest; }

  // What Commit found: None, or the error code with its errno.
  struct CommitResult {
    ErrorCode code = ErrorCode::None;
    int err = 0;
    bool haveIdentity = false;
    struct stat identity {};  // the file under its real name, after the rename
  };
  // Closes the temporary and renames it to the real name. Any failure
  // removes the temporary.
  CommitResult Commit();
  // Removes the temporary (when there is one) and gives the memory back.
  void Discard();

 private:
  void Write(const uint8_t* data, size_t size);
  bool Admit();
  void CreateTemp();

  FixedPath path;
  bool compressed;
  bool writeFile;
  MemoryBudget& budget;
  BudgetGrant grant;
  LzmaAloneDecoder decoder;
  WhirlpoolState whirlpool;
  uint8_t digest[kWhirlpoolDigestBytes] = {};
  bool accepted = false;
  bool admitted = false;
  uint64_t neededBytes = 0;
  FileHandle temp;      // the temporary while it is being written
  String tempPath;      // empty when none was made
  int createErrno = 0;  // the temporary could not be made
  int writeErrno = 0;   // a write failed; nothing more is written
};
