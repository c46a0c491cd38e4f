#pragma once
// The application's access to the splash window: creating it and the hooks
// through which the lower layers reach it.
//
// Thread rule: AppCreateSplash and AppDestroyWindows on the UI thread; the
// others as the UiHooks entries they back.
#include <cstdint>

#include "foundation/string.h"

class wxWindow;

void AppCreateSplash();
bool AppSplashExists();
wxWindow* AppSplashWindow();
// Closes the splash the toolkit's non-forced way (as its close box does).
void AppCloseSplash();
void AppSetSplashText(const String& text);
void AppSetSplashTextFromKey(const String& key);
void AppSetSplashProgress(int32_t value, int32_t total);
// Destroys the splash and the launcher's dialogs still open.
void AppDestroyWindows();
