#pragma once
// The end of a process whose work is all done and written: its threads are
// joined, its files flushed and closed, its children reaped. What the normal
// exit would still do (the static destructors of the program and of every
// loaded library, which only free memory the system takes back anyway) is
// left out, so the process ends at once.
//
// Thread rule: the main thread, once no other thread of the program runs.

// Flushes the C streams and ends the process with `status`. A build with a
// sanitizer runtime takes the normal exit instead, so that the runtime's
// checks at exit (the leak check, the race report's status) still run.
[[noreturn]] void EndProcessNow(int status);
