#include "windows/launcher_splash.h"

#include <algorithm>
#include <cassert>
#include <shared_mutex>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/persist.h>

#include "platform/window_order.h"

#include "foundation/thread.h"
#include "foundation/thread_pool.h"
#include "foundation/ui_call.h"
#include "foundation/url.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_store.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_ui.h"
#include "launcher/resource_store.h"

#include "clientlink/client_link.h"
#include "clientlink/launcher_connection.h"

#include "windows/splash.h"

std::atomic<LauncherSplash*> CurrentSplash{nullptr};

namespace {

// Writers on other threads hold this shared while they use CurrentSplash; the
// splash's destructor takes it exclusively to clear the pointer, so a writer
// never touches a splash that is being destroyed.
std::shared_mutex splashLifetime;

// The launcher's own version, shown in the corner.
constexpr unsigned kVersion[3] = {2, 2, 4};

// The image made opaque: partly transparent pixels inside the shape are
// shown over black, as the window cannot blend with what lies below it.
// Written straight into a new image (the shape keeps its alpha).
wxImage Flatten(const wxImage& image) {
  if (!image.HasAlpha()) return image;
  const size_t n = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
  wxImage flat(image.GetWidth(), image.GetHeight(), false);
  unsigned char* out = flat.GetData();
  const unsigned char* rgb = image.GetData();
  const unsigned char* a = image.GetAlpha();
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) out[i * 3 + c] = static_cast<unsigned char>(rgb[i * 3 + c] * a[i] / 255);
  return flat;
}

// Draws an opaque image at the device context's origin. Through the drawing
// library's own picture of the image, made in one pass, instead of a toolkit
// bitmap that the drawing would convert a second time.
void DrawOpaqueImage(wxDC& dc, const wxImage& opaque) {
  if (wxGraphicsContext* gc = dc.GetGraphicsContext())
    gc->DrawBitmap(gc->CreateBitmapFromImage(opaque), 0, 0, opaque.GetWidth(), opaque.GetHeight());
  else
    dc.DrawBitmap(wxBitmap(opaque, 24), 0, 0, false);
}

wxRect BitmapRect(ImageElement& e, const wxPoint& at) {
  const wxBitmap& b = e.GetBitmap();
  return b.IsOk() ? wxRect(at, b.GetSize()) : wxRect(at, wxSize(0, 0));
}

void DrawPicture(wxDC& dc, ImageElement& e, const wxPoint& at) {
  const wxBitmap& b = e.GetBitmap();
  if (b.IsOk()) dc.DrawBitmap(b, at, true);
}

}  // namespace

