#pragma once
// Opening a path beneath a folder without following symbolic links: every
// component stays inside the folder (no absolute path, no ".."), and none of
// them, the last included, may be a symbolic link. Used for the names that
// a configuration places inside the launcher's folder, so that a link put
// there never redirects a read or a write elsewhere.
//
// Thread-safe.

// Opens `relative` beneath the folder open as `folderFd` (an O_PATH
// descriptor will do) with the open(2) flags, O_CLOEXEC and O_NOFOLLOW
// always added, and `mode` when they create. The kernel resolves it in one
// call where it can (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS),
// otherwise it is walked one component at a time (OpenBeneathPerComponent).
// Returns the descriptor, or -1 with the errno in *error (may be null):
// ELOOP for a symbolic link on the way, EXDEV for an absolute path or a
// ".." component.
int OpenBeneath(int folderFd, const char* relative, int flags, unsigned mode, int* error);

// The walk without openat2: each folder opened with O_PATH | O_NOFOLLOW and
// checked, the last component opened with O_NOFOLLOW. Same results as
// OpenBeneath.
int OpenBeneathPerComponent(int folderFd, const char* relative, int flags, unsigned mode, int* error);
