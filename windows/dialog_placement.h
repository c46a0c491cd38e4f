#pragma once
// Placing the launcher's dialogs over the game client's window, and picking
// the screen that a rectangle overlaps most.
//
// The toolkit's displays (RandR monitors on GTK) share one root coordinate
// space with the centre the client reports and with Move, so a dialog goes to
// the computed point on whichever monitor that lies.
//
// Thread rule: UI thread only (ScreenForRect over a given list: any thread).
#include <cstdint>
#include <vector>

class ClientLink;
class wxRect;
class wxTopLevelWindow;

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The index of the first screen with the largest overlap (width times height
// of the intersection, truncated) with rect; -1 when no screen overlaps it.
int ScreenForRect(const std::vector<ScreenRect>& screens, const ScreenRect& rect);
// The same over the toolkit's displays: the display index, the primary
// display when none overlaps.
int ScreenForRect(const ScreenRect& rect);

// Without a reported centre (x or y 0) or before the client's window is
// shown: centred on the screen. Otherwise moved so that its centre lies on
// (centreX, centreY), halves rounded toward zero; its size is kept. Under a
// window manager the window with its frame (title bar and borders) is
// centred, on the bare display the window alone.
void CentreOnClient(wxTopLevelWindow* window, int32_t centreX, int32_t centreY, bool clientWindowShown);
// The same with the client link's last reported centre and its connection's
// shown flag (no link or no connection: not shown).
void CentreOnClient(ClientLink* link, wxTopLevelWindow* window);
