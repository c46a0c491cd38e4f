#pragma once
// Native modal dialogs of the desktop toolkit (GTK on Linux) that run their
// own modal loop, outside the widget toolkit's (the message boxes).
//
// Thread rule: UI thread only.

// Ends the native dialog whose handle is given (the toolkit window's native
// handle) as if the user had cancelled it: its modal loop returns. False,
// and nothing happens, when the handle is no such dialog.
bool CancelNativeDialog(void* nativeHandle);
