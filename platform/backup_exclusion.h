#pragma once
// Excluding a folder from the system's backups.
//
// Thread rule: thread-safe.

// Marks `path` as excluded from system backups. Linux desktops have no
// system-wide backup flag, so this succeeds without doing anything.
bool ExcludeFromBackup(const char* path);