wxBEGIN_EVENT_TABLE(LauncherSplash, ShapedFrame) EVT_SIZE(LauncherSplash::OnSize) EVT_MOVE(LauncherSplash::OnMove)
    EVT_SHOW(LauncherSplash::OnShow) EVT_LEFT_DOWN(LauncherSplash::OnLeftDown)
    // The toolkit reports the second press of a quick pair as a double click
    // instead of a press: it is a press all the same.
    EVT_LEFT_DCLICK(LauncherSplash::OnLeftDown) EVT_LEFT_UP(LauncherSplash::OnLeftUp)
        EVT_MOTION(LauncherSplash::OnMotion) EVT_KEY_DOWN(LauncherSplash::OnKeyDown)
            EVT_ERASE_BACKGROUND(LauncherSplash::OnEraseBackground) EVT_PAINT(LauncherSplash::OnPaint)
                EVT_MOUSE_CAPTURE_LOST(LauncherSplash::OnCaptureLost) wxEND_EVENT_TABLE()

                    LauncherSplash::LauncherSplash(LauncherCore* launcher, const LauncherLayout& accepted)
    : core(launcher), layout(accepted) {
  // GTK 3 draws nothing from the erase handler: the paint handler draws.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Colours of its own: without them every device context on the frame asks
  // the theme for the defaults, the dearest part of a paint.
  SetForegroundColour(*wxWHITE);
  SetBackgroundColour(*wxBLACK);
  created =
      Create(nullptr, wxID_ANY, "Solvenna", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFRAME_SHAPED, "frame");
  // Before the splash is published: the writers read it.
  const wxBitmap& bar = layout.progressBar.GetBitmap();
  barPictureWidth = bar.IsOk() ? bar.GetWidth() : 0;
  CurrentSplash.store(this);
  // A frame without child windows gets no keys unless it may take the focus.
  SetCanFocus(true);

  font = GetFont();
  SetFont(font);
  statusText = wxString::FromUTF8(BuiltinText(BuiltinTextId::Loading));

  // The frame covers the background and every overlay (the figure reaches
  // above the background's top edge). Their pictures serve only the shape,
  // which is composed as an image: they are made as images, never as bitmaps.
  const wxImage background = layout.background.GetImage();
  std::vector<wxImage> overlays;
  overlays.reserve(layout.overlays.size());
  for (const ImageElement& e : layout.overlays) overlays.push_back(e.GetImage());
  const auto placed = [](const wxImage& picture, const wxPoint& at) {
    return picture.IsOk() ? wxRect(at, picture.GetSize()) : wxRect(at, wxSize(0, 0));
  };
  wxRect bounds = placed(background, wxPoint(0, 0));
  for (size_t i = 0; i < overlays.size(); ++i)
    bounds.Union(placed(overlays[i], wxPoint(layout.overlays[i].x, layout.overlays[i].y)));
  origin = wxPoint(-bounds.x, -bounds.y);

  if (created) {
    SetSize(bounds.width, bounds.height);
    DrawIntoShape(background, origin, false);
    for (size_t i = 0; i < overlays.size(); ++i)
      DrawIntoShape(overlays[i], origin + wxPoint(layout.overlays[i].x, layout.overlays[i].y), false);
    SetShapeFromBitmap(shape);
  }

  layout.closeButton.onClick = [] {
    ClientLink* link = TheClientLink();
    if (link != nullptr && link->connection)
      link->connection->RequestQuit();
    else
      QuitLauncher();
  };
  layout.settingsButton.onClick = [] { Ui().ShowOptions(); };

  const wxSize size = created && shape.IsOk() ? shape.GetSize() : wxSize(0, 0);
  if (size.x > 0 && size.y > 0) {
    SetMinSize(size);
    SetMaxSize(size);
    SetClientSize(size);
  }
  SetName("Splash");
  if (!wxPersistenceManager::Get().Register(this, new PersistentLauncherSplash(this)) ||
      !wxPersistenceManager::Get().Restore(this))
    Centre(wxBOTH);

  ComposeStaticParts();
}

LauncherSplash::~LauncherSplash() {
  std::unique_lock<std::shared_mutex> lock(splashLifetime);
  CurrentSplash.store(nullptr);
}

void LauncherSplash::ComposeStaticParts() {
  if (!created || !shape.IsOk()) return;
  // One canvas, drawn on in place: nobody sees it before it is published as
  // the back buffer.
  const wxImage flat = Flatten(shape);
  wxBitmap canvas(flat.GetWidth(), flat.GetHeight(), 24);
  {
    wxMemoryDC dc(canvas);
    DrawOpaqueImage(dc, flat);
    for (ImageElement& e : layout.contents) DrawPicture(dc, e, origin + wxPoint(e.x, e.y));
    DrawPicture(dc, layout.progressBack, origin + wxPoint(layout.progressBack.x, layout.progressBack.y));

    dc.SetFont(font);
    const TextBox& v = layout.version;
    wxFontMetrics m = dc.GetFontMetrics();
    int32_t y = v.y;
    if (v.alignment & wxALIGN_BOTTOM)
      y += m.descent;
    else if (!(v.alignment & wxALIGN_CENTRE_VERTICAL))
      y += m.ascent - m.height;
    dc.SetTextForeground(v.colour.IsOk() ? v.colour : *wxWHITE);
    dc.DrawLabel(wxString::Format("%u.%u.%u", kVersion[0], kVersion[1], kVersion[2]),
                 wxRect(origin + wxPoint(v.x, y), wxSize(v.width, v.height)), v.alignment);
    dc.SelectObject(wxNullBitmap);
  }
  MutexLock lock(backBufferMutex);
  backBuffer = canvas;
}

int32_t DrawnBarWidth(int32_t pictureWidth, int64_t value, int64_t total) {
  if (total <= 0 || value <= 0 || pictureWidth <= 0) return 0;
  if (value >= total) return pictureWidth;
  return static_cast<int32_t>(pictureWidth * value / total);
}

