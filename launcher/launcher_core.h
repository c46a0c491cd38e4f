#pragma once
// LauncherCore: the launcher layer's long-lived state, owned in one place:
// the download worker (with the configuration it downloads), the
// preferences, the current language, the embedded resources, the instance
// slot and the exit code. The application builds one at start; every layer
// above reaches it through TheLauncherCore().
//
// Thread rule: built and destroyed on the UI thread, before any thread of
// the launcher's own starts and after they are joined; TheLauncherCore() may
// be called from any thread in between. Each member's comment says who may
// touch it.
#include <atomic>
#include <cstdint>

#include "launcher/download_worker.h"
#include "launcher/preferences.h"
#include "launcher/resource_store.h"

struct LanguageInfo;  // foundation/language.h

class LauncherCore {
 public:
  // Registers the embedded resources, takes an instance slot (instanceIndex
  // -1 when none is free) and becomes TheLauncherCore().
  LauncherCore();
  // Ends the worker's thread (DownloadWorker's destructor) and stops being
  // TheLauncherCore().
  ~LauncherCore();
  LauncherCore(const LauncherCore&) = delete;
  LauncherCore& operator=(const LauncherCore&) = delete;

  int32_t instanceIndex = -1;  // set by the constructor, read-only afterwards
  // The download worker; its thread is started by the application and joined
  // by its shutdown (or at the latest by the worker's destructor).
  DownloadWorker worker{this};
  Preferences preferences{this};  // thread-safe
  // The current language row; set at construction and by the worker's state
  // 1 (before any reader but the worker exists).
  std::atomic<const LanguageInfo*> language{nullptr};
  ResourceStore resources;  // the embedded files; UI thread only
  std::atomic<int32_t> exitCode{0};
  // 1 when exitCode holds the client's wait status (set with it by the client
  // supervision); main then exits with the client's code or 128 + signal.
  std::atomic<uint8_t> exitCodeIsWaitStatus{0};
};

// The launcher's state while a LauncherCore exists; null before, after, and
// in tests that build their parts alone.
LauncherCore* TheLauncherCore();
