#include "platform/disk_image.h"

#include <fcntl.h>
#include <errno.h>
#include <unistd.h>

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
  return RunTask(argv, kDiskToolAnswerLimit, stop);
}

// The answer of a tool that succeeded, when it fits kDiskToolAnswerLimit with
// its terminator; "" otherwise.
std::string Answer(const TaskResult& r) {
  return r.Succeeded() && r.outputBytes < kDiskToolAnswerLimit ? r.output : std::string();
}

std::string ReadMountInfo() {
  std::string text;
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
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

}  // namespace

bool AttachDiskImage(const std::string& image, std::string* volume, const std::atomic<uint8_t>* stop) {
  // Read-only: nothing on the image is ever changed or run by the launcher.
  const std::string device = LoopDeviceFromSetupAnswer(Answer(Udisks({"loop-setup", "-r", "-f", image}, stop)));
  if (device.empty()) return false;
  const TaskResult mount = Udisks({"mount", "-b", device}, stop);
  std::string point = MountPointFromMountAnswer(Answer(mount), device);
  if (point.empty()) {
    // Mounted after all, at a place we cannot tell: take it down first.
    if (mount.Succeeded()) Udisks({"unmount", "-b", device}, stop);
    Udisks({"loop-delete", "-b", device}, stop);
    return false;
  }
  if (volume) *volume = std::move(point);
  return true;
}

void DetachDiskImage(const std::string& volume, const std::atomic<uint8_t>* stop) {
  // By device, and only a loop device: whatever else was mounted at that
  // path since (a user's disk that got the same name) is left alone.
  const std::string device = LoopDeviceMountedAt(ReadMountInfo(), volume);
  if (device.empty()) return;
  Udisks({"unmount", "-b", device}, stop);
  Udisks({"loop-delete", "-b", device}, stop);
}
