// The launcher's ClientLinkHost: the client link's way into preferences,
// configuration, texts, errors, settings store and UI thread.
#include <ctime>

#include <wx/config.h>
#include <wx/timer.h>

#include "foundation/thread.h"
#include "foundation/ui_call.h"
#include "foundation/url.h"

#include "launcher/builtin_texts.h"
#include "launcher/error_reporting.h"
#include "launcher/folders.h"
#include "launcher/launcher_core.h"

#include "clientlink/client_link.h"
#include "clientlink/client_link_host.h"

namespace {

// The kill watchdog's timer: the toolkit's timer, ticking on the UI thread.
class KillWatchdogTimer : public wxTimer, public WatchdogTicker {
 public:
  // The timer is its own owner, and Notify is overridden to run onTick on each tick.
  explicit KillWatchdogTimer(std::function<void()> onTick_) : onTick(std::move(onTick_)) { SetOwner(this); }
  void Notify() override { onTick(); }
  void Stop() override { wxTimer::Stop(); }

 private:
  std::function<void()> onTick;
};

class LauncherClientLinkHost : public ClientLinkHost {
 public:
  bool OnUiThread() override { return IsMainThread(); }
  void PostToUi(std::function<void()> call) override { PostToUiThread(std::move(call)); }
  // std::clock processor time in CLOCKS_PER_SEC ticks; RequestQuit only compares differences and
  // treats 0 as unset.
  int64_t Clock() override { return static_cast<int64_t>(clock()); }
  std::unique_ptr<WatchdogTicker> StartTicker(int intervalMs, std::function<void()> onTick) override {
    auto timer = std::make_unique<KillWatchdogTimer>(std::move(onTick));
    // Repeats every intervalMs until it is stopped or destroyed; the caller owns the returned
    // timer.
    timer->Start(intervalMs, wxTIMER_CONTINUOUS);
    return timer;
  }

  bool GetPreference(const String& key, String* value) override {
    LauncherCore* core = TheLauncherCore();
    // Before the core exists, every preference reads as absent.
    if (!core) return false;
    std::optional<String> stored = core->preferences.Get(key);
    if (!stored) return false;
    *value = *stored;
    return true;
  }
  void SetPreferenceUInt(const String& key, uint32_t value) override {
    if (LauncherCore* core = TheLauncherCore()) core->preferences.SetUInt(key, value);
  }
  String DefaultCacheFolder() override { return DefaultFolder("cache_folder", CacheFolder); }
  String DefaultUserFolder() override { return DefaultFolder("user_folder", UserFolder); }

  String WindowTitle() override {
    LauncherCore* core = TheLauncherCore();
    return core ? core->worker.Config().GetWindowTitle() : String();
  }
  String ConfigString(const String& key) override {
    LauncherCore* core = TheLauncherCore();
    return core ? core->worker.Config().GetString(key) : String();
  }
  int64_t ConfigInt(const String& key, int64_t defaultValue) override {
    LauncherCore* core = TheLauncherCore();
    if (!core) return defaultValue;
    // The default is narrowed to int for the configuration lookup.
    return core->worker.Config().GetInt(key, static_cast<int>(defaultValue));
  }
  String MenuText(MenuTextId id) override {
    switch (id) {
      case MenuTextId::Options: return BuiltinText(BuiltinTextId::Options);
      case MenuTextId::Quit: return BuiltinText(BuiltinTextId::Quit);
      case MenuTextId::TermsAndConditions: return BuiltinText(BuiltinTextId::TermsAndConditions);
      case MenuTextId::PrivacyPolicy: return BuiltinText(BuiltinTextId::PrivacyPolicy);
    }
    // Reached only for an id outside the four.
    return String();
  }

  void ReportBadClientVersion() override { ReportFatalError("kvr_bad_version", ErrorCode::ClientVersion, 0); }
  void ReportThreadStartFailure(int32_t errnoValue) override {
    // The client start's own failure (a fork that fails) reports the same.
    ReportFatalError(BuiltinText(BuiltinTextId::LoadingConfiguration), ErrorCode::ClientDownload, 0, errnoValue);
  }
  void OpenUrl(const String& url) override { OpenUrlInBackground(url); }
  void SetClientWindowCentre(int32_t x, int32_t y) override {
    ClientLink* link = TheClientLink();
    if (!link) return;
    link->clientWindowX = x;
    link->clientWindowY = y;
  }
  void SetExitCode(int32_t code) override {
    if (LauncherCore* core = TheLauncherCore()) core->exitCode = code;
  }

  bool ReadSettingText(const String& key, String* value) override {
    wxConfigBase* config = wxConfigBase::Get(false);
    wxString text;
    // Keys sit at the root of the toolkit's configuration; Get(false) creates no configuration, so
    // having none reads as absent.
    if (!config || !config->Read("/" + wxString::FromUTF8(key), &text)) return false;
    *value = text.utf8_string();
    return true;
  }
  bool ReadLegacyWindowFrame(int32_t values[4]) override {
    wxConfigBase* config = wxConfigBase::Get(false);
    const wxString group = "/Persistent_Options/Window/frame";
    // The legacy frame counts as present when x exists as an entry or as a group.
    if (!config || !(config->HasEntry(group + "/x") || config->HasGroup(group + "/x"))) return false;
    const wxString oldPath = config->GetPath();
    config->SetPath(group);
    static const char* const kKeys[4] = {"x", "y", "w", "h"};
    int read = 0;
    for (; read < 4; ++read) {
      long value = -1;
      // Stops at the first missing value; earlier values are already in values, and the result is
      // false unless all four were read.
      if (!config->Read(kKeys[read], &value, -1L)) break;
      values[read] = static_cast<int32_t>(value);
    }
    // The previous path is restored after both a full read and an early stop.
    config->SetPath(oldPath);
    return read == 4;
  }
  void WriteSettingText(const String& key, const String& value) override {
    wxConfigBase* config = wxConfigBase::Get(false);
    if (config) config->Write("/" + wxString::FromUTF8(key), wxString::FromUTF8(value));
  }

  void QuitLauncher() override { ::QuitLauncher(); }

 private:
  String DefaultFolder(const char* key, const FixedPath& folder) {
    InitFolders();
    LauncherCore* core = TheLauncherCore();
    // Without a core, the folder is returned unsaved.
    if (!core) return folder.Str();
    // Asking for the default also stores it as the preference, so later GetPreference calls find
    // it; the stored value is read back, with the folder as the fallback.
    core->preferences.Set(key, folder.View());
    return core->preferences.Get(key).value_or(folder.Str());
  }
};

}  // namespace

ClientLinkHost& DefaultClientLinkHost() {
  // Built on first use; C++11 makes the initialisation of a function-local static thread-safe.
  static LauncherClientLinkHost host;
  return host;
}
