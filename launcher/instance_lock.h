#pragma once
// The instance lock: <DefaultCacheFolder>/launcher/instance.lock, on which
// every running launcher holds one classic POSIX (fcntl F_SETLK) write lock
// on the byte 256 + slot. The slot is the instance index.
//
// POSIX record locks belong to the process and are dropped when the process
// closes ANY descriptor of the file: nothing else in the process may open and
// close instance.lock. The descriptor is opened O_CLOEXEC (a child must not
// inherit it) and stays open until the process ends.
//
// Thread rule: AcquireInstanceLock on the UI thread before other threads
// exist; IsOnlyInstance on any thread afterwards.
#include <cstdint>

constexpr int32_t kInstanceSlotCount = 16;
constexpr int32_t kInstanceLockBase = 256;

// The slot held by this process, -1 until taken or when none could be.
extern int32_t InstanceIndex;
// The number of slots tried (16; set by the application before locking).
extern int32_t InstanceSlotCount;

// Opens (or creates, 0600) the lock file and takes the first free slot;
// answers the slot or -1. A symbolic link in the file's place is not
// followed: -1. A second call answers the slot already held.
int32_t AcquireInstanceLock();
// True when no other process holds a slot (or the lock file is not open).
bool IsOnlyInstance();
