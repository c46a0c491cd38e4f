#pragma once
// The frame a window manager puts around a top-level window: its title bar
// and borders, in pixels on each side. A manager places the frame's top-left
// corner where the window is asked to go, so a window centred on a point
// counts its frame in.
//
// Thread rule: UI thread only.

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// nativeHandle: the toolkit window's native handle (a GtkWindow on Linux),
// created (realized) here if it is not yet, so the manager can see its kind
// and parent. For a window never framed yet the manager is asked what frame
// it will get (the answer awaited for at most about a second). All zero with
// no window manager, a manager that does not say, or a display whose frames
// a client cannot see (no X11).
FrameExtents WindowFrameExtents(void* nativeHandle);
