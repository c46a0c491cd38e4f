#pragma once
// The texts that the Linux disk-image code reads: udisksctl's answers and
// /proc/self/mountinfo. Pure functions, for disk_image.cpp and its tests.
//
// Thread-safe.
#include <string>
#include <string_view>

// From loop-setup's answer "Mapped file IMAGE as /dev/loopN." (one final
// period and line feed dropped): the device, or "" unless it matches
// /dev/loop[0-9]+.
std::string LoopDeviceFromSetupAnswer(std::string_view answer);

// From mount's answer "Mounted DEVICE at MOUNTPOINT." for that device: the
// mount point, blanks included (one final period dropped, which only the
// mount table can tell from a period of the label), or "" when the answer
// has another form or the mount point is not absolute.
std::string MountPointFromMountAnswer(std::string_view answer, std::string_view device);

// The loop device (/dev/loopN) that mountinfo text shows mounted at
// mountPoint, taking the last (top-most) mount there; "" when that mount
// comes from anything else or nothing is mounted there.
std::string LoopDeviceMountedAt(std::string_view mountinfo, std::string_view mountPoint);

// Whether mountinfo text shows a file system of the device with that number
// ("major:minor", as /sys/block/<name>/dev gives it) mounted anywhere.
bool DeviceNumberMounted(std::string_view mountinfo, std::string_view majorMinor);

// Whether text is /dev/loop followed by one or more digits.
bool IsLoopDevice(std::string_view text);
