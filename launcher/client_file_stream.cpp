#include "launcher/client_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "launcher/client_binary_download.h"

ClientFileStream::ClientFileStream(const FixedPath& path_, bool compressed_, bool writeFile_, MemoryBudget& budget_,
                                   BudgetGrant grant_)
    : path(path_), compressed(compressed_), writeFile(writeFile_), budget(budget_), grant(std::move(grant_)) {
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
  return true;
}

void ClientFileStream::CreateTemp() {
  tempPath = path.Str() + kClientFileTempInfix + "XXXXXX";
  const int fd = mkostemp(tempPath.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    createErrno = errno;
    tempPath.clear();
    return;
  }
  temp.fd = fd;
  temp.path = FixedPath(tempPath);
}

bool ClientFileStream::ConsumeBody(const uint8_t* data, size_t size) {
  if (!accepted) return true;
  if (!compressed) {
    if (!admitted && !Admit()) return false;
    Write(data, size);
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
  if (size != 0) decoder.Feed(data, size, [this](const uint8_t* piece, size_t n) { Write(piece, n); });
  return true;
}

void ClientFileStream::Write(const uint8_t* data, size_t size) {
  WhirlpoolAdd(data, static_cast<uint64_t>(size) * 8, whirlpool);
  if (!temp.IsOpen() || writeErrno != 0) return;
  while (size > 0) {
    const ssize_t n = write(temp.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept for the verdict after the digest; the space goes back now.
      writeErrno = n < 0 ? errno : EIO;
      temp.Close();
      unlink(tempPath.c_str());
      tempPath.clear();
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

bool ClientFileStream::FinishUnpack(int* value) {
  *value = 0;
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
    struct stat written;
    const bool haveWritten = fstat(temp.fd, &written) == 0;
    int err = 0;
    if (!temp.Close(&err)) {
      result.code = ErrorCode::CloseClientFile;
      result.err = err;
    } else if (rename(tempPath.c_str(), path.CStr()) != 0) {
      result.code = ErrorCode::OpenClientFile;
      result.err = errno;
    } else {
      tempPath.clear();
      // The rename changed the change time; the identity is taken after it,
      // and only when the real name still leads to what was written.
      struct stat now;
      if (haveWritten && stat(path.CStr(), &now) == 0 && now.st_dev == written.st_dev &&
          now.st_ino == written.st_ino) {
        result.haveIdentity = true;
        result.identity = now;
      }
    }
  }
  Discard();
  return result;
}

void ClientFileStream::Discard() {
  temp.Close();
  if (!tempPath.empty()) unlink(tempPath.c_str());
  tempPath.clear();
  grant.Reset();
}
