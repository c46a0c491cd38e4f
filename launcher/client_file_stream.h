#pragma once
// One client file's body on its way to disk. Fed by the transfer as the body
// arrives, it unpacks the LZMA-alone stream (or takes the bytes as they are)
// on the transfer's thread and hands the unpacked bytes over to a thread of
// its own ("FileWriter"), which computes their Whirlpool-512 digest and
// writes them to a temporary beside the file's final target (a
// ReplacementFile "<name>.vostrahel-tmp-XXXXXX": a link the user made to a regular
// file is followed, and stays); the two work at once. Nothing reaches the
// file before Commit, which the task calls only once the digest has been
// checked; every other way out removes the temporary.
//
// Memory: the decoder's dictionary and probabilities plus kStreamBuffers
// (the transfer's and the hand-over's buffers), held as a grant of the client files' MemoryBudget from the body's
// header on. When the grant cannot grow to what the header asks for, the transfer is ended and NeededBytes() tells the
// task how much to wait for before it tries again; nothing of that attempt is kept.
//
// Thread rule: BeginBody and ConsumeBody run on the pool worker of the
// transfer; Stop may be called by any thread at any time; the task's thread
// calls everything else, and only once the request's state has left Pending
// (or the transfer was waited for). The writer's thread digests and writes
// between the body's start and FinishUnpack, Commit or Discard, which end it
// first.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>

#include "foundation/byte_hand_over.h"
#include "foundation/file_system.h"
#include "foundation/http_request.h"
#include "foundation/memory_budget.h"
#include "foundation/whirlpool.h"

#include "launcher/error_record.h"
#include "launcher/lzma_unpack.h"

// The place of a client file: the folder that holds it, opened (O_PATH),
// and the file's name in it. Every operation on the file goes through the
// folder's descriptor and that one name; the verified file replaces the
// name's final target (foundation/file_system.h: the user's links).
struct ClientFilePlace {
  FileHandle folder;    // not open when the folder could not be opened
  int folderError = 0;  // then why
  String leaf;
};

class ClientFileStream : public HttpBodySink {
 public:
  // The hand-over to the writer's thread: enough buffers that neither side
  // waits for the other's every step (more showed no gain, only memory).
  static constexpr size_t kHandOverBufferBytes = 128 * 1024;
  static constexpr int kHandOverBuffers = 4;
  // Receive buffer and small buffers of one transfer and the hand-over's
  // buffers, counted with the dictionary.
  static constexpr uint64_t kStreamBuffers = 512 * 1024 + kHandOverBuffers * kHandOverBufferBytes;

  // `path` names the file in reports; `place` is where it is written.
  // `grant` is what the task already holds of `budget` (empty at first).
  ClientFileStream(const FixedPath& path, ClientFilePlace place, bool compressed, bool writeFile, MemoryBudget& budget,
                   BudgetGrant grant);
  ~ClientFileStream() override;
  ClientFileStream(const ClientFileStream&) = delete;
  ClientFileStream& operator=(const ClientFileStream&) = delete;

  // Takes only the expected content type; anything else is dropped unread.
  bool BeginBody(int64_t status, const String& contentType) override;
  bool ConsumeBody(const uint8_t* data, size_t size) override;

  // Ends the transfer soon: a body being unpacked stops within one
  // kUnpackStep, and the next (or current) ConsumeBody ends the transfer
  // with a write error. For a quit; nothing of the body is used afterwards.
  void Stop() { stopping.store(true); }
  // The stream's declared size was unpacked (or its end mark came): the
  // transfer was ended there, whatever else the body held, and its
  // (failed) result is not this file's verdict. Only an accepted body, with
  // the expected content type of a 2xx answer, gets this far.
  bool Complete() const;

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
    struct stat identity {};  // the file at its target, after the rename
  };
  // Closes the temporary and renames it over the file's final target. Any
  // failure removes the temporary.
  CommitResult Commit();
  // Removes the temporary (when there is one) and gives the memory back.
  void Discard();

 private:
  void Write(const uint8_t* data, size_t size);
  bool Admit();
  void CreateTemp();

  FixedPath path;
  ClientFilePlace place;
  bool compressed;
  bool writeFile;
  MemoryBudget& budget;
  BudgetGrant grant;
  LzmaAloneDecoder decoder;
  ByteHandOver handOver{kHandOverBufferBytes, kHandOverBuffers};
  // Written by the writer's thread (or by Put's caller when it has none).
  WhirlpoolState whirlpool;
  uint8_t digest[kWhirlpoolDigestBytes] = {};
  bool accepted = false;
  bool admitted = false;
  std::atomic<bool> stopping{false};
  uint64_t neededBytes = 0;
  ReplacementFile temp;  // the temporary while it is being written
  int createErrno = 0;   // the temporary could not be made
  int writeErrno = 0;    // a write failed; nothing more is written
};
