#pragma once
// The dialog log: when the environment names a file in VOSTRAHEL_DIALOG_LOG,
// every message box, question and launcher dialog shown appends one line
// "caption<TAB>message" (line breaks as blanks), so that scripted runs can
// tell what the user was shown.
//
// Thread rule: thread-safe (each line is one append).
#include "foundation/string.h"

class wxWindow;

void LogDialog(const String& caption, const String& message);
// The labels of a window's controls in creation order, depth first, joined
// by " | ": static texts, buttons, check boxes (with "[x]" or "[ ]"), the
// items of combo boxes ("{a,b}" with "*" on the selection) and the paths of
// folder pickers.
String DescribeControls(wxWindow* window);
