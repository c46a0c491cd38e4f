#pragma once
// The system's text for a signal number, independent of the locale ("Hangup"
// for SIGHUP); "Unknown signal" for a number it does not know. Thread-safe;
// returns a static text (usable in a signal handler).
const char* SystemSignalText(int signal);
