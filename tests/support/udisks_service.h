#pragma once
// The real disk service for tests, as a desktop runs it: the system bus
// (dbus-daemon), udevd and udisksd, so that udisksctl's loop-setup, mount,
// unmount and loop-delete reach a real daemon. Root only.
//
// Start starts each of the three that does not run yet, as a child of the
// test process that the kernel ends with it (even when the test crashes);
// the destructor ends, by process id, what Start started, and a udisksd that
// the bus started on demand meanwhile, and removes the run-time folders they
// made. What ran before is left alone, but for a bus that an earlier test
// process started and could not end (the bus gives up root, and with it the
// kernel's ending it with its test): Start ends that one first.
//
// The services are the machine's: one test process at a time holds them
// (a LoopDeviceLock, taken by Start and held until the destructor). One
// thread at a time.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_time_limit.h"

// The machine's loop devices for one test process at a time: an exclusive
// lock on a file in /run/lock, waited for by the constructor and held until
// the destructor. (Two processes that take a free loop device at the same
// moment make one of them fail.) Test processes of two suites on one machine
// take turns: the wait does not count against the test's time, whose own
// limit (a TestTimeLimit) starts once the lock is held. Once it holds the
// lock, the constructor takes down what an earlier test process left that
// ended without its clean-up (aborted at its own limit, or killed): loop
// devices backed by files in the tests' folders (/tmp/vt-*,
// /tmp/scratch_disks_*) with their mounts, mounts in scratch disks, and
// empty mount points at the name of the tests' volume ("Vostrahel Setup*"
// in MountPointOf's folder). Nothing of those can be in use then: every
// test that attaches or mounts a real disk holds the lock.
class LoopDeviceLock {
 public:
  LoopDeviceLock();
  ~LoopDeviceLock();
  LoopDeviceLock(const LoopDeviceLock&) = delete;
  LoopDeviceLock& operator=(const LoopDeviceLock&) = delete;
  bool Held() const { return held_; }
  // The time limit counts again from now, for the test that runs now (a
  // lock held across a test suite).
  void RestartTimeLimit() {
    if (limit_) limit_->Restart();
  }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::unique_ptr<TestTimeLimit> limit_;
};

class UdisksService {
 public:
  UdisksService() = default;
  UdisksService(const UdisksService&) = delete;
  UdisksService& operator=(const UdisksService&) = delete;
  ~UdisksService();

  // "" once the daemon answers; otherwise why it cannot run here (for the
  // skip message): not root, udisks2 not installed, a service that did not
  // come up (with its log).
  std::string Start();
  // The time limit of the lock Start took counts again from now.
  void RestartTimeLimit() {
    if (lock_) lock_->RestartTimeLimit();
  }

  // udisks mounts a file system labelled label at this path for root.
  static std::string MountPointOf(const std::string& label);

 private:
  struct Child {
    pid_t pid = -1;
    std::string name;
  };
  // Starts argv with its output in log; the child gets SIGTERM when this
  // thread ends.
  bool Spawn(const std::vector<std::string>& argv, const std::string& log, Child* child);
  static void End(Child* child);

  std::unique_ptr<LoopDeviceLock> lock_;
  std::string logs_;  // a temporary folder for the services' output
  Child bus_, udevd_, udisksd_;
  bool udisksStarted_ = false;            // udisksd did not run before Start
  std::vector<std::string> madeFolders_;  // run-time folders that did not exist before Start
};

// A test suite that needs the real disk service: started once for the test
// process's suite, ended after it; every test skips, saying why, where the
// service cannot run.
class WithUdisksService : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

 private:
  static std::unique_ptr<UdisksService> service_;
  static std::string why_;
};

// Scratch disks of a test (root only).
// A temporary folder for images; the destructor takes down every loop
// device backed by a file in it (RemoveLoopDevicesBelow), then removes it.
class ScratchDisks {
 public:
  ScratchDisks();
  ~ScratchDisks();
  ScratchDisks(const ScratchDisks&) = delete;
  ScratchDisks& operator=(const ScratchDisks&) = delete;
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};
// An ext4 image of 8 MiB at path, with that label; false when mkfs fails.
bool MakeExt4Image(const std::string& path, const std::string& label);
// Unmounts every mount of each loop device backed by a file below folder
// and deletes the device: what a test left attached, however it ended.
// Nothing else is touched. Returns once udevd (where it runs) has handled
// what came of it, so a loop device let go can be taken again at once.
void RemoveLoopDevicesBelow(const std::string& folder);
// Attaches image to a read-only loop device and mounts it at folder
// (created when missing) by hand, as a user would: the device, or "".
std::string MountByHand(const std::string& image, const std::string& folder);
// The loop devices (/dev/loopN) backed by the file path.
std::vector<std::string> LoopDevicesBackedBy(const std::string& path);
// Whether a file system is mounted at path (read-only, when asked).
bool MountedAt(const std::string& path, bool* readOnly = nullptr);

// A process whose working folder lies on a mounted volume, which keeps the
// volume busy until it ends (End, or the destructor).
class VolumeHolder {
 public:
  explicit VolumeHolder(const std::string& folder);  // Holds() once it is in
  ~VolumeHolder() { End(); }
  VolumeHolder(const VolumeHolder&) = delete;
  VolumeHolder& operator=(const VolumeHolder&) = delete;
  bool Holds() const { return holds_; }
  void End();

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};
