#pragma once
// Keeping an application's own windows in order, as ordering a window front
// does among an application's windows on macOS: the windows that float on a
// window (its shown dialogs and boxes, transient for it) stay above it.
//
// Only the application's own windows are restacked, and only where one of
// them lies below the window it floats on: the window itself is never
// raised, so it never covers another application's window (under a window
// manager the stacking of the desktop's applications is the manager's and
// the player's). The keyboard focus stays where it is; among dialogs put
// back above their window, the one holding the focus ends on top.
//
// Thread rule: UI thread only.

// nativeHandle: the toolkit window's native handle (a GtkWindow on Linux).
// Nothing happens for a handle that is no shown top-level window, or on a
// display whose stacking a client cannot see (no X11).
void KeepFloatingWindowsAbove(void* nativeHandle);
