#include "launcher/client_binary_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "foundation/base64.h"
#include "foundation/byte_buffer.h"
#include "foundation/crc32.h"
#include "foundation/file_system.h"
#include "foundation/http_request.h"
#include "foundation/thread.h"
#include "foundation/whirlpool.h"

#include "launcher/builtin_texts.h"
#include "launcher/client_file_stream.h"
#include "launcher/download_worker.h"
#include "launcher/error_record.h"
#include "launcher/error_reporting.h"
#include "launcher/folders.h"
#include "launcher/signature_key.h"

namespace {

constexpr size_t kSignatureBlockSize = 1 + kWhirlpoolDigestBytes;
// How long a task waits for its transfer between looks at the quit flag.
constexpr auto kPollWait = std::chrono::milliseconds(10);

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

String Key(const char* format, uint32_t index) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, format, index);
  return buffer;
}

}  // namespace

bool IsContainedRelativePath(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

String ClientFileUrl(std::string_view codebase, uint32_t binaryType, std::string_view fileName, uint32_t crc) {
  static const char kHex[] = "0123456789ABCDEF";
  String encoded;
  encoded.reserve(fileName.size());
  for (unsigned char c : fileName) {
    if (IsUnreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, "client?binaryType=%u&fileName=", binaryType);
  String url(codebase);
  url += tail;
  url += encoded;
  std::snprintf(tail, sizeof tail, "&crc=%u", crc);
  url += tail;
  return url;
}

// --- DownloadTask ---

DownloadTask::DownloadTask(LauncherCore* core_, DownloadWorker* worker_, uint32_t index_)
    : core(core_), worker(worker_), index(index_) {}

DownloadTask::~DownloadTask() { std::atomic_store(&request, std::shared_ptr<HttpRequest>()); }

void DownloadTask::ThreadMain(std::shared_ptr<DownloadTask> task) {
  task->Run();
  task->done.store(1);
}

// --- ClientBinaryDownload ---

ClientBinaryDownload::ClientBinaryDownload(LauncherCore* core_, DownloadWorker* worker_, uint32_t index_)
    : DownloadTask(core_, worker_, index_) {}

ClientBinaryDownload::~ClientBinaryDownload() = default;

bool ClientBinaryDownload::Quitting() const { return worker->quitRequested.load() != 0; }

void ClientBinaryDownload::Fail(ErrorCode code, const char* key, int32_t value, int32_t errnoValue, bool withPath) {
  // A quitting launcher shows no error box for what the quit itself broke.
  if (Quitting()) return;
  worker->SetPendingState(WorkerState::Stopped);
  ReportError(key, code, value, errnoValue, withPath ? path.View() : std::string_view());
}

bool ClientBinaryDownload::IsExpectedContentType(const String& contentType) const {
  return contentType == kContentType;
}

bool ClientBinaryDownload::VerifyPayload(const uint8_t* digest) {
  if (signature.size() != kSignatureBlockSize ||
      std::memcmp(digest, signature.data() + 1, kWhirlpoolDigestBytes) != 0) {
    Fail(ErrorCode::Signature, "err_save_file", 0);
    return false;
  }
  return true;
}

void ClientBinaryDownload::RememberIdentity(const struct stat& st) {
  digestVerified = true;
  fileDevice = st.st_dev;
  fileInode = st.st_ino;
  fileSize = st.st_size;
  fileModifiedNs = Nanoseconds(st.st_mtim);
  fileChangedNs = Nanoseconds(st.st_ctim);
}

void ClientBinaryDownload::Locate(std::string_view name) {
  const size_t slash = name.rfind('/');
  folder = worker->clientFolder;
  if (slash != std::string_view::npos) PathAppend(folder, name.substr(0, slash));
  leaf = String(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

ClientFilePlace ClientBinaryDownload::OpenPlace() const {
  ClientFilePlace place;
  place.leaf = leaf;
  place.folder.Open(folder, O_PATH | O_DIRECTORY, &place.folderError);
  return place;
}

bool ClientBinaryDownload::IsSignatureVerifiedFile(const FixedPath& file) const {
  if (!digestVerified || !verified.load() || !(file == path)) return false;
  const ClientFilePlace place = OpenPlace();
  struct stat st;
  if (!place.folder.IsOpen() || fstatat(place.folder.Fd(), leaf.c_str(), &st, 0) != 0) return false;
  return st.st_dev == fileDevice && st.st_ino == fileInode && st.st_size == fileSize &&
         Nanoseconds(st.st_mtim) == fileModifiedNs && Nanoseconds(st.st_ctim) == fileChangedNs && S_ISREG(st.st_mode);
}

bool ClientBinaryDownload::ReverifyFile(const FixedPath& file) {
  if (!digestVerified || !verified.load() || !(file == path)) return false;
  return CheckExistingFile() == ExistingFile::Verified && IsSignatureVerifiedFile(file);
}

void ClientBinaryDownload::Run() {
  const ConfigStore& config = worker->config;
  String name = config.GetString(Key("download_name_%u", index));
  String crcText = config.GetString(Key("download_crc_%u", index));
  String signatureText = config.GetString(Key("download_hash_%u", index));

  path = worker->clientFolder;
  PathAppend(path, name);

  // The signature comes first: a file number the configuration does not
  // list (no name, no signature) fails here, as an unsigned file.
  ByteBuffer decoded;
  if (!Base64Decode(signatureText, decoded)) {
    Fail(ErrorCode::Signature, "err_save_file", 0);
    return;
  }
  if (Quitting()) return;

  // A missing or malformed key refuses every file.
  if (!RecoverSignatureBlock(decoded.Data(), decoded.Size(), signature) || signature.size() != kSignatureBlockSize) {
    Fail(ErrorCode::Signature, "err_save_file", 0);
    return;
  }
  if (Quitting()) return;

  // The name only ever names a file inside the client folder, and never one
  // of the launcher's own (the client folder may be the launcher folder).
  if (!IsContainedRelativePath(name) || IsLauncherOwnFile(path.View())) {
    Fail(ErrorCode::InvalidConfiguration, BuiltinText(BuiltinTextId::InvalidConfigUri), 4);
    return;
  }
  Locate(name);

  switch (CheckExistingFile()) {
    case ExistingFile::Verified:
      done.store(1);
      verified.store(1);
      worker->TestClientFilesComplete();
      return;
    case ExistingFile::Failed: return;
    case ExistingFile::Mismatch: break;
  }
  if (Quitting()) return;
  Download();
}

ClientBinaryDownload::ExistingFile ClientBinaryDownload::CheckExistingFile() {
  const bool crcOnly = path.Size() >= 4 && path.View().substr(path.Size() - 4) == ".pdb";
  const uint32_t expectedCrc = static_cast<uint32_t>(
      std::strtoull(worker->config.GetString(Key("download_crc_%u", index)).c_str(), nullptr, 10));

  auto unreadable = [&](int err) {
    Fail(ErrorCode::ReadClientFile, "err_save_file", 0, err, true);
    return ExistingFile::Failed;
  };
  // A look that failed otherwise tells of a file that cannot be read only
  // when the path exists (there, or refused for permission or a read-only
  // volume); anything else is downloaded, and the download's own steps say
  // what the disk refuses.
  auto lookFailed = [&](int err) { return PathExists(path) ? unreadable(err) : ExistingFile::Mismatch; };
  const ClientFilePlace place = OpenPlace();
  if (!place.folder.IsOpen()) {
    // No folder yet: the download makes the file (or reports why it cannot).
    if (place.folderError == ENOENT) return ExistingFile::Mismatch;
    // A file, or a loop of links, in the folder's place: nothing can be read
    // or written there.
    if (place.folderError == ENOTDIR || place.folderError == ELOOP) return unreadable(place.folderError);
    return lookFailed(place.folderError);
  }
  // Through a link the user made, like any other file; but only a regular
  // file is ever a client file: anything else (a FIFO, /dev/zero, a link
  // leading nowhere) is not opened and is replaced like a damaged file.
  FileHandle file;
  int openError = 0;
  switch (OpenRegularForReading(file, place.folder.Fd(), leaf.c_str(), path, &openError)) {
    case RegularOpen::Opened: break;
    case RegularOpen::Missing:
    case RegularOpen::NotRegular: return ExistingFile::Mismatch;
    case RegularOpen::Failed: return lookFailed(openError);
  }
  struct stat st;
  if (fstat(file.Fd(), &st) != 0) {
    Fail(ErrorCode::ReadClientFile, "err_save_file", 0, errno, true);
    return ExistingFile::Failed;
  }
  bytesTotal.store(static_cast<uint32_t>(st.st_size));
  bytesDone.store(0);
  posix_fadvise(file.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kReadChunk]());
  uint32_t crc = kCRC32Start;
  WhirlpoolState state;
  WhirlpoolInit(state);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = read(file.Fd(), chunk.get(), kReadChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(ErrorCode::ReadClientFile, "err_save_file", 0, errno, true);
      return ExistingFile::Failed;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    bytesDone.store(static_cast<uint32_t>(total), std::memory_order_relaxed);
    crc = CRC32Update(crc, chunk.get(), static_cast<size_t>(n));
    if (!crcOnly) WhirlpoolAdd(chunk.get(), static_cast<uint64_t>(n) * 8, state);
    if (Quitting()) return ExistingFile::Failed;
  }
  crc ^= 0xFFFFFFFFu;

  bool matches = crc == expectedCrc;
  if (matches && !crcOnly) {
    uint8_t digest[kWhirlpoolDigestBytes];
    WhirlpoolFinalize(state, digest);
    matches = std::memcmp(digest, signature.data() + 1, kWhirlpoolDigestBytes) == 0;
    struct stat now;
    if (matches && fstat(file.Fd(), &now) == 0) RememberIdentity(now);
  }
  file.Close();
  if (Quitting()) return ExistingFile::Failed;
  return matches ? ExistingFile::Verified : ExistingFile::Mismatch;
}

void ClientBinaryDownload::Download() {
  const uint32_t expectedCrc = static_cast<uint32_t>(
      std::strtoull(worker->config.GetString(Key("download_crc_%u", index)).c_str(), nullptr, 10));
  String name = worker->config.GetString(Key("download_name_%u", index));
  String url =
      ClientFileUrl(worker->config.GetString("codebase"), static_cast<uint32_t>(worker->binaryType), name, expectedCrc);

  // What a killed run left of this file's temporary, where this one will be
  // made: the walk of the launcher folder does not follow the user's links.
  if (worker->removeLeftovers) {
    const ClientFilePlace place = OpenPlace();
    ReplaceSite site;
    if (place.folder.IsOpen() && FindReplaceSite(place.folder.Fd(), leaf.c_str(), site))
      RemoveReplacementLeftovers(site.folder.Fd(), site.leaf);
  }

  BudgetGrant grant;  // nothing held for the first attempt
  for (;;) {
    stream = std::make_shared<ClientFileStream>(path, OpenPlace(), compressed != 0, writeFile != 0, worker->fileBudget,
                                                std::move(grant));
    auto r = std::make_shared<HttpRequest>(0);
    r->timeoutSeconds = 0;  // client files may be large and slow; no time limit
    r->UseStallLimit();     // but a stalled one fails
    r->bodySink = stream;
    std::atomic_store(&request, r);
    HttpRequest::Submit(r, url);

    // Wait for the transfer in short timed waits, looking at the quit flag in
    // between, instead of spinning a processor per task.
    while (Poll()) {
      if (Quitting()) {
        stream->Stop();  // also a long unpack inside one piece of the body
        r->Abort();
        r->Wait();  // the transfer no longer writes the temporary
        stream->Discard();
        return;
      }
      if (r->future.valid()) {
        if (r->future.wait_for(kPollWait) == std::future_status::ready && r->state.load() == RequestState::Pending) {
          SleepMs(10);  // a job dropped by a stopping pool stays pending
        }
      } else {
        SleepMs(10);
      }
    }
    const uint64_t needed = stream->NeededBytes();
    stream.reset();
    if (needed == 0) return;
    // The file's dictionary did not fit beside the others in flight: wait
    // until it does, then fetch it again holding that much.
    grant = worker->fileBudget.Acquire(needed, [this] { return Quitting(); });
    if (!grant.Held()) return;
  }
}

bool ClientBinaryDownload::Poll() {
  std::shared_ptr<HttpRequest> r = LoadRequest();
  if (!r) return false;
  RequestState s = r->state.load();
  if (s == RequestState::Pending) return true;
  // Ended for want of memory: Download tries again, with no verdict yet.
  if (stream && stream->NeededBytes() != 0) return false;
  const int32_t failureValue = r->httpStatus != 0 ? static_cast<int32_t>(r->httpStatus) : r->curlCode;
  // A body whose declared size was unpacked ended its transfer itself; what
  // a server sends after it is not waited for.
  const bool complete = stream && stream->Complete();
  if (s != RequestState::Done && !complete) {
    Fail(ErrorCode::ClientDownload, "err_downloading", failureValue);
    stream->Discard();
    return false;
  }
  if (!complete && !IsExpectedContentType(r->contentType)) {
    Fail(ErrorCode::ClientContentType, "err_downloading", failureValue);
    stream->Discard();
    return false;
  }
  int value = 0;
  if (!stream->FinishUnpack(&value)) {
    Fail(ErrorCode::Decompress, "err_save_file", value);
    stream->Discard();
    return false;
  }
  if (!VerifyPayload(stream->Digest())) {
    stream->Discard();
    return false;
  }
  verified.store(1);
  if (writeFile) {
    const ClientFileStream::CommitResult written = stream->Commit();
    if (written.code != ErrorCode::None) {
      verified.store(0);
      Fail(written.code, "err_save_file", 0, written.err, true);
      return false;
    }
    if (written.haveIdentity) RememberIdentity(written.identity);
  } else {
    stream->Discard();
  }
  done.store(1);
  worker->TestClientFilesComplete();
  return false;
}

int RemoveStaleClientFileTemporaries(const FixedPath& launcherFolder) {
  int removed = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(launcherFolder.Str(), std::filesystem::directory_options::none, ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    std::error_code typeError;
    if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
    const std::string leaf = entry.path().filename().native();
    if (!IsReplacementTempName(leaf) && !IsReplacementTempName(leaf, kOlderReplacementMark)) continue;
    if (RemoveLeftoverTemporary(AT_FDCWD, entry.path().c_str())) ++removed;
  }
  return removed;
}