bool LauncherSplash::Stopping() const {
  return core != nullptr && core->worker.GetPendingState() == WorkerState::Stopped;
}

bool LauncherSplash::Reacts(const SplashButton& button) const { return button.activeWhileStopping == 1 || !Stopping(); }

wxRect LauncherSplash::HitRect(SplashButton& button) { return BitmapRect(button.up, wxPoint(button.x, button.y)); }

void LauncherSplash::Repaint() {
  if (!IsMainThread()) {
    // One queued repaint at a time: the client may report progress hundreds
    // of times a second, and each request must not render the whole frame.
    if (!repaintQueued.exchange(true)) PostToWindow(this, &LauncherSplash::RepaintOnUiThread);
    return;
  }
  if (IsShown()) {
    // In front of the launcher's own windows only: its dialogs stay above
    // it and keep the focus, and another application's window is never
    // covered (the toolkit's Raise would take the focus and cover both).
    KeepFloatingWindowsAbove(GetHandle());
    Render();
  }
}

void LauncherSplash::RepaintOnUiThread() {
  repaintQueued.store(false);
  Repaint();
}

wxBitmap LauncherSplash::CopyOfBackBuffer() {
  wxBitmap canvas;
  {
    MutexLock lock(backBufferMutex);
    if (backBuffer.IsOk()) canvas = backBuffer.GetSubBitmap(wxRect(wxPoint(0, 0), backBuffer.GetSize()));
  }
  if (!canvas.IsOk()) {
    // Without a frame picture only the texts are drawn, on a plain canvas.
    wxSize size = GetClientSize();
    canvas = wxBitmap(std::max(size.x, 1), std::max(size.y, 1), 24);
  }
  return canvas;
}

void LauncherSplash::Render() {
  wxString status;
  uint64_t statusVersion = 0;
  int64_t value = 0, total = 0;
  {
    MutexLock lock(textMutex);
    status = statusText;
    statusVersion = statusTextVersion;
    value = progressValue;
    total = progressTotal;
  }
  // The texts change far less often than the bar: they are drawn over the
  // static picture only when the status text or the terms changed, and each
  // render starts from that picture.
  wxString terms;
  bool termsCame = false;
  {
    MutexLock lock(runsMutex);
    // The store publishes a complete configuration at once, so this never
    // sees one being filled.
    termsCame =
        textRuns.empty() && core != nullptr &&
        static_cast<int32_t>(core->worker.EffectiveState()) >= static_cast<int32_t>(WorkerState::StartConfigDownload) &&
        TryGetLocalisedText(&core->worker.Config(), terms, "tandc");
  }
  if (!textLayer.IsOk() || statusVersion != textLayerVersion || termsCame) {
    textLayer = CopyOfBackBuffer();
    wxMemoryDC dc(textLayer);
    dc.SetFont(font);
    const TextBox& m = layout.message;
    dc.SetTextForeground(m.colour.IsOk() ? m.colour : *wxWHITE);
    dc.DrawLabel(status, wxRect(origin + wxPoint(m.x, m.y), wxSize(m.width, m.height)), m.alignment);
    std::vector<TextRun> runs;
    {
      MutexLock lock(runsMutex);
      if (termsCame) {
        textRuns = SplitTermsText(terms, layout.terms.colour, layout.terms.linkColour);
        LayoutTextRuns(textRuns, layout.terms, dc);
        termsLaidOut.store(true);
      }
      runs = textRuns;
    }
    for (const TextRun& run : runs) {
      dc.SetTextForeground(run.colour.IsOk() ? run.colour : *wxWHITE);
      dc.DrawLabel(run.text, wxRect(origin + run.rect.GetPosition(), run.rect.GetSize()), 0);
    }
    dc.SelectObject(wxNullBitmap);
    textLayerVersion = statusVersion;
  }

  wxBitmap canvas = textLayer.GetSubBitmap(wxRect(wxPoint(0, 0), textLayer.GetSize()));
  {
    wxMemoryDC dc(canvas);
    for (SplashButton* b : {&layout.closeButton, &layout.settingsButton})
      DrawPicture(dc, b->PictureForState(), origin + wxPoint(b->x, b->y));
    if (const int32_t width = DrawnBarWidth(barPictureWidth, value, total); width > 0) {
      ImageElement& bar = layout.progressBar;
      const wxBitmap& picture = bar.GetBitmap();
      const wxPoint at = origin + wxPoint(bar.x, bar.y);
      dc.SetClippingRegion(at, wxSize(width, picture.GetHeight()));
      dc.DrawBitmap(picture, at, true);
      dc.DestroyClippingRegion();
    }
    dc.SelectObject(wxNullBitmap);
  }
  {
    MutexLock lock(frontBufferMutex);
    frontBuffer = canvas;
  }
  renderCount.fetch_add(1);
  Refresh(false);
}

