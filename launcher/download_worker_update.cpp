// States 12 to 15 of the download worker (the launcher's self-update: the
// image is downloaded, written, attached read-only and its volume handed to
// the file manager) and the clean-up of an earlier update in state 5. No step
// reports an error: every failure after the user's consent goes on with the
// current launcher (state 6).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/file_system.h"
#include "foundation/http_request.h"
#include "foundation/thread.h"
#include "launcher/builtin_texts.h"
#include "launcher/content_host.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"
#include "launcher/folders.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_ui.h"
#include "platform/browser.h"
#include "platform/disk_image.h"

namespace {

constexpr const char* kImageName = "Vostrahel-Setup.dmg";
constexpr const char* kBuiltinImagePath = "/downloads/osx/Vostrahel.dmg";
constexpr const char* kImageContentType = "application/octet-stream";
constexpr const char* kVolumeKey = "volume";

bool IsRegularFile(const FixedPath& path, bool followLinks) {
  struct stat st;
  int r = followLinks ? stat(path.CStr(), &st) : lstat(path.CStr(), &st);
  return r == 0 && S_ISREG(st.st_mode);
}

// Removes the image (only a regular file) and its folder when that is empty;
// errors are ignored.
void RemoveImageAndEmptyFolder(const FixedPath& image, const FixedPath& folder) {
  if (IsRegularFile(image, false)) unlink(image.CStr());
  if (IsDirectoryEmpty(folder)) rmdir(folder.CStr());
}

// Writes all n bytes at the descriptor's position, over short writes and
// interruptions. 0, or the error number (EIO for a write that takes nothing
// without one).
int WriteAll(int fd, const uint8_t* data, uint64_t n, uint64_t* written) {
  *written = 0;
  while (*written < n) {
    ssize_t w = write(fd, data + *written, n - *written);
    if (w > 0) {
      *written += static_cast<uint64_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return w < 0 && errno != 0 ? errno : EIO;
    }
  }
  return 0;
}

}  // namespace

FixedPath DownloadWorker::UpdateFolder() {
  InitFolders();
  FixedPath dir;
  PathJoin(dir, CacheFolder.View(), "launcher");
  PathAppend(dir, "update");
  return dir;
}

void DownloadWorker::CleanUpUpdate() {
  if (core) {
    if (std::optional<String> volume = core->preferences.Get(kVolumeKey)) {
      DetachDiskImage(*volume, &quitRequested);
    }
  }
  const FixedPath dir = UpdateFolder();
  FixedPath image;
  PathJoin(image, dir.View(), kImageName);
  RemoveImageAndEmptyFolder(image, dir);
}

void DownloadWorker::StartUpdateDownload() {
  LauncherUi& ui = Ui();
  ui.SetProgress(0, 100);
  ui.SetStatusText(BuiltinText(BuiltinTextId::DownloadingUpdate));
  String address = config.GetString("launcher_download_url");
  if (address.empty()) address = BuiltinContentUrl(kBuiltinImagePath);
  if (address.size() >= 5 && address.compare(0, 5, "file:") == 0) {
    updateImagePath = FixedPath(address.substr(5));
    // Only a file is attached: not a device, a folder or a pipe.
    SetState(IsRegularFile(updateImagePath, true) ? WorkerState::MountUpdateImage : WorkerState::CheckFolders);
    return;
  }
  auto request = std::make_shared<HttpRequest>();
  request->timeoutSeconds = 0;  // an image takes as long as it takes
  ReleaseRequest(&updateRequest);
  std::atomic_store(&updateRequest, request);
  HttpRequest::Submit(request, address);
  // A quit that came meanwhile has aborted the old request only.
  if (quitRequested.load()) request->Abort();
  SetState(WorkerState::PollUpdateDownload);
}

void DownloadWorker::PollUpdateDownload() {
  std::shared_ptr<HttpRequest> request = std::atomic_load(&updateRequest);
  RequestState rs = request ? request->state.load() : RequestState::Idle;
  switch (rs) {
    case RequestState::Pending: {
      const uint64_t expected = request->bytesTotal.load();
      if (expected != 0) {
        const uint64_t received = std::min(request->bytesNow.load(), expected);
        Ui().SetProgress(static_cast<int32_t>(received * 9500 / expected), 10000);
      }
      AwaitRequest(*request);
      return;
    }
    case RequestState::Done:
      Ui().SetProgress(95, 100);
      if (request->contentType == kImageContentType) {
        SetState(WorkerState::SaveUpdateImage);  // it takes the body and releases the request
        return;
      }
      ReleaseRequest(&updateRequest);
      SetState(WorkerState::CheckFolders);
      return;
    case RequestState::Failed:
      ReleaseRequest(&updateRequest);
      SetState(WorkerState::CheckFolders);
      return;
    case RequestState::Idle:
    default:
      return;
  }
}

void DownloadWorker::SaveUpdateImage() {
  // The body moves out of the request: one image in memory, not two.
  ByteBuffer body;
  if (std::shared_ptr<HttpRequest> request = std::atomic_load(&updateRequest)) body = std::move(request->body);
  ReleaseRequest(&updateRequest);

  const FixedPath dir = UpdateFolder();
  int err = 0;
  if (!CreateDirectories(dir, &err)) {
    // Also without an error number: there is no folder to write the image to.
    SetState(WorkerState::CheckFolders);
    return;
  }
  PathJoin(updateImagePath, dir.View(), kImageName);
  FileHandle file;
  if (file.Open(updateImagePath, O_RDWR | O_CREAT | O_TRUNC, &err)) {
    const uint64_t size = body.Size();
    LauncherUi& ui = Ui();
    for (uint64_t offset = 0; offset < size;) {
      const uint64_t n = std::min(size - offset, kUpdatePieceBytes);
      uint64_t written = 0;
      err = WriteAll(file.fd, body.Data() + offset, n, &written);
      offset += written;
      ui.SetProgress(static_cast<int32_t>(9500 + offset * 500 / size), 10000);
      if (err != 0) break;
    }
    int closeErr = 0;
    // A failed close can lose what was written: the image would be short.
    if (!file.Close(&closeErr) && err == 0) err = closeErr != 0 ? closeErr : EIO;
  }
  if (err == 0) {
    SetState(WorkerState::MountUpdateImage);
    return;
  }
  RemoveImageAndEmptyFolder(updateImagePath, dir);
  SetState(WorkerState::CheckFolders);
}

void DownloadWorker::MountUpdateImage() {
  LauncherUi& ui = Ui();
  ui.SetProgress(0, 100);
  ui.SetStatusText(BuiltinText(BuiltinTextId::MountingUpdate));
  mountedVolume.clear();
  String volume;
  if (!AttachDiskImage(updateImagePath.CStr(), &volume, &quitRequested)) {
    SetState(WorkerState::CheckFolders);
    return;
  }
  mountedVolume = volume;
  // Recorded before the file manager may take long: the next start detaches it.
  if (core) core->preferences.Set(kVolumeKey, mountedVolume);
  if (!OpenFolderWithSystem(mountedVolume.c_str())) {
    SetState(WorkerState::CheckFolders);
    return;
  }
  SetState(WorkerState::Stopped);
  QuitLauncher();
}
