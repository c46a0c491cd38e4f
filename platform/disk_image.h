#pragma once
// Disk images of launcher updates: attaching one read-only and mounting its
// volume, and detaching a volume an earlier attach mounted. On Linux the tool
// is udisks2's udisksctl, looked up in PATH and never asking the user for
// anything; no shell sees a path. (The volume is shown in the file manager
// with OpenFolderWithSystem, platform/browser.h.)
//
// Thread-safe. Each call blocks until its tools have ended; once *stop (when
// given) turns non-zero a running tool is ended (platform/task_runner.h) and
// the call fails. Each tool also has DiskToolTimeLimitMs() to end: then it is
// ended the same way and its step counts as failed.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Only this much of a tool's output is read as its answer (with a
// terminating zero); a longer answer counts as none.
constexpr size_t kDiskToolAnswerLimit = 4096;

// How long one disk-tool call may run: 60 s, or the seconds the tests give
// in VOSTRAHEL_DISK_TOOL_SECONDS (platform/test_overrides.h).
int64_t DiskToolTimeLimitMs();

struct AttachedImage {
  std::string device;  // the loop device, /dev/loopN
  std::string volume;  // where its file system is mounted
};

// Attaches the image read-only and mounts it. True with the loop device and
// the mount point in *attached. On failure nothing of it stays attached: a
// loop device whose mount failed or timed out is deleted again, and so is
// every loop device of the image that a loop-setup past its time limit
// attached all the same by the time it ended (those that were there before
// it are left alone; one the daemon attaches later still is known by its
// backing file alone, and nothing records it). *givenUp (when given) tells
// whether the loop-setup was ended before it answered (at its limit, or
// stopped): the daemon may still attach the image later
// (DetachUnmountedLoopDevicesOf takes such a device down).
bool AttachDiskImage(const std::string& image, AttachedImage* attached, const std::atomic<uint8_t>* stop,
                     bool* givenUp = nullptr);

// Unmounts what an attach mounted from device and deletes the loop device,
// results ignored.
void DetachLoopDevice(const std::string& device, const std::atomic<uint8_t>* stop);

// Detaches (DetachLoopDevice) every loop device still backed by the file
// image but those named in keep. True when none of them is left attached
// (or clearing itself). A loop-setup ended at its limit may have been carried
// out by the daemon all the same, and later than anyone looked: such a
// device is known by its backing file alone.
bool DetachLoopDevicesOf(const std::string& image, const std::vector<std::string>& keep,
                         const std::atomic<uint8_t>* stop);

// Detaches (DetachLoopDevice) every loop device backed by the file image
// that has no file system mounted, in this mount namespace: what a given-up
// loop-setup attached after anyone looked. One that is mounted stays (the
// user's own, attached and mounted by hand: an attach of ours that was
// given up never mounts). True when none of the unmounted ones is left
// attached (or clearing itself).
bool DetachUnmountedLoopDevicesOf(const std::string& image, const std::atomic<uint8_t>* stop);

// The clean-up of an earlier attach: when volume is mounted from a loop
// device that is the recorded device (when one is recorded: empty takes any)
// and is still backed by the file image, detaches it (DetachLoopDevice); so
// it does with the recorded device when it is still backed by image though
// it is not mounted at volume (its unmount went through, its deletion did
// not), whatever is mounted there since. Anything else mounted there, a loop
// device of another file included, is left alone.
// True when nothing of that attach is left: detached now (or clearing
// itself as soon as it is free), or none of it there any more. False while
// the loop device stays mounted at volume or attached (a busy volume, a
// tool that failed or was stopped): the image must stay, for a later call
// can only tell the device by its backing file.
bool DetachDiskImage(const std::string& volume, const std::string& device, const std::string& image,
                     const std::atomic<uint8_t>* stop);
