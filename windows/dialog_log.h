#pragma once
// The launcher's record of the boxes and questions it shows, and the count
// of modal dialogs open (the system's quit request waits while one is).
//
// Thread rule: UI thread only.
#include "foundation/string.h"

class wxWindow;

// When the environment names a file in VOSTRAHEL_DIALOG_LOG, appends one line
// "caption<TAB>message" (line breaks as blanks) for every message box and
// question shown, so that scripted runs can tell what the user was shown.
void LogDialog(const String& caption, const String& message);
// The labels of a window's controls in creation order, depth first, joined
// by " | ": static texts, buttons, check boxes (with "[x]" or "[ ]"), the
// items of combo boxes ("{a,b}" with "*" on the selection) and the paths of
// folder pickers ("<path>"). For the log lines of the launcher's dialogs.
String DescribeControls(wxWindow* window);
// Counts the modal dialogs open (the toolkit's modal-dialog hook) and logs
// every message box shown; installed once by the application.
void InstallModalDialogCounter();
int OpenModalDialogs();
// Ends every modal dialog open as if cancelled (an error box as
// acknowledged); `then` runs on the UI thread once the last of their modal
// loops has returned, outside them.
void CancelModalDialogsThen(void (*then)());
