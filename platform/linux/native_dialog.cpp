/*
 * Makes a GTK dialog answer as if cancelled; false for a null handle or any widget that is not a
 * dialog.
 */
#include "platform/native_dialog.h"

#include <gtk/gtk.h>

bool CancelNativeDialog(void* nativeHandle) {
  auto* widget = static_cast<GtkWidget*>(nativeHandle);
  if (widget == nullptr || !GTK_IS_DIALOG(widget)) return false;
  gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
  return true;
}