void LauncherSplash::OnSize(wxSizeEvent&) {}
void LauncherSplash::OnMove(wxMoveEvent&) {}

void LauncherSplash::OnShow(wxShowEvent& event) {
  // The foreground/background process switch has no counterpart here: the
  // window manager decides from the window itself.
  event.Skip();
}

void LauncherSplash::OnEraseBackground(wxEraseEvent&) {
  // The paint handler covers the whole window; erasing would only flicker.
}

void LauncherSplash::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  MutexLock lock(frontBufferMutex);
  if (frontBuffer.IsOk()) dc.DrawBitmap(frontBuffer, 0, 0, false);
}

void LauncherSplash::OnLeftDown(wxMouseEvent& event) {
  const wxPoint p = ToLayout(event.GetPosition());
  wxString url;
  {
    MutexLock lock(runsMutex);
    if (const TextRun* link = LinkAt(textRuns, p)) url = link->url;
  }
  if (!url.empty()) {
    // The opener may take up to two seconds to answer: a pool worker waits
    // for it, never the UI thread. At exit (no pool) the click is dropped.
    if (ThreadPool* pool = GetThreadPoolSingleton())
      pool->Submit([link = String(url.utf8_string())] { OpenUrlInBrowser(link); });
    return;
  }
  for (SplashButton* b : {&layout.closeButton, &layout.settingsButton}) {
    if (HitRect(*b).Contains(p) && Reacts(*b)) {
      b->state = 2;
      Render();
      return;
    }
  }
  // Escape ends the drag: the keys go to the window with the focus.
  SetFocus();
  if (!HasCapture()) CaptureMouse();
  dragging = true;
  dragWindowStart = GetScreenPosition();
  // Where the press happened, from the event itself: on a busy machine the
  // pointer may have moved on before the press is handled, and the frame
  // must follow the point that was pressed. The motions then use the
  // pointer's position from the server, so the frame's own position (which
  // may lag behind a move still on its way) cancels out.
  dragMouseStart = dragWindowStart + event.GetPosition();
}

void LauncherSplash::OnMotion(wxMouseEvent& event) {
  if (Stopping()) return;
  const wxPoint p = ToLayout(event.GetPosition());
  bool changed = false;
  for (SplashButton* b : {&layout.closeButton, &layout.settingsButton}) {
    if (HitRect(*b).Contains(p)) {
      if (Reacts(*b) && b->state == 0) {
        b->state = 1;
        changed = true;
      }
    } else if (b->state == 1) {
      b->state = 0;
      changed = true;
    }
  }
  if (changed) Render();
  if (dragging) Move(dragWindowStart + (wxGetMousePosition() - dragMouseStart), wxSIZE_ALLOW_MINUS_ONE);
}

void LauncherSplash::OnLeftUp(wxMouseEvent& event) {
  const wxPoint p = ToLayout(event.GetPosition());
  for (SplashButton* b : {&layout.closeButton, &layout.settingsButton}) {
    if (HitRect(*b).Contains(p) && b->state == 2 && b->onClick) b->onClick();
    if (b->state != 0) {
      b->state = 0;
      Render();
      return;
    }
  }
  OnMotion(event);
  EndDrag();
}

void LauncherSplash::EndDrag() {
  dragging = false;
  if (HasCapture()) ReleaseMouse();
}

void LauncherSplash::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // Another window took the pointer: the drag ends where it is.
  dragging = false;
}

void LauncherSplash::OnKeyDown(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE && dragging) {
    EndDrag();
    Move(dragWindowStart, wxSIZE_ALLOW_MINUS_ONE);
  }
}

void PersistentLauncherSplash::Save() const {
  // The toolkit saves on wxEVT_DESTROY, sent from the base destructors after
  // ~LauncherSplash has run: only the wxWindow part may be used here.
  const wxPoint at = GetWindow()->GetScreenPosition();
  SaveValue("x", at.x);
  SaveValue("y", at.y);
}

