#pragma once
// The splash window's public face: creating it, the global pointer to it and
// the only ways in which other threads change it.
//
// Thread rule: CreateSplash, DestroySplash, SplashWindow, HideSplash and
// CloseSplash run on the UI thread; SplashExists, SetSplashText,
// SetSplashTextFromKey and SetSplashProgress may be called from any thread (they store under the splash's
// text mutex and ask the UI thread for one coalesced repaint).
#include <atomic>
#include <cstdint>

#include "foundation/string.h"

class LauncherSplash;
class wxWindow;

// The one splash window, null when none exists. Set when the splash is built,
// cleared first thing by its destructor.
extern std::atomic<LauncherSplash*> CurrentSplash;

// Creates, lays out and shows the splash unless one exists. A missing or
// rejected layout creates no splash and reports nothing. UI thread.
void CreateSplash();

// Destroys the splash if it exists (used when the launcher quits). UI thread.
void DestroySplash();

// Whether the splash exists. Any thread.
bool SplashExists();
// The splash as the parent of dialogs and message boxes; null without one.
// UI thread.
wxWindow* SplashWindow();

// Hides the splash and tells a connected client that the launcher's window is
// gone (LauncherWindowGone 1). UI thread.
void HideSplash();
// Closes the splash the toolkit's non-forced way (as its close box does: the
// event loop ends with the last window). UI thread.
void CloseSplash();

// The status line (UTF-8). Repaints only when the text changed. Any thread.
void SetSplashText(const String& text);
// The status line from the configuration's localised text for key; a key the
// configuration lacks leaves the text as it is. Any thread.
void SetSplashTextFromKey(const String& key);
// The progress bar: value of total (no bar while total <= 0). Repaints only
// when the pair changed. Any thread.
void SetSplashProgress(int32_t value, int32_t total);
