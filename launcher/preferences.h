#pragma once
// Preferences: the launcher's preferences.cfg ("key=value" lines in StringMap
// order) in <CacheFolder>/launcher/preferences.cfg.
//
// Thread rule: thread-safe. Used by the "Download" thread, the UI thread and
// the pipe reader; every operation, and every rewrite of the file, runs under
// mutex_. Get returns a copy. The file is read and rewritten by the rule for
// the user's links (foundation/file_system.h): read through a link, only as
// a regular file, and replaced atomically at the link's final target, so a
// crash mid-write leaves the old or the new file and the link stays.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mutex.h"

#include "foundation/fixed_path.h"
#include "foundation/string.h"
#include "foundation/string_map.h"

class LauncherCore;
struct LanguageInfo;

class Preferences {
 public:
  explicit Preferences(LauncherCore* owner = nullptr) : owner_(owner) {}
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The file's path; on first use creates <CacheFolder>/launcher. When that
  // fails, reports error 1 (fatal) and answers empty (tried again next call).
  FixedPath GetFilePath();
  // Reads the file (through a link); a missing file is success, and so is
  // anything but a regular file (a FIFO, a device, a link leading to neither
  // file: ignored and replaced by the next save). False after error 1 or 18 (a file over the key=value text limits
  // is error 18 with EFBIG).
  bool Load();
  // A copy of the value, or none.
  std::optional<String> Get(std::string_view key) const;
  // The value, storing (and saving) defaultValue first when the key is absent.
  String GetOrStore(std::string_view key, std::string_view defaultValue);
  // Stores and saves unless the value is already stored. A value holding CR
  // or LF is refused (it would inject keys on the next read): false, the old
  // value stays. True otherwise.
  bool Set(std::string_view key, std::string_view value);
  // Set with "%x".
  bool SetUInt(std::string_view key, uint32_t value);
  // Removes and saves when present.
  void Remove(std::string_view key);
  // Rewrites the whole file from the map; failures are not reported.
  void Save();
  // Keeps key only when it names an existing, usable directory.
  void ValidateFolder(std::string_view key);
  // The language to use; may store "Language" and save.
  const LanguageInfo* GetLanguage();
  // Stores the row's id; true when it changed (and was saved).
  bool SetLanguage(const LanguageInfo& row);
  // Snapshot of the entries in file order.
  std::vector<std::pair<String, String>> Entries() const;

 private:
  struct Failure;  // a report to make once the mutex is released
  static Failure ReadFailure(const FixedPath& path, int err);
  FixedPath FilePathLocked(Failure* failure) REQUIRES(mutex_);
  void SaveLocked(Failure* failure) REQUIRES(mutex_);
  void Report(const Failure& failure);

  LauncherCore* owner_;  // borrowed; reports go through it when set
  mutable Mutex mutex_;
  StringMap values_ GUARDED_BY(mutex_);
  FixedPath filePath_ GUARDED_BY(mutex_);  // empty until known
};