bool PersistentLauncherSplash::Restore() {
  int x = 0, y = 0;
  if (!RestoreValue("x", &x) || !RestoreValue("y", &y)) return false;
  if (wxDisplay::GetFromPoint(wxPoint(x, y)) != wxNOT_FOUND) Get()->Move(x, y, wxSIZE_ALLOW_MINUS_ONE);
  return true;
}

// ---------------------------------------------------------------- splash.h

void CreateSplash() {
  assert(IsMainThread());
  if (CurrentSplash.load() != nullptr) return;
  RegisterImageHandlers();
  LauncherLayout layout;
  const std::vector<uint8_t>* bytes = LayoutResources().Get("LauncherConfig.xml");
  if (bytes == nullptr || !ReadLayoutFromBytes(layout, bytes->data(), bytes->size())) return;
  LauncherSplash* splash = new LauncherSplash(TheLauncherCore(), layout);
  splash->Render();
  splash->Raise();
  splash->Show(true);
}

void DestroySplash() {
  assert(IsMainThread());
  if (LauncherSplash* s = CurrentSplash.load()) s->Destroy();
}

bool SplashExists() { return CurrentSplash.load() != nullptr; }

wxWindow* SplashWindow() {
  assert(IsMainThread());
  return CurrentSplash.load();
}

void HideSplash() {
  assert(IsMainThread());
  if (LauncherSplash* s = CurrentSplash.load()) s->Show(false);
  ClientLink* link = TheClientLink();
  if (link != nullptr && link->connection) SendClientFlag(link->connection.get(), 1);
}

void CloseSplash() {
  assert(IsMainThread());
  if (LauncherSplash* s = CurrentSplash.load()) s->Close();
}

namespace {

// Whether the configuration has brought terms that no render has laid out
// yet (Render's own test, made by the writers).
bool TermsAwaitRender(LauncherSplash* s) {
  if (s->termsLaidOut.load() || s->core == nullptr) return false;
  const DownloadWorker& worker = s->core->worker;
  if (static_cast<int32_t>(worker.EffectiveState()) < static_cast<int32_t>(WorkerState::StartConfigDownload))
    return false;
  String terms;
  return worker.Config().TryGetMessage("tandc", terms);
}

// Stores text under the splash's mutex; true when it changed.
bool StoreText(LauncherSplash* s, const wxString& text) {
  MutexLock lock(s->textMutex);
  if (s->statusText == text) return false;
  s->statusText = text;
  ++s->statusTextVersion;
  return true;
}

}  // namespace

void SetSplashText(const String& text) {
  std::shared_lock<std::shared_mutex> lifetime(splashLifetime);
  LauncherSplash* s = CurrentSplash.load();
  if (s == nullptr) return;
  if (StoreText(s, wxString::FromUTF8(text.data(), text.size())) || TermsAwaitRender(s)) s->Repaint();
}

void SetSplashTextFromKey(const String& key) {
  std::shared_lock<std::shared_mutex> lifetime(splashLifetime);
  LauncherSplash* s = CurrentSplash.load();
  if (s == nullptr || s->core == nullptr) return;
  wxString text;
  if (!TryGetLocalisedText(&s->core->worker.Config(), text, key.c_str())) return;  // the key is never shown
  if (StoreText(s, text) || TermsAwaitRender(s)) s->Repaint();
}

void SetSplashProgress(int32_t value, int32_t total) {
  std::shared_lock<std::shared_mutex> lifetime(splashLifetime);
  LauncherSplash* s = CurrentSplash.load();
  if (s == nullptr) return;
  bool changed = false;
  {
    MutexLock lock(s->textMutex);
    // The pair is always stored (the next render draws the latest), but only
    // a change of the drawn bar is worth a render: the configuration's wait
    // and a client's loading report move the value far more often than the
    // bar grows by a pixel.
    const int32_t before = DrawnBarWidth(s->barPictureWidth, s->progressValue, s->progressTotal);
    s->progressValue = value;
    s->progressTotal = total;
    changed = DrawnBarWidth(s->barPictureWidth, value, total) != before;
  }
  if (changed || TermsAwaitRender(s)) s->Repaint();
}
