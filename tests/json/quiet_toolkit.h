#pragma once
// As in the launcher: the toolkit's assertion reports and logging are off,
// so a test sees what the launcher's code does after a failed assertion.
#include <wx/debug.h>
#include <wx/log.h>

inline const bool kQuietToolkit = [] {
  wxSetAssertHandler(nullptr);
  wxLog::EnableLogging(false);
  return true;
}();
