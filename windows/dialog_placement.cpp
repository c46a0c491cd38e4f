#include "windows/dialog_placement.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/toplevel.h>

#include "platform/frame_extents.h"

#include "clientlink/client_link.h"

int ScreenForRect(const std::vector<ScreenRect>& screens, const ScreenRect& rect) {
  int best = -1;
  int64_t bestOverlap = 0;  // a screen without overlap is never kept
  for (size_t i = 0; i < screens.size(); ++i) {
    const ScreenRect& s = screens[i];
    const double w = std::min(s.x + s.width, rect.x + rect.width) - std::max(s.x, rect.x);
    const double h = std::min(s.y + s.height, rect.y + rect.height) - std::max(s.y, rect.y);
    if (w <= 0 || h <= 0) continue;
    const auto overlap = static_cast<int64_t>(w * h);
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = static_cast<int>(i);
    }
  }
  return best;
}

int ScreenForRect(const ScreenRect& rect) {
  std::vector<ScreenRect> screens;
  int primary = 0;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
    const wxDisplay display(i);
    const wxRect g = display.GetGeometry();
    screens.push_back({double(g.x), double(g.y), double(g.width), double(g.height)});
    if (display.IsPrimary()) primary = static_cast<int>(i);
  }
  const int found = ScreenForRect(screens, rect);
  return found >= 0 ? found : primary;
}

namespace {

// The window's outer size as the window manager frames it: the window with
// the title bar and borders the manager gives it (none without a manager).
// The manager puts the frame's corner where the window is moved, so the
// frame is what gets centred. The toolkit's own outer size leaves out a frame
// it has not seen yet, as for the first window of a kind, so the frame is
// counted from the manager's word.
wxSize FramedSize(wxTopLevelWindow* window) {
  const FrameExtents frame = WindowFrameExtents(window->GetHandle());
  const wxSize client = window->GetClientSize();
  return {client.x + frame.left + frame.right, client.y + frame.top + frame.bottom};
}

}  // namespace

void CentreOnClient(wxTopLevelWindow* window, int32_t centreX, int32_t centreY, bool clientWindowShown) {
  if (window == nullptr) return;
  const wxSize size = FramedSize(window);
  // -1 is a real coordinate here, not "keep the current one".
  constexpr int kMoveFlags = wxSIZE_USE_EXISTING | wxSIZE_ALLOW_MINUS_ONE;
  if (centreX == 0 || centreY == 0 || !clientWindowShown) {
    // Centred in the work area of the screen the window is on (the primary
    // one when it is on none), as the toolkit centres on a screen; not on
    // the parent, the splash.
    const int index = wxDisplay::GetFromWindow(window);
    const wxRect area =
        index == wxNOT_FOUND ? wxDisplay().GetClientArea() : wxDisplay(static_cast<unsigned>(index)).GetClientArea();
    window->Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2, kMoveFlags);
    return;
  }
  // int32 division truncates toward zero, as the halves must.
  window->Move(centreX - size.x / 2, centreY - size.y / 2, kMoveFlags);
}

void CentreOnClient(ClientLink* link, wxTopLevelWindow* window) {
  if (link == nullptr) {
    CentreOnClient(window, 0, 0, false);
    return;
  }
  const bool shown = link->connection && link->connection->clientWindowShown.load();
  CentreOnClient(window, link->clientWindowX.load(), link->clientWindowY.load(), shown);
}
