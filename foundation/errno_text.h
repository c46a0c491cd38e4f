#pragma once
// FormatErrno: the system's text for an error number.
//
// Thread rule: thread-safe (no shared state).
#include "foundation/string.h"

// out := the system's description of `errorNumber`, or "Error (%d)" with the
// number when the system has no text for it. Returns out.
const String& FormatErrno(String& out, int errorNumber);
