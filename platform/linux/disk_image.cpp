#include "platform/disk_image.h"

#include <fcntl.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/linux/udisks_text.h"
#include "platform/task_runner.h"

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

std::string ReadWholeFile(const char* path) {
  std::string text;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  return text;
}

// Whether the loop device's backing file (as the kernel names it, links
// resolved) is image.
bool BackedBy(const std::string& device, const std::string& image) {
  char resolved[PATH_MAX];
  if (!realpath(image.c_str(), resolved)) return false;
  std::string backing = ReadWholeFile(("/sys/block/" + device.substr(5) + "/loop/backing_file").c_str());
  if (!backing.empty() && backing.back() == '\n') backing.pop_back();
  return backing == resolved;
}

}  // namespace

int64_t DiskToolTimeLimitMs() {
  constexpr int64_t kDefaultSeconds = 60;
  const char* text = std::getenv("VOSTRAHEL_DISK_TOOL_SECONDS");
  char* end = nullptr;
  const long long seconds = text ? std::strtoll(text, &end, 10) : 0;
  const bool given = text && *text && end && *end == 0 && seconds > 0 && seconds < 86400;
  return (given ? seconds : kDefaultSeconds) * 1000;
}

bool AttachDiskImage(const std::string& image, AttachedImage* attached, const std::atomic<uint8_t>* stop) {
  // Read-only: nothing on the image is ever changed or run by the launcher.
  const std::string device = LoopDeviceFromSetupAnswer(Answer(Udisks({"loop-setup", "-r", "-f", image}, stop)));
  if (device.empty()) return false;
  const TaskResult mount = Udisks({"mount", "-b", device}, stop);
  std::string point = MountPointFromMountAnswer(Answer(mount), device);
  if (point.empty()) {
    // Mounted after all at a place we cannot tell, or perhaps mounted by a
    // tool that did not end in time: take it down first.
    if (mount.Succeeded() || mount.timedOut) Udisks({"unmount", "-b", device}, stop);
    Udisks({"loop-delete", "-b", device}, stop);
    return false;
  }
  if (attached) {
    attached->device = device;
    attached->volume = std::move(point);
  }
  return true;
}

void DetachLoopDevice(const std::string& device, const std::atomic<uint8_t>* stop) {
  Udisks({"unmount", "-b", device}, stop);
  Udisks({"loop-delete", "-b", device}, stop);
}

void DetachDiskImage(const std::string& volume, const std::string& device, const std::string& image,
                     const std::atomic<uint8_t>* stop) {
  // By device, and only a loop device of our image: whatever else was
  // mounted at that path since (a user's disk that got the same name, a
  // loop device the user attached there) is left alone.
  const std::string mounted = LoopDeviceMountedAt(ReadWholeFile("/proc/self/mountinfo"), volume);
  if (mounted.empty() || (!device.empty() && mounted != device) || !BackedBy(mounted, image)) return;
  DetachLoopDevice(mounted, stop);
}
