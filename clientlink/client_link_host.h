#pragma once
// ClientLinkHost: what the client link uses of the layers below it and of
// the process (preferences, configuration, built-in texts, error reporting,
// the settings store, the clock, the UI thread and its timers), behind one
// interface so that the link's tests run it against a double with a UI
// thread of their own. DefaultClientLinkHost() is the launcher's own. Calls
// up into the windows go through LauncherUi (launcher/launcher_ui.h).
//
// Thread rule: every operation is thread-safe unless its comment says UI
// thread. Preference operations each run alone (the preferences serialise
// them).
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/string.h"

// A repeating timer that calls its function on the UI thread until stopped.
class WatchdogTicker {
 public:
  virtual ~WatchdogTicker() = default;
  virtual void Stop() = 0;
};

enum class MenuTextId { Options, Quit, TermsAndConditions, PrivacyPolicy };

class ClientLinkHost {
 public:
  virtual ~ClientLinkHost() = default;

  // UI thread hand-over.
  virtual bool OnUiThread() = 0;
  virtual void PostToUi(std::function<void()> call) = 0;
  // The process's processor-time clock (1,000,000 ticks a second).
  virtual int64_t Clock() = 0;
  // UI thread: starts a repeating timer of `intervalMs`.
  virtual std::unique_ptr<WatchdogTicker> StartTicker(int intervalMs, std::function<void()> onTick) = 0;

  // Preferences (preferences.cfg).
  virtual bool GetPreference(const String& key, String* value) = 0;
  virtual void SetPreferenceUInt(const String& key, uint32_t value) = 0;
  // The default folders (initialised on first use).
  virtual String DefaultCacheFolder() = 0;
  virtual String DefaultUserFolder() = 0;

  // Downloaded configuration.
  virtual String WindowTitle() = 0;
  virtual String ConfigString(const String& key) = 0;
  virtual int64_t ConfigInt(const String& key, int64_t defaultValue) = 0;
  // Built-in texts in the current language.
  virtual String MenuText(MenuTextId id) = 0;

  // The client's protocol is too new: stop the worker and report the fatal
  // error "kvr_bad_version" (code 21).
  virtual void ReportBadClientVersion() = 0;
  // A thread of the client link (a pipe endpoint, "WaitForClient") could not
  // be created: stop the worker and report the fatal error 13 with the
  // system's error number.
  virtual void ReportThreadStartFailure(int32_t errnoValue) = 0;
  virtual void OpenUrl(const String& url) = 0;
  // The centre of the client's window (ClientLink::clientWindowX/Y).
  virtual void SetClientWindowCentre(int32_t x, int32_t y) = 0;
  // LauncherCore::exitCode.
  virtual void SetExitCode(int32_t code) = 0;

  // Settings store ("client_position" and the old window group). Read on the
  // UI thread into the link's in-memory copy; writes are handed to the UI
  // thread by the link.
  virtual bool ReadSettingText(const String& key, String* value) = 0;         // UI thread
  virtual bool ReadLegacyWindowFrame(int32_t values[4]) = 0;                  // UI thread
  virtual void WriteSettingText(const String& key, const String& value) = 0;  // UI thread

  // QuitLauncher; any thread (hands over to the UI thread).
  virtual void QuitLauncher() = 0;
};

// The launcher's host; lives for the whole process.
ClientLinkHost& DefaultClientLinkHost();
