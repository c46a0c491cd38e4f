#pragma once
// LauncherSplash: the launcher's shaped main window, laid out from the
// embedded layout description: background with shadow and figure, Close and
// Settings buttons, status text, progress bar, version and terms text. The
// user drags it by any point that is not a button or a link; its position is
// kept in the settings store ("Persistent_Options/LauncherSplash/Splash").
//
// Thread rule: UI thread only, except the members marked otherwise:
// textMutex guards statusText and the progress pair (written by other threads
// through SetSplashText / SetSplashProgress, windows/splash.h);
// backBufferMutex, frontBufferMutex and runsMutex guard the two bitmaps and
// the runs. No two of them are held at once. Repaint may be called from any
// thread; off the UI thread it queues at most one repaint at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/persist/window.h>

#include "platform/mutex.h"

#include "windows/shaped_frame.h"
#include "windows/splash_layout.h"
#include "windows/terms_text.h"

class LauncherCore;

// Columns of a picture pictureWidth wide that the progress bar lights for
// value of total: none while total <= 0 or value <= 0, all of them from
// value >= total on (64-bit: the totals are KiB of many GiB).
int32_t DrawnBarWidth(int32_t pictureWidth, int64_t value, int64_t total);

class LauncherSplash : public ShapedFrame {
 public:
  // Builds the window from an accepted layout (hidden; CreateSplash shows it).
  LauncherSplash(LauncherCore* core, const LauncherLayout& accepted);
  ~LauncherSplash() override;

  // Off the UI thread: queues one repaint unless one is already queued. On
  // the UI thread: when shown, keeps its open dialogs above it (they keep
  // the focus; another application's window is never covered) and renders
  // the window.
  void Repaint();
  // Draws the dynamic parts over the static picture and publishes the frame.
  void Render();

  // The layout point of a window point (minus origin).
  wxPoint ToLayout(const wxPoint& windowPoint) const { return windowPoint - origin; }
  // Whether a button reacts to the pointer now.
  bool Reacts(const SplashButton& button) const;
  // A button's hit rectangle in layout coordinates (empty without picture).
  wxRect HitRect(SplashButton& button);

  LauncherCore* const core;  // borrowed; may be null (tools, tests)
  Mutex textMutex;
  wxString statusText GUARDED_BY(textMutex);
  uint64_t statusTextVersion GUARDED_BY(textMutex) = 0;  // counts the changes of statusText
  int32_t progressValue GUARDED_BY(textMutex) = -1;
  int32_t progressTotal GUARDED_BY(textMutex) = -1;
  Mutex backBufferMutex, frontBufferMutex;
  wxBitmap backBuffer GUARDED_BY(backBufferMutex);
  wxBitmap frontBuffer GUARDED_BY(frontBufferMutex);
  bool dragging = false;
  wxPoint dragWindowStart, dragMouseStart;
  wxPoint origin;
  LauncherLayout layout;
  Mutex runsMutex;
  std::vector<TextRun> textRuns GUARDED_BY(runsMutex);
  wxFont font;
  // The back buffer with the status text and the terms drawn over it, and
  // the status text's version drawn there (UI thread only). A render draws
  // the buttons and the bar over a copy of it.
  wxBitmap textLayer;
  uint64_t textLayerVersion = 0;
  // Set while a repaint is queued to the UI thread; cleared when it runs.
  std::atomic<bool> repaintQueued{false};
  // Width of the progress bar's picture (0 without one); set while the
  // splash is built and constant afterwards, so writers on any thread can
  // tell whether a new progress pair changes the drawn bar.
  int32_t barPictureWidth = 0;
  // Renders so far (tests and benchmarks watch it). Any thread may read it.
  std::atomic<uint64_t> renderCount{0};
  // Set by the render that found the configuration's terms text and laid it
  // out; until then a write renders once the terms have come, even when its
  // own value leaves the picture as it was.
  std::atomic<bool> termsLaidOut{false};

 private:
  void ComposeStaticParts();
  wxBitmap CopyOfBackBuffer();
  void RepaintOnUiThread();
  void OnSize(wxSizeEvent& event);
  void OnMove(wxMoveEvent& event);
  void OnShow(wxShowEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void EndDrag();
  bool Stopping() const;

  wxDECLARE_EVENT_TABLE();
};

// Keeps the splash's screen position in the settings store as "x" and "y".
class PersistentLauncherSplash : public wxPersistentWindow<LauncherSplash> {
 public:
  explicit PersistentLauncherSplash(LauncherSplash* splash) : wxPersistentWindow<LauncherSplash>(splash) {}
  void Save() const override;
  // True whenever both values were read, also when the point lies on no
  // display (the frame then stays where it is).
  bool Restore() override;
  wxString GetKind() const override { return "LauncherSplash"; }
};
