#pragma once
// Process-wide state of the HTTP layer: libcurl's one global initialisation
// and the shutdown flag every transfer honours.
//
// Thread rule: InitHttpGlobal on the main thread before any other thread
// starts (libcurl's global init is not thread-safe; the SIGPIPE handler is
// process-wide). The shutdown flag is an atomic: any thread may set or read it.

// Installs the no-op SIGPIPE handler (foundation/sigpipe.h) and initialises
// libcurl, each once. Returns false when libcurl's initialisation failed.
// HttpRequest::Submit calls it too, for programs that did not.
bool InitHttpGlobal();

// From now on every transfer ends at its next progress callback with the abort
// result, and new transfers end Failed without contacting any server. Set by
// the application's exit path before it releases requests and the pool, so
// that no shutdown waits on a stalled server. Never cleared.
void RequestHttpShutdown();
bool HttpShutdownRequested();
