#pragma once
// A TCP port on 127.0.0.1 that nobody listens on: the system picks a free one
// for a socket that is closed again at once, so a connection to it is refused
// (unless another process happens to take the port in between).
// Thread rule: thread-safe.

// The port, or 0 when no socket could be bound.
int UnusedLoopbackPort();
