#pragma once
// Bringing a window to the front without activating it, as ordering a window
// front does on macOS: the window is restacked over the others, the keyboard
// focus stays where it is, and the windows that float on it (its shown
// dialogs and boxes, which stay on top of their parent) stay above it.
//
// Thread rule: UI thread only.

// nativeHandle: the toolkit window's native handle (a GtkWindow on Linux).
// Nothing happens for a handle that is no shown top-level window.
void OrderFrontWithoutActivating(void* nativeHandle);
