#pragma once
// The launcher's folders: the data folder "Solva" in HOME (default cache and
// user folder; its "launcher" sub-folder holds preferences.cfg and
// instance.lock), the start-up folder checks and free disk space.
//
// Thread rule: InitFolders first runs on the UI thread before any other
// thread of the launcher exists; afterwards the globals never change and may
// be read on any thread (later InitFolders calls only read the flag).
// CheckBaseFolder/TestFolderWritable: any thread; GetFreeDiskSpace: any thread.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "foundation/fixed_path.h"

class DownloadWorker;

extern FixedPath CacheFolder;         // "$HOME/Solva"; empty without HOME
extern FixedPath UserFolder;          // the same folder
extern FixedPath DefaultCacheFolder;  // copy of CacheFolder; holds launcher/instance.lock
extern std::atomic<bool> FoldersInitialised;

// The launcher's own files in its "launcher" folder.
inline constexpr char kPreferencesFileName[] = "preferences.cfg";
inline constexpr char kInstanceLockFileName[] = "instance.lock";
inline constexpr char kLinkSocketFileName[] = "link.socket";

// True when path names one of the launcher's own files (read by its text
// alone: "." and empty components are skipped, nothing is resolved). A client
// file of such a name would overwrite it.
bool IsLauncherOwnFile(std::string_view path);

// Sets the folders up once; later calls return at once.
void InitFolders();
void InitDefaultFolders();  // part of InitFolders
void EnsureCacheFolder();   // part of InitFolders

// True when the folder and its "Solvenna" sub-folder can be used (a missing
// folder passes); otherwise reports error 19 (fatal) and answers false.
// worker may be null (then the application's worker is stopped, if any).
bool CheckBaseFolder(DownloadWorker* worker, std::string_view folder);
// True when a marker file ".quelt_launcher" can be written, read back and
// removed in folder; *err gets the failing step's error number (0 on success).
bool TestFolderWritable(std::string_view folder, int* err);
// The options' picker check: whether a folder could be used. T is the path
// when it exists, else its top-most missing ancestor; T is created (mode
// 0775) for the probe, the marker ".quelt_launcher" is created in it without
// following a link and removed again (only when it is a regular file), and a
// T that did not exist before is removed when it is still empty, so nothing
// stays behind. True when the marker could be created; *probed := T (empty
// when no ancestor exists). *err := 0 or the failing step's error number;
// EINVAL for a path that is not absolute or has no existing ancestor.
bool ProbeFolder(std::string_view path, FixedPath* probed, int* err);
// Makes sure the folder exists as a directory, creating it and its missing
// ancestors (which stay). True when it is a directory afterwards; otherwise
// false and *err := the error number (ENOTDIR for a file, EINVAL for a path
// that is not absolute or cannot have a parent, never 0).
bool EnsureFolderCreatable(std::string_view path, int* err);
// Bytes available to unprivileged users on the volume of path or of its
// nearest existing ancestor (f_bavail * f_frsize); 0 and *err on failure.
uint64_t GetFreeDiskSpace(std::string_view path, int* err = nullptr);
