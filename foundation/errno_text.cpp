#include "foundation/errno_text.h"

#include <cstdio>
#include <cstring>

const String& FormatErrno(String& out, int errorNumber) {
  // glibc's strerror_r (the GNU form) never fails: it returns "Unknown error
  // N" for numbers it does not know. strerrordesc_np returns null for those,
  // which gives the fallback text its case.
  const char* description = strerrordesc_np(errorNumber);
  if (description) {
    out = description;
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "Error (%d)", errorNumber);
    out = text;
  }
  return out;
}
