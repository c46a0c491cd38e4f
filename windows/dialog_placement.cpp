#include "windows/dialog_placement.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/toplevel.h>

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

void CentreOnClient(wxTopLevelWindow* window, int32_t centreX, int32_t centreY, bool clientWindowShown) {
  if (window == nullptr) return;
  if (centreX == 0 || centreY == 0 || !clientWindowShown) {
    // Centre() would centre a dialog on its parent, the splash.
    window->CentreOnScreen(wxBOTH);
    return;
  }
  const wxSize size = window->GetSize();
  // int32 division truncates toward zero, as the halves must.
  // -1 is a real coordinate here, not "keep the current one".
  window->Move(centreX - size.x / 2, centreY - size.y / 2, wxSIZE_USE_EXISTING | wxSIZE_ALLOW_MINUS_ONE);
}

void CentreOnClient(ClientLink* link, wxTopLevelWindow* window) {
  if (link == nullptr) {
    CentreOnClient(window, 0, 0, false);
    return;
  }
  const bool shown = link->connection && link->connection->clientWindowShown.load();
  CentreOnClient(window, link->clientWindowX.load(), link->clientWindowY.load(), shown);
}
