#include "platform/disk_image.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/linux/udisks_text.h"
#include "platform/small_file.h"
#include "platform/task_runner.h"
#include "platform/test_overrides.h"

namespace {

// Runs udisksctl verb --no-user-interaction args... to its end.
TaskResult Udisks(std::initializer_list<std::string> words, const std::atomic<uint8_t>* stop) {
  std::vector<std::string> argv{"udisksctl"};
  auto w = words.begin();
  argv.push_back(*w++);
  // Without it udisksctl may ask for a password on the terminal and block.
  argv.push_back("--no-user-interaction");
  argv.insert(argv.end(), w, words.end());
  return RunTask(argv, kDiskToolAnswerLimit, stop, DiskToolTimeLimitMs());
}

// The answer of a tool that succeeded, when it fits kDiskToolAnswerLimit with
// its terminator; "" otherwise.
std::string Answer(const TaskResult& r) {
  return r.Succeeded() && r.outputBytes < kDiskToolAnswerLimit ? r.output : std::string();
}

// A text of /proc or /sys ("" when it cannot be read).
std::string ReadSystemText(const char* path) {
  // Far above any mount table or loop attribute; bounds a file gone wrong.
  constexpr size_t kLimit = size_t{16} << 20;
  std::string text;
  ReadSmallFile(path, kLimit, text);
  return text;
}

// A file of the loop device's attributes: /sys/block/loopN/loop/<name>
// ("" while the device is not attached, or for anything but a loop device).
std::string LoopAttribute(const std::string& device, const char* name) {
  if (!IsLoopDevice(device)) return std::string();
  std::string text = ReadSystemText(("/sys/block/" + device.substr(5) + "/loop/" + name).c_str());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Whether the loop device's backing file (as the kernel names it, links
// resolved) is image.
bool BackedBy(const std::string& device, const std::string& image) {
  char resolved[PATH_MAX];
  if (!realpath(image.c_str(), resolved)) return false;
  return LoopAttribute(device, "backing_file") == resolved;
}

// Backed by image and not on its way out: a loop device deleted while it
// was still open or mounted is only marked to clear itself, which the
// kernel does once the last user lets go.
bool StillAttached(const std::string& device, const std::string& image) {
  return BackedBy(device, image) && LoopAttribute(device, "autoclear") != "1";
}

// Every loop device backed by image that is still attached.
std::vector<std::string> LoopDevicesOf(const std::string& image) {
  std::vector<std::string> devices;
  DIR* block = opendir("/sys/block");
  if (!block) return devices;
  while (const dirent* e = readdir(block)) {
    const std::string device = std::string("/dev/") + e->d_name;
    if (IsLoopDevice(device) && StillAttached(device, image)) devices.push_back(device);
  }
  closedir(block);
  return devices;
}

std::string LoopDeviceMountedNowAt(const std::string& volume) {
  return LoopDeviceMountedAt(ReadSystemText("/proc/self/mountinfo"), volume);
}

// Unmounts (unless it is known never to have been mounted) and deletes the
// loop device; whether the deletion succeeded.
bool UnmountAndDelete(const std::string& device, const std::atomic<uint8_t>* stop, bool mayBeMounted = true) {
  if (mayBeMounted) Udisks({"unmount", "-b", device}, stop);
  return Udisks({"loop-delete", "-b", device}, stop).Succeeded();
}

// Whether a file system of the loop device (or of a partition on it) is
// mounted in this mount namespace.
bool Mounted(const std::string& device) {
  if (!IsLoopDevice(device)) return false;
  const std::string name = device.substr(5);
  const std::string mountinfo = ReadSystemText("/proc/self/mountinfo");
  std::vector<std::string> numbers{ReadSystemText(("/sys/block/" + name + "/dev").c_str())};
  if (DIR* block = opendir(("/sys/block/" + name).c_str())) {
    while (const dirent* e = readdir(block)) {
      if (std::string_view(e->d_name).rfind(name + "p", 0) == 0) {
        numbers.push_back(ReadSystemText(("/sys/block/" + name + "/" + e->d_name + "/dev").c_str()));
      }
    }
    closedir(block);
  }
  for (std::string& number : numbers) {
    if (!number.empty() && number.back() == '\n') number.pop_back();
    if (DeviceNumberMounted(mountinfo, number)) return true;
  }
  return false;
}

// Detaches every loop device of image that kept does not keep; true when
// none of those is left attached (or clearing itself).
template <typename Kept>
bool DetachEachLoopDeviceOf(const std::string& image, Kept kept, bool mayBeMounted, const std::atomic<uint8_t>* stop) {
  bool none = true;
  for (const std::string& device : LoopDevicesOf(image)) {
    if (kept(device)) continue;
    UnmountAndDelete(device, stop, mayBeMounted);
    none = none && !StillAttached(device, image);
  }
  return none;
}

}  // namespace

int64_t DiskToolTimeLimitMs() {
  constexpr int64_t kDefaultSeconds = 60;
  return int64_t{DiskToolSecondsFromEnvironment().value_or(kDefaultSeconds)} * 1000;
}

bool AttachDiskImage(const std::string& image, AttachedImage* attached, const std::atomic<uint8_t>* stop,
                     bool* givenUp) {
  // Read-only: nothing on the image is ever changed or run by the launcher.
  // Those of an earlier update (a volume still busy) are not this call's.
  const std::vector<std::string> before = LoopDevicesOf(image);
  const TaskResult setup = Udisks({"loop-setup", "-r", "-f", image}, stop);
  if (givenUp) *givenUp = setup.timedOut || setup.stopped;
  const std::string device = LoopDeviceFromSetupAnswer(Answer(setup));
  if (device.empty()) {
    // Ended at its limit, the tool may have attached the image all the same
    // and only not answered: nobody would know that device but its backing
    // file.
    if (setup.timedOut) DetachLoopDevicesOf(image, before, stop);
    return false;
  }
  const TaskResult mount = Udisks({"mount", "-b", device}, stop);
  std::string point = MountPointFromMountAnswer(Answer(mount), device);
  // Some versions end the answer with a period, others do not: the answer
  // alone cannot tell a label that ends with one. Where the device is
  // mounted tells.
  if (!point.empty() && LoopDeviceMountedNowAt(point) != device && LoopDeviceMountedNowAt(point + ".") == device) {
    point += '.';
  }
  if (point.empty()) {
    // Mounted after all at a place we cannot tell, or perhaps mounted by a
    // tool that did not end in time: take it down first.
    UnmountAndDelete(device, stop, mount.Succeeded() || mount.timedOut);
    return false;
  }
  if (attached) {
    attached->device = device;
    attached->volume = std::move(point);
  }
  return true;
}

void DetachLoopDevice(const std::string& device, const std::atomic<uint8_t>* stop) { UnmountAndDelete(device, stop); }

bool DetachLoopDevicesOf(const std::string& image, const std::vector<std::string>& keep,
                         const std::atomic<uint8_t>* stop) {
  return DetachEachLoopDeviceOf(
      image, [&](const std::string& device) { return std::find(keep.begin(), keep.end(), device) != keep.end(); }, true,
      stop);
}

bool DetachUnmountedLoopDevicesOf(const std::string& image, const std::atomic<uint8_t>* stop) {
  // Never mounted: nothing to unmount.
  return DetachEachLoopDeviceOf(image, Mounted, false, stop);
}

bool DetachDiskImage(const std::string& volume, const std::string& device, const std::string& image,
                     const std::atomic<uint8_t>* stop) {
  // By device, and only a loop device of our image: whatever else was
  // mounted at that path since (a user's disk that got the same name, a
  // loop device the user attached there) is left alone.
  const std::string mounted = LoopDeviceMountedNowAt(volume);
  std::string ours;
  if (!mounted.empty() && (device.empty() || mounted == device) && BackedBy(mounted, image)) {
    ours = mounted;
  } else if (StillAttached(device, image)) {
    // Unmounted by an earlier try (or by the user) but never deleted:
    // whatever was mounted at the path since does not make it go.
    ours = device;
  }
  if (ours.empty()) return true;
  const bool deleted = UnmountAndDelete(ours, stop);
  // The unmount is judged by what is left, not by its answer. Once it went
  // through, a deletion that succeeded lets the device go in the kernel's
  // own time (at once, or once its last user lets go: the backing file may
  // still show a moment longer); one that failed may have found the device
  // cleared already (a device marked to clear itself goes as soon as it is
  // unmounted).
  return LoopDeviceMountedNowAt(volume) != ours && (deleted || !StillAttached(ours, image));
}
