#pragma once
// BuiltinTexts: the launcher's own 29 texts in English, German, French and
// Portuguese (language ids 0 to 3; ids 4 to 6 have no texts). Texts are UTF-8.
// Constant data; any thread.
#include <cstdint>

enum class BuiltinTextId : uint32_t {
  Yes,
  No,
  UpdateAvailable,
  Install,
  Quit,
  UpdateRequired,  // two %s: installed version, new version
  UpdateManually,  // one %s: the "new_version_link" address
  ChangeHistory,
  Date,
  Comments,
  Cancel,
  MissingConfigUri,      // error key
  InvalidConfigUri,      // error key
  LoadingConfiguration,  // status line; error key of 13 and 18
  ConfigDownloadFailed,  // error key
  Loading,
  Error,  // caption of every error box; error key of 19
  TermsAndConditions,
  PrivacyPolicy,
  CacheFolder,
  UserSettingsFolder,
  MoveData,
  Defaults,
  Options,
  AskBeforeQuitting,
  WaitForFolderMove,  // error key
  DownloadingUpdate,
  MountingUpdate,
  CloseExistingGame,  // error key
};

constexpr int kBuiltinTextCount = 29;
constexpr int kBuiltinTextLanguages = 7;  // one slot per language id

// [message][language id]; null for ids 4 to 6.
extern const char* const BuiltinTexts[kBuiltinTextCount][kBuiltinTextLanguages];

// The text of a message in a language (ids outside 0 to 3 give English).
const char* GetBuiltinText(BuiltinTextId id, int32_t languageId);
// The text in the application's current language (English without an app).
const char* BuiltinText(BuiltinTextId id);
