#pragma once
// The process's SIGPIPE disposition. A write to a closed pipe or socket must
// come back as EPIPE, never end the process: libcurl runs with signals off
// (it then does not ignore SIGPIPE itself) and the pipe transport writes to a
// peer that may be gone.
//
// Thread rule: call on the main thread before any other thread starts (the
// disposition is process-wide). Later calls do nothing.

// Installs a no-op SIGPIPE handler with SA_RESTART, once. Returns true when the
// handler is in place (also when it was installed by an earlier call).
bool InstallSigpipeHandler();
