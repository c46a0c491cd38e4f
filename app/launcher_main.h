#pragma once
// The program's entry after the application factory is registered: hands a
// link to a running launcher, or sets up the process and runs the toolkit
// with the registered application object. Returns the process's exit status.
//
// Thread rule: the main thread, once.
int LauncherMain(int argc, char** argv);
