#include "platform/window_order.h"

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

void RaiseWithTransients(GtkWindow* window, GList* toplevels, int depth) {
  if (!IsShownTopLevel(GTK_WIDGET(window))) return;
  // A restack request only: presenting the window (what the toolkit's raise
  // does) would also ask for the focus, taking the keyboard from an open
  // dialog, and without a window manager nothing would keep the dialogs
  // above their parent.
  gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(window)));
  if (depth >= kMaxDepth) return;
  // Then the windows floating on it; the one holding the focus last, so it
  // ends on top.
  GtkWindow* focused = nullptr;
  for (GList* t = toplevels; t != nullptr; t = t->next) {
    auto* child = GTK_WINDOW(t->data);
    if (child == window || gtk_window_get_transient_for(child) != window) continue;
    if (focused == nullptr && HoldsFocus(child, toplevels, depth + 1)) {
      focused = child;
      continue;
    }
    RaiseWithTransients(child, toplevels, depth + 1);
  }
  if (focused != nullptr) RaiseWithTransients(focused, toplevels, depth + 1);
}

}  // namespace

void OrderFrontWithoutActivating(void* nativeHandle) {
  auto* widget = static_cast<GtkWidget*>(nativeHandle);
  if (!IsShownTopLevel(widget)) return;
  GList* toplevels = gtk_window_list_toplevels();
  RaiseWithTransients(GTK_WINDOW(widget), toplevels, 0);
  g_list_free(toplevels);
}
