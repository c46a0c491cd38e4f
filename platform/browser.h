#pragma once
// Opening a web address in the user's browser (xdg-open on Linux).
//
// Thread-safe.

// Hands url to the desktop's opener as one argument (no shell) and answers
// whether the opener accepted it. Anything that does not begin with "http://"
// or "https://" (case-sensitive) is refused (false) without starting anything.
bool OpenUrlWithSystem(const char* url);
