#include "launcher/client_file_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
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

namespace {

// The part of the file's name the temporary starts with: all of it, or as
// much as leaves room for the infix and the six characters within the
// longest name a folder takes (cut before a UTF-8 sequence, so listings
// still show a readable name).
String TempStem(const String& leaf) {
  constexpr size_t kRoom = NAME_MAX - (sizeof(kClientFileTempInfix) - 1) - 6;
  if (leaf.size() <= kRoom) return leaf;
  size_t cut = kRoom;
  while (cut > 0 && (static_cast<unsigned char>(leaf[cut]) & 0xC0) == 0x80) --cut;
  return leaf.substr(0, cut != 0 ? cut : kRoom);  // no UTF-8 at all: cut anywhere
}

}  // namespace

// mkostemp's naming, but in the file's folder by its descriptor: six
// letters or digits, created exclusively, never through a link.
void ClientFileStream::CreateTemp() {
  if (!place.folder.IsOpen()) {
    createErrno = place.folderError != 0 ? place.folderError : EBADF;
    return;
  }
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const String stem = TempStem(place.leaf);
  for (int attempt = 0; attempt < 100; ++attempt) {
    String name = stem + kClientFileTempInfix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = openat(place.folder.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = FixedPath(name);
      tempName = std::move(name);
      return;
    }
    if (errno != EEXIST) break;
  }
  createErrno = errno;
}

void ClientFileStream::RemoveTemp() {
  if (!tempName.empty()) unlinkat(place.folder.fd, tempName.c_str(), 0);
  tempName.clear();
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
    decoder.Feed(data, size, [this](const uint8_t* piece, size_t n) { handOver.Put(piece, n); }, &stopping);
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
  while (size > 0) {
    const ssize_t n = write(temp.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept for the verdict after the digest; the space goes back now.
      writeErrno = n < 0 ? errno : EIO;
      temp.Close();
      RemoveTemp();
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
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
    struct stat written;
    const bool haveWritten = fstat(temp.fd, &written) == 0;
    int err = 0;
    if (!temp.Close(&err)) {
      result.code = ErrorCode::CloseClientFile;
      result.err = err;
    } else if (renameat(place.folder.fd, tempName.c_str(), place.folder.fd, place.leaf.c_str()) != 0) {
      result.code = ErrorCode::OpenClientFile;
      result.err = errno;
    } else {
      tempName.clear();
      // The rename changed the change time; the identity is taken after it,
      // and only when the real name still leads to what was written.
      struct stat now;
      if (haveWritten && fstatat(place.folder.fd, place.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_dev == written.st_dev &&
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
  handOver.Cancel();  // the writer no longer touches the temporary
  temp.Close();
  RemoveTemp();
  grant.Reset();
}
