#include "launcher/client_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "launcher/client_binary_download.h"

ClientFileStream::ClientFileStream(const FixedPath& path_, ClientFilePlace place_, bool compressed_, bool writeFile_,
                                   MemoryBudget& budget_, BudgetGrant grant_)
    : path(path_),
      place(std::move(place_)),
      compressed(compressed_),
      writeFile(writeFile_),
      budget(budget_),
      grant(std::move(grant_)) {
  WhirlpoolInit(whirlpool);
}

ClientFileStream::~ClientFileStream() { Discard(); }

bool ClientFileStream::BeginBody(int64_t, const String& contentType) {
  accepted = contentType == ClientBinaryDownload::kContentType;
  return accepted;
}

// From the header on, the file's memory is counted; a grant that cannot grow
// to it ends this attempt instead of waiting with a connection open.
bool ClientFileStream::Admit() {
  const uint64_t need = kStreamBuffers + (compressed ? decoder.MemoryNeeded() : 0);
  if (!grant.TryResize(budget, need)) {
    neededBytes = need;
    return false;
  }
  admitted = true;
  if (compressed) decoder.Start();
  if (writeFile) CreateTemp();
  // Without a thread of its own the writer's work is done here, as it comes.
  handOver.Start("FileWriter", [this](const uint8_t* piece, size_t n) { Write(piece, n); });
  return true;
}

// The temporary beside the file's final target (through the user's links).
void ClientFileStream::CreateTemp() {
  if (!place.folder.IsOpen()) {
    createErrno = place.folderError != 0 ? place.folderError : EBADF;
    return;
  }
  if (!temp.Create(place.folder.Fd(), place.leaf.c_str(), &createErrno) && createErrno == 0) createErrno = EIO;
}

bool ClientFileStream::ConsumeBody(const uint8_t* data, size_t size) {
  if (!accepted) return true;
  if (stopping.load()) return false;
  if (!compressed) {
    if (!admitted && !Admit()) return false;
    handOver.Put(data, size);
    return true;
  }
  if (decoder.GetStage() == LzmaAloneDecoder::Stage::Header) {
    const size_t took = decoder.TakeHeader(data, size);
    data += took;
    size -= took;
    if (decoder.GetStage() == LzmaAloneDecoder::Stage::Ready && !Admit()) return false;
  }
  // A refused stream is still read to its end: the transfer's own verdict
  // comes first.
  if (size != 0)
    decoder.Feed(
        data, size, [this](const uint8_t* piece, size_t n) { handOver.Put(piece, n); }, &stopping);
  if (stopping.load()) return false;
  // Once the declared size is unpacked nothing more of the body is used: the
  // transfer ends here instead of waiting for bytes a server may trickle
  // for ever.
  return !Complete();
}

bool ClientFileStream::Complete() const {
  return accepted && compressed && decoder.GetStage() == LzmaAloneDecoder::Stage::Finished;
}

void ClientFileStream::Write(const uint8_t* data, size_t size) {
  WhirlpoolAdd(data, static_cast<uint64_t>(size) * 8, whirlpool);
  if (!temp.IsOpen() || writeErrno != 0) return;
  if (!WriteAll(temp.Fd(), data, size, &writeErrno)) {
    // Kept for the verdict after the digest; the space goes back now.
    temp.Discard();
  }
}

bool ClientFileStream::FinishUnpack(int* value) {
  *value = 0;
  handOver.Finish();  // every unpacked byte is digested (and written)
  if (compressed) {
    decoder.EndOfInput();
    if (decoder.GetStage() == LzmaAloneDecoder::Stage::Failed) {
      *value = decoder.ErrorValue();
      return false;
    }
  }
  WhirlpoolFinalize(whirlpool, digest);
  return true;
}

ClientFileStream::CommitResult ClientFileStream::Commit() {
  CommitResult result;
  handOver.Finish();
  // An empty body never came this far: its (empty) file is made now.
  if (!admitted) {
    admitted = true;
    CreateTemp();
  }
  if (createErrno != 0) {
    result.code = PathExists(path) ? ErrorCode::NoClientFileDescriptor : ErrorCode::OpenClientFile;
    result.err = createErrno;
  } else if (writeErrno != 0) {
    result.code = ErrorCode::WriteClientFile;
    result.err = writeErrno;
  } else {
    const ReplacementFile::Result committed = temp.Commit();
    switch (committed.failed) {
      case ReplacementFile::Step::Done:
        result.haveIdentity = committed.haveIdentity;
        result.identity = committed.identity;
        break;
      case ReplacementFile::Step::Sync:
      case ReplacementFile::Step::Close:
        result.code = ErrorCode::CloseClientFile;
        result.err = committed.err;
        break;
      case ReplacementFile::Step::Create:
      case ReplacementFile::Step::Rename:
        result.code = ErrorCode::OpenClientFile;
        result.err = committed.err;
        break;
      case ReplacementFile::Step::Rewrite:
        result.code = ErrorCode::WriteClientFile;
        result.err = committed.err;
        break;
    }
  }
  Discard();
  return result;
}

void ClientFileStream::Discard() {
  handOver.Cancel();  // the writer no longer touches the temporary
  temp.Discard();
  grant.Reset();
}
