#pragma once
// Opening a web address in the user's browser, and a folder in the file
// manager (xdg-open on Linux).
//
// Thread-safe.

// Hands url to the desktop's opener as one argument (no shell) and answers
// whether the opener accepted it. Anything that does not begin with "http://"
// or "https://" (case-sensitive) is refused (false) without starting anything.
bool OpenUrlWithSystem(const char* url);

// Hands an absolute folder path to the same opener (which shows it in the
// file manager) as one argument, and answers whether the opener accepted it.
// A path that does not begin with "/" is refused without starting anything.
bool OpenFolderWithSystem(const char* path);
