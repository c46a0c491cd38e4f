// States 12 to 15 of the download worker (the launcher's self-update: the
// image is downloaded, written, attached read-only and its volume handed to
// the file manager) and the clean-up of an earlier update in state 5. No step
// reports an error: every failure after the user's consent goes on with the
// current launcher (state 6).
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/browser.h"
#include "platform/disk_image.h"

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
#include "launcher/update_image_file.h"

namespace {

constexpr const char* kImageName = "Vostrahel-Setup.dmg";
constexpr const char* kBuiltinImagePath = "/downloads/osx/Vostrahel.dmg";
constexpr const char* kImageContentType = UpdateImageFile::kContentType;
constexpr const char* kVolumeKey = "volume";
// Beside "volume": the loop device mounted there and the image it came from,
// so that the next start detaches only what this launcher attached.
constexpr const char* kVolumeDeviceKey = "volume_device";
constexpr const char* kVolumeImageKey = "volume_image";
// An attach of this image in flight, kept when its loop-setup was given up
// (the daemon may carry it out later, and nothing would record the device):
// the next start detaches what of that image is attached and not mounted.
constexpr const char* kVolumeAttachKey = "volume_attach";

// A text preferences.cfg holds as it is: one line, no NUL.
bool IsStorableValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Removes the image (only a regular file at its name: a link the user made
// there stays, and so does its target) and its folder when that is empty;
// errors are ignored.
void RemoveImageAndEmptyFolder(const FixedPath& image, const FixedPath& folder) {
  RemoveLeftoverTemporary(AT_FDCWD, image.CStr());
  if (IsDirectoryEmpty(folder)) rmdir(folder.CStr());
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
  const FixedPath dir = UpdateFolder();
  FixedPath image;
  PathJoin(image, dir.View(), kImageName);
  if (core) {
    if (std::optional<String> pending = core->preferences.Get(kVolumeAttachKey)) {
      // Mounted is the user's (hand-made, or by a file manager): a
      // given-up attach of ours mounts nothing.
      if (!DetachUnmountedLoopDevicesOf(*pending, &quitRequested)) return;
      core->preferences.Remove(kVolumeAttachKey);
    }
    if (std::optional<String> volume = core->preferences.Get(kVolumeKey)) {
      // A record of an older launcher has only "volume": its image was ours.
      const String device = core->preferences.Get(kVolumeDeviceKey).value_or(String());
      const String attached = core->preferences.Get(kVolumeImageKey).value_or(image.Str());
      // Still mounted (a file manager or a shell open on it, the new
      // launcher started from it): the records and the image stay, for the
      // loop device can be told as ours only by its backing file, and the
      // next start tries again.
      if (!DetachDiskImage(*volume, device, attached, &quitRequested)) return;
      for (const char* key : {kVolumeKey, kVolumeDeviceKey, kVolumeImageKey}) core->preferences.Remove(key);
    }
  }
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
    // Only a file is attached (through the user's links): not a device, a
    // folder or a pipe.
    FileHandle probe;
    const bool regular =
        OpenRegularForReading(probe, AT_FDCWD, updateImagePath.CStr(), updateImagePath) == RegularOpen::Opened;
    SetState(regular ? WorkerState::MountUpdateImage : WorkerState::CheckFolders);
    return;
  }
  auto request = std::make_shared<HttpRequest>();
  request->timeoutSeconds = 0;  // an image takes as long as it takes
  request->UseStallLimit();     // but a stalled one fails
  // Written to its file as it arrives: one piece in memory, not the image.
  updateImage = std::make_shared<UpdateImageFile>(UpdateFolder(), kImageName);
  updateImage->RemoveLeftovers();
  request->bodySink = updateImage;
  ReleaseRequest(&updateRequest);
  std::atomic_store(&updateRequest, request);
  WakeAtEnd(*request);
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
      WaitForWake();  // the request's end wakes it
      return;
    }
    case RequestState::Done:
      Ui().SetProgress(95, 100);
      ReleaseRequest(&updateRequest);
      if (request->contentType == kImageContentType && updateImage) {
        SetState(WorkerState::SaveUpdateImage);  // it finishes the file
        return;
      }
      DiscardUpdateImage();
      SetState(WorkerState::CheckFolders);
      return;
    case RequestState::Failed:
    case RequestState::TooLarge:  // never: the image has no size limit
      // Stalled, cut off, refused as another type, or not written.
      ReleaseRequest(&updateRequest);
      DiscardUpdateImage();
      SetState(WorkerState::CheckFolders);
      return;
    case RequestState::Idle:
    default: return;
  }
}

void DownloadWorker::DiscardUpdateImage() {
  if (updateImage) updateImage->Discard();
  updateImage.reset();
}

void DownloadWorker::SaveUpdateImage() {
  // The transfer has ended: the file is the worker's alone now.
  std::shared_ptr<UpdateImageFile> image = std::move(updateImage);
  ReleaseRequest(&updateRequest);
  if (!image) {
    SetState(WorkerState::CheckFolders);
    return;
  }
  updateImagePath = image->Path();
  // The last piece; on failure the image and its emptied folder are gone.
  const int err = image->Finish();
  Ui().SetProgress(10000, 10000);
  SetState(err == 0 ? WorkerState::MountUpdateImage : WorkerState::CheckFolders);
}

void DownloadWorker::MountUpdateImage() {
  LauncherUi& ui = Ui();
  ui.SetProgress(0, 100);
  ui.SetStatusText(BuiltinText(BuiltinTextId::MountingUpdate));
  mountedVolume.clear();
  AttachedImage attached;
  if (core) core->preferences.Set(kVolumeAttachKey, updateImagePath.View());
  bool givenUp = false;
  if (!AttachDiskImage(updateImagePath.CStr(), &attached, &quitRequested, &givenUp)) {
    // Failed cleanly: nothing of it is attached, nor will be.
    if (core && !givenUp) core->preferences.Remove(kVolumeAttachKey);
    SetState(WorkerState::CheckFolders);
    return;
  }
  // Recorded before the file manager may take long: the next start detaches
  // it. A mount point the preferences cannot hold as it is would be
  // recorded as another path (or not at all) and never detached: it is
  // taken down again instead.
  bool recorded = IsStorableValue(attached.volume);
  if (recorded && core) {
    core->preferences.Set(kVolumeDeviceKey, attached.device);
    core->preferences.Set(kVolumeImageKey, updateImagePath.View());
    recorded = core->preferences.Set(kVolumeKey, attached.volume);
  }
  // Recorded, or taken down below: no longer in flight.
  if (core) core->preferences.Remove(kVolumeAttachKey);
  if (!recorded) {
    DetachLoopDevice(attached.device, &quitRequested);
    SetState(WorkerState::CheckFolders);
    return;
  }
  mountedVolume = attached.volume;
  if (!OpenFolderWithSystem(mountedVolume.c_str())) {
    SetState(WorkerState::CheckFolders);
    return;
  }
  SetState(WorkerState::Stopped);
  QuitLauncher();
}
