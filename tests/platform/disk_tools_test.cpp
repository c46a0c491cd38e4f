// The disk-image tools' side: udisksctl's answers and /proc/self/mountinfo
// read as the attach and the detach read them, the task runner that runs
// the tools (output read while waiting, a stop or a time limit ends a
// blocked tool), the attach and the detach against the real udisks daemon
// (a busy volume stays attached until it is free; whatever else is mounted
// at the place is left alone), and a loop-setup past its limit that had
// attached a real loop device all the same, or attaches it later still.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/disk_image.h"
#include "platform/linux/udisks_text.h"
#include "platform/task_runner.h"

#include "tests/support/command_output.h"
#include "tests/support/eventually.h"
#include "tests/support/udisks_service.h"

namespace {

// Processes of the group that still run (zombies, which only wait for their
// reaper, do not count), by /proc.
int RunningInGroup(int pgid) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process may end between the listing and the read (ESRCH): it then
    // counts as gone.
    std::string stat;
    const int fd = open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) continue;
    stat.assign(buffer, static_cast<size_t>(n));
    // pid (comm) state ppid pgrp ...
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z') {
      ++count;
    }
  }
  closedir(proc);
  return count;
}

// The tool whose pid is in pidFile is reaped and nothing of its group runs:
// its sleeping helper went with it (SIGKILL is delivered at once, but the
// helper may take a moment to end).
void ExpectGroupEnds(const std::string& pidFile) {
  FILE* f = std::fopen(pidFile.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int pid = 0;
  ASSERT_EQ(std::fscanf(f, "%d", &pid), 1);
  std::fclose(f);
  for (int i = 0; i < 500 && RunningInGroup(pid) != 0; ++i) usleep(20000);
  EXPECT_EQ(RunningInGroup(pid), 0) << "the tool or a helper still runs";
}

TEST(UdisksAnswers, LoopSetupNamesALoopDeviceOnly) {
  const struct {
    const char* answer;
    const char* device;
  } cases[] = {
      {"Mapped file /home/p/Solva/launcher/update/Vostrahel-Setup.dmg as /dev/loop0.\n", "/dev/loop0"},
      {"Mapped file /tmp/a as b.dmg as /dev/loop12.", "/dev/loop12"},  // " as " inside the path
      {"Mapped file /tmp/x as /dev/loop3", "/dev/loop3"},              // no final period
      {"Mapped file /tmp/x as /dev/sda1.\n", ""},
      {"Mapped file /tmp/x as /dev/loop.\n", ""},
      {"Mapped file /tmp/x as /dev/loop1x.\n", ""},
      {"Mapped file /tmp/x as /dev/loop1.\n\n", ""},  // one line feed and one period only
      {"Error setting up loop device for /tmp/x\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoopDeviceFromSetupAnswer(c.answer), c.device) << c.answer;
}

TEST(UdisksAnswers, MountGivesTheWholeMountPointOfThatDevice) {
  const struct {
    const char* answer;
    const char* device;
    const char* point;
  } cases[] = {
      {"Mounted /dev/loop0 at /media/p/Vostrahel Setup.\n", "/dev/loop0", "/media/p/Vostrahel Setup"},
      {"Mounted /dev/loop0 at /run/media/p/V.1.\n", "/dev/loop0", "/run/media/p/V.1"},  // one period dropped
      {"Mounted /dev/loop1 at /media/p/V.\n", "/dev/loop0", ""},                        // another device
      {"Mounted /dev/loop0 at media/p/V.\n", "/dev/loop0", ""},                         // not absolute
      {"Mounted /dev/loop0 at .\n", "/dev/loop0", ""},
      {"Object /org/freedesktop/UDisks2/block_devices/loop0 is already mounted\n", "/dev/loop0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MountPointFromMountAnswer(c.answer, c.device), c.point) << c.answer;
}

TEST(MountInfo, TheTopMountAtThePathMustComeFromALoopDevice) {
  const std::string info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 7:0 / /media/p/Vostrahel\\040Setup ro,nosuid shared:20 - iso9660 /dev/loop0 ro\n"
      "41 22 7:1 / /media/p/Old ro - squashfs /dev/loop1 ro\n"
      "42 41 8:17 / /media/p/Old rw - vfat /dev/sdb1 rw\n"  // a disk mounted over it later
      "43 22 0:50 / /media/p/Tmp rw - tmpfs tmpfs rw\n"
      "44 22 7:2 / /media/p/Two rw - ext4 /dev/sdb2 rw\n"
      "45 44 7:2 / /media/p/Two ro - ext4 /dev/loop2 ro\n";
  const struct {
    const char* point;
    const char* device;
  } cases[] = {
      {"/media/p/Vostrahel Setup", "/dev/loop0"},
      {"/media/p/Vostrahel\\040Setup", ""},  // the escaped form is not the path
      {"/media/p/Old", ""},
      {"/media/p/Tmp", ""},
      {"/media/p/Two", "/dev/loop2"},
      {"/media/p/Gone", ""},
      {"/media/p", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoopDeviceMountedAt(info, c.point), c.device) << c.point;
  // Mounted anywhere, by the device's number: the third field only.
  for (const auto& [number, mounted] : std::vector<std::pair<const char*, bool>>{
           {"7:0", true}, {"7:2", true}, {"8:17", true}, {"7:3", false}, {"0:5", false}, {"7:", false}, {"", false}}) {
    EXPECT_EQ(DeviceNumberMounted(info, number), mounted) << number;
  }
}

TEST(TaskRunner, OutputIsReadWhileTheToolRunsAndCut) {
  // 200 KiB is far more than a pipe holds: waiting before reading would hang.
  TaskResult r = RunTask({"sh", "-c", "head -c 204800 /dev/zero; exit 3"}, 4096);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.outputBytes, 204800u);
  EXPECT_EQ(r.output.size(), 4096u);
  EXPECT_TRUE(WIFEXITED(r.waitStatus));
  EXPECT_EQ(WEXITSTATUS(r.waitStatus), 3);
  EXPECT_FALSE(r.Succeeded());

  r = RunTask({"sh", "-c", "printf 'a b\\n'; cat"}, 4096);  // stdin is /dev/null: cat ends at once
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.output, "a b\n");

  r = RunTask({"no-such-tool-anywhere"}, 4096);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.errorNumber, ENOENT);
}

TEST(TaskRunner, AStopEndsABlockedToolAndItsHelpers) {
  const struct {
    const char* what;
    const char* script;
    int atLeastMs;  // SIGKILL comes only after the delay
  } cases[] = {
      {"ends on SIGTERM", "sleep 1000", 0},
      {"ignores SIGTERM", "trap '' TERM; sleep 1000 & wait", kTaskKillDelayMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<uint8_t> stop{0};
    std::string pidFile = testing::TempDir() + "/task_pid";
    std::remove(pidFile.c_str());
    std::thread raiser([&] {
      // Once the tool has started: its pid is in the file.
      for (int i = 0; i < 3000 && std::system(("test -s " + pidFile).c_str()) != 0; ++i) usleep(10000);
      stop = 1;
    });
    auto start = std::chrono::steady_clock::now();
    TaskResult r = RunTask({"sh", "-c", std::string("echo $$ > ") + pidFile + "; " + c.script}, 4096, &stop);
    auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    raiser.join();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.Succeeded());
    ExpectGroupEnds(pidFile);
    EXPECT_GE(tookMs, c.atLeastMs);
    EXPECT_LT(tookMs, 60000);  // never waits for the tool's own end
  }
}

TEST(TaskRunner, ATimeLimitEndsAToolThatNeverReturnsWithItsGroup) {
  const std::string pidFile = testing::TempDir() + "/task_limit_pid";
  std::remove(pidFile.c_str());
  // A helper of its own in the tool's group, as a hung udisksctl may have.
  TaskResult r = RunTask({"sh", "-c", "echo $$ > " + pidFile + "; sleep 1000 & wait"}, 4096, nullptr, 300);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.stopped);
  EXPECT_FALSE(r.Succeeded());
  ExpectGroupEnds(pidFile);

  // A tool that ends in time is not touched by its limit.
  r = RunTask({"sh", "-c", "printf done"}, 4096, nullptr, 60000);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.output, "done");
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Q(const std::string& text) { return "'" + text + "'"; }

class RealDiskService : public WithUdisksService {};

TEST_F(RealDiskService, AVolumeIsDetachedOnceFreeAndNothingElseIsTouched) {
  const std::string label = "Vostrahel Setup";  // a blank: the mount point has one too
  const std::string volume = UdisksService::MountPointOf(label);
  const struct {
    const char* what;
    const char* before;  // what happens to the attached volume before the detach
    bool detached;       // the first detach's answer
  } cases[] = {
      {"free", "", true},
      {"busy until its holder ends", "hold", false},
      {"unmounted, its loop device left", "unmount", true},
      {"detached by hand", "detach", true},
      {"another image mounted there by hand", "other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = c.before;
    ScratchDisks scratch;
    const std::string image = scratch.Folder() + "/update image.dmg";
    const std::string other = scratch.Folder() + "/other.img";
    ASSERT_TRUE(MakeExt4Image(image, label));
    ASSERT_TRUE(MakeExt4Image(other, "Other"));
    AttachedImage attached;
    ASSERT_TRUE(AttachDiskImage(image, &attached, nullptr));
    EXPECT_EQ(attached.volume, volume);
    bool readOnly = false;
    EXPECT_TRUE(MountedAt(volume, &readOnly));
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(LoopDevicesBackedBy(image), std::vector<std::string>{attached.device});

    const std::string device = Q(attached.device);
    std::unique_ptr<VolumeHolder> holder;
    std::string otherDevice;
    if (before == "hold") {
      holder = std::make_unique<VolumeHolder>(volume);
      ASSERT_TRUE(holder->Holds());
    } else if (before == "unmount") {
      ASSERT_TRUE(Shell("udisksctl unmount -b " + device + " >/dev/null"));
    } else if (before == "detach" || before == "other") {
      ASSERT_TRUE(Shell("udisksctl unmount -b " + device + " >/dev/null && udisksctl loop-delete -b " + device));
      ASSERT_TRUE(Eventually(30000, [&] { return LoopDevicesBackedBy(image).empty(); }));
    }
    if (before == "other") {
      otherDevice = MountByHand(other, volume);
      ASSERT_FALSE(otherDevice.empty());
    }

    EXPECT_EQ(DetachDiskImage(volume, attached.device, image, nullptr), c.detached);
    if (holder) {
      EXPECT_TRUE(MountedAt(volume)) << "a busy volume is unmounted";
      EXPECT_EQ(LoopDevicesBackedBy(image), std::vector<std::string>{attached.device});
      holder->End();
      EXPECT_TRUE(DetachDiskImage(volume, attached.device, image, nullptr));
    }
    EXPECT_TRUE(Eventually(30000, [&] { return LoopDevicesBackedBy(image).empty(); })) << "our loop device stays";
    if (before == "other") {
      EXPECT_TRUE(MountedAt(volume)) << "the other image was unmounted";
      EXPECT_EQ(LoopDevicesBackedBy(other), std::vector<std::string>{otherDevice});
      Shell("umount " + Q(volume) + " && rmdir " + Q(volume));
    } else {
      EXPECT_FALSE(MountedAt(volume));
    }
  }
}

TEST_F(RealDiskService, AVolumeLabelEndingInAPeriodKeepsIt) {
  ScratchDisks scratch;
  const std::string image = scratch.Folder() + "/update.dmg";
  const std::string label = "Setup 2.";
  ASSERT_TRUE(MakeExt4Image(image, label));
  AttachedImage attached;
  ASSERT_TRUE(AttachDiskImage(image, &attached, nullptr));
  EXPECT_EQ(attached.volume, UdisksService::MountPointOf(label));
  EXPECT_TRUE(DetachDiskImage(UdisksService::MountPointOf(label), attached.device, image, nullptr));
  EXPECT_FALSE(MountedAt(UdisksService::MountPointOf(label)));
}

// Root only: the stand-in attaches a real loop device, then hangs past the
// tools' limit.
TEST(DiskImageStandIn, ALoopSetupPastItsLimitLeavesNoLoopDeviceOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "real loop devices need root";
  const LoopDeviceLock lock;
  ASSERT_TRUE(lock.Held());
  ScratchDisks scratch;
  const std::string tools = scratch.Folder() + "/tools";
  const std::string image = scratch.Folder() + "/update image.dmg";
  ASSERT_EQ(mkdir(tools.c_str(), 0700), 0);
  ASSERT_TRUE(MakeExt4Image(image, "Vostrahel Setup"));
  std::ofstream(tools + "/real_loop") << "";
  std::ofstream(tools + "/block") << "loop-setup";
  // An earlier update's loop device of the same image (its volume busy) is
  // not the hung tool's.
  const std::string earlier = CommandOutput("losetup -f --show -r " + Q(image));
  ASSERT_EQ(LoopDevicesBackedBy(image), std::vector<std::string>{earlier.substr(0, earlier.find('\n'))});
  const std::string path = std::getenv("PATH");
  setenv("PATH", (LAUNCHER_SOURCE_DIR "/tests/support/fake_tools:" + path).c_str(), 1);
  setenv("FAKE_TOOLS_DIR", tools.c_str(), 1);
  setenv("VOSTRAHEL_DISK_TOOL_SECONDS", "2", 1);
  const bool attached = AttachDiskImage(image, nullptr, nullptr);
  setenv("PATH", path.c_str(), 1);
  unsetenv("VOSTRAHEL_DISK_TOOL_SECONDS");
  EXPECT_FALSE(attached);
  std::ifstream in(tools + "/attached");
  std::string device;
  ASSERT_TRUE(std::getline(in, device)) << "the stand-in attached nothing";
  EXPECT_EQ(LoopDevicesBackedBy(image), std::vector<std::string>{earlier.substr(0, earlier.find('\n'))});
  std::ifstream logFile(tools + "/log");
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log, "udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\t" + image +
                     "\nudisksctl\tunmount\t--no-user-interaction\t-b\t" + device +
                     "\nudisksctl\tloop-delete\t--no-user-interaction\t-b\t" + device + "\n");
}

// Root only: the stand-in's loop-setup hangs past the tools' limit, and its
// attach is carried out only after the attach has given up, as by a daemon
// that finishes a call whose client was ended: nobody knows that device but
// by its backing file, which DetachLoopDevicesOf goes by, leaving an earlier
// update's device alone.
TEST(DiskImageStandIn, ALoopDeviceAttachedAfterTheLimitIsKnownByItsBackingFileAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "real loop devices need root";
  const LoopDeviceLock lock;
  ASSERT_TRUE(lock.Held());
  ScratchDisks scratch;
  const std::string tools = scratch.Folder() + "/tools";
  const std::string image = scratch.Folder() + "/update image.dmg";
  ASSERT_EQ(mkdir(tools.c_str(), 0700), 0);
  ASSERT_TRUE(MakeExt4Image(image, "Vostrahel Setup"));
  for (const char* control : {"real_loop", "late"}) std::ofstream(tools + "/" + control) << "";
  std::ofstream(tools + "/block") << "loop-setup";
  const std::string made = CommandOutput("losetup -f --show -r " + Q(image));
  const std::vector<std::string> earlier{made.substr(0, made.find('\n'))};
  const std::string path = std::getenv("PATH");
  setenv("PATH", (LAUNCHER_SOURCE_DIR "/tests/support/fake_tools:" + path).c_str(), 1);
  setenv("FAKE_TOOLS_DIR", tools.c_str(), 1);
  setenv("VOSTRAHEL_DISK_TOOL_SECONDS", "2", 1);
  EXPECT_FALSE(AttachDiskImage(image, nullptr, nullptr));
  EXPECT_EQ(LoopDevicesBackedBy(image), earlier);
  std::ofstream(tools + "/go") << "";
  EXPECT_TRUE(Eventually(30000, [&] { return LoopDevicesBackedBy(image).size() == 2; })) << "no late attach";
  EXPECT_TRUE(DetachLoopDevicesOf(image, earlier, nullptr));
  setenv("PATH", path.c_str(), 1);
  unsetenv("VOSTRAHEL_DISK_TOOL_SECONDS");
  EXPECT_EQ(LoopDevicesBackedBy(image), earlier);
}

}  // namespace
