#pragma once
// Disk images of launcher updates: attaching one read-only and mounting its
// volume, and detaching a volume an earlier attach mounted. On Linux the tool
// is udisks2's udisksctl, looked up in PATH and never asking the user for
// anything; no shell sees a path. (The volume is shown in the file manager
// with OpenFolderWithSystem, platform/browser.h.)
//
// Thread-safe. Each call blocks until its tools have ended; once *stop (when
// given) turns non-zero a running tool is ended (platform/task_runner.h) and
// the call fails.
#include <atomic>
#include <cstdint>
#include <string>

// Only this much of a tool's output is read as its answer (with a
// terminating zero); a longer answer counts as none.
constexpr size_t kDiskToolAnswerLimit = 4096;

// Attaches the image read-only and mounts it. True with the mount point in
// *volume. On failure nothing of it stays attached: a loop device whose mount
// failed is deleted again.
bool AttachDiskImage(const std::string& image, std::string* volume, const std::atomic<uint8_t>* stop);

// When volume is mounted from a loop device (as an attach leaves it): unmounts
// it and deletes the loop device, results ignored. Anything else mounted
// there, or nothing, is left alone.
void DetachDiskImage(const std::string& volume, const std::atomic<uint8_t>* stop);

