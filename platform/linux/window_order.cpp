#include "platform/window_order.h"

#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

// Dialogs of dialogs are few; the bound only guards against a cycle of
// transient windows.
constexpr int kMaxDepth = 8;

bool IsShownTopLevel(GtkWidget* widget) {
  return widget != nullptr && GTK_IS_WINDOW(widget) && gtk_widget_get_mapped(widget) &&
         gtk_widget_get_window(widget) != nullptr;
}

// Whether the window or one of the windows floating on it has the focus.
bool HoldsFocus(GtkWindow* window, GList* toplevels, int depth) {
  if (gtk_window_has_toplevel_focus(window)) return true;
  if (depth >= kMaxDepth) return false;
  for (GList* t = toplevels; t != nullptr; t = t->next) {
    auto* child = GTK_WINDOW(t->data);
    if (child != window && gtk_window_get_transient_for(child) == window && HoldsFocus(child, toplevels, depth + 1))
      return true;
  }
  return false;
}

// The stacking of the screen's top-level windows as the server has it: the
// root's children, bottom to top. Under a reparenting window manager these
// are its frames, so a window is placed by the root child holding it.
class ServerStacking {
 public:
  explicit ServerStacking(Display* display) : display_(display) { Read(); }

  void Read() {
    order_.clear();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
      order_.assign(children, children + count);
      if (children != nullptr) XFree(children);
    }
  }

  // The window's place from the bottom; -1 when it is not found.
  long Place(::Window window) const {
    const ::Window top = RootChildHolding(window);
    for (size_t i = 0; i < order_.size(); ++i)
      if (order_[i] == top) return static_cast<long>(i);
    return -1;
  }

 private:
  ::Window RootChildHolding(::Window window) const {
    const ::Window rootWindow = DefaultRootWindow(display_);
    for (int hops = 0; window != 0 && hops < 16; ++hops) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return 0;
      if (children != nullptr) XFree(children);
      if (parent == rootWindow) return window;
      window = parent;
    }
    return 0;
  }

  Display* display_;
  std::vector<::Window> order_;
};

::Window Xid(GtkWindow* window) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))); }

void KeepAbove(GtkWindow* window, GList* toplevels, ServerStacking& stacking, Display* display, int depth) {
  if (depth >= kMaxDepth) return;
  // The shown windows floating on this one that lie below it, the one
  // holding the focus last; the others are left where they are.
  std::vector<GtkWindow*> below, floating;
  GtkWindow* focused = nullptr;
  const long place = stacking.Place(Xid(window));
  for (GList* t = toplevels; t != nullptr; t = t->next) {
    auto* child = GTK_WINDOW(t->data);
    if (child == window || gtk_window_get_transient_for(child) != window || !IsShownTopLevel(GTK_WIDGET(child)))
      continue;
    floating.push_back(child);
    if (stacking.Place(Xid(child)) >= place) continue;
    if (focused == nullptr && HoldsFocus(child, toplevels, depth + 1))
      focused = child;
    else
      below.push_back(child);
  }
  if (focused != nullptr) below.push_back(focused);
  // Each directly above the one put back before it: relative to a window of
  // our own, never to the top of the screen. Under a window manager the
  // request goes to the manager (it is sent to the root window when the
  // windows are framed), which keeps the rest of the stack as it is.
  GtkWindow* sibling = window;
  for (GtkWindow* child : below) {
    gdk_window_restack(gtk_widget_get_window(GTK_WIDGET(child)), gtk_widget_get_window(GTK_WIDGET(sibling)), TRUE);
    sibling = child;
  }
  if (!below.empty()) {
    XSync(display, False);
    stacking.Read();
  }
  for (GtkWindow* child : floating) KeepAbove(child, toplevels, stacking, display, depth + 1);
}

}  // namespace

void KeepFloatingWindowsAbove(void* nativeHandle) {
  auto* widget = static_cast<GtkWidget*>(nativeHandle);
  if (!IsShownTopLevel(widget)) return;
  GdkDisplay* gdkDisplay = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(gdkDisplay)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  // Queued requests (a dialog just mapped or restacked) first, so the order
  // read is the one they make.
  XSync(display, False);
  // A frame the window manager drops meanwhile is an error of the server's,
  // ours to ignore (its window then counts as not found).
  gdk_x11_display_error_trap_push(gdkDisplay);
  ServerStacking stacking(display);
  GList* toplevels = gtk_window_list_toplevels();
  KeepAbove(GTK_WINDOW(widget), toplevels, stacking, display, 0);
  g_list_free(toplevels);
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}
