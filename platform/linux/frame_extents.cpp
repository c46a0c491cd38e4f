#include "platform/frame_extents.h"

#include <chrono>
#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

// How long a manager that says it answers frame-extents requests is given
// to answer one; an answer normally takes a round trip or two.
constexpr auto kAnswerWait = std::chrono::seconds(1);

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom); none while the
// manager has not set it.
std::optional<FrameExtents> ReadExtents(Display* display, ::Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<FrameExtents> extents;
  if (type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
    // Format-32 data comes as longs, whatever the size of a long.
    const auto* v = reinterpret_cast<const long*>(data);
    extents =
        FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  if (data != nullptr) XFree(data);
  return extents;
}

}  // namespace

FrameExtents WindowFrameExtents(void* nativeHandle) {
  auto* widget = static_cast<GtkWidget*>(nativeHandle);
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) return {};
  GdkDisplay* gdkDisplay = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(gdkDisplay)) return {};
  // Without a manager that answers, the window goes unframed (and is left
  // to the toolkit to create when shown).
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return {};
  // The X window with its type and parent set, as the manager will see it
  // when it is shown.
  gtk_widget_realize(widget);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (gdkWindow == nullptr) return {};
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  const ::Window window = GDK_WINDOW_XID(gdkWindow);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(gdkDisplay, "_NET_FRAME_EXTENTS");
  // A window framed before (or asked for before) already carries its frame.
  if (const auto known = ReadExtents(display, window, property)) return *known;
  // A manager frames a window of fixed size without resize handles; the
  // toolkit says the size is fixed only when it shows the window, so it is
  // said here already (the toolkit writes the same when it shows it).
  if (!gtk_window_get_resizable(GTK_WINDOW(widget))) {
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(display, window, &hints, &supplied);
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = hints.max_width = gdk_window_get_width(gdkWindow);
    hints.min_height = hints.max_height = gdk_window_get_height(gdkWindow);
    XSetWMNormalHints(display, window, &hints);
  }
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdkDisplay, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  const ::Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  // The answer is the property set on the window. It is read from the server
  // rather than taken from the event queue, whose property notices the
  // toolkit reads for its own count of the frame.
  const auto until = std::chrono::steady_clock::now() + kAnswerWait;
  do {
    XSync(display, False);
    if (const auto answered = ReadExtents(display, window, property)) return *answered;
    g_usleep(2000);
  } while (std::chrono::steady_clock::now() < until);
  return {};
}
