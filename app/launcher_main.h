#pragma once
// The program's entry after the application factory is registered: hands a
// link to a running launcher, or sets up the process and runs the toolkit
// with the registered application object. Returns the exit status when the
// link was handed over; otherwise ends the process itself once the toolkit
// has run and shut down (platform/process_end.h).
//
// Thread rule: the main thread, once.
int LauncherMain(int argc, char** argv);
