#include "platform/signal_text.h"

#include <string.h>

const char* SystemSignalText(int signal) {
  // sigdescr_np is the C locale's text; strsignal would follow LC_MESSAGES.
  const char* text = sigdescr_np(signal);
  return text ? text : "Unknown signal";
}
