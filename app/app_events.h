#pragma once
// AppEventWatcher: the thread that waits for what reaches the application
// from outside the toolkit: links handed over by later launcher processes
// (the link listener) and the system's quit request (SIGTERM/SIGINT through
// the self-pipe). Both are handed to the UI thread.
//
// A poll that fails (other than by a signal) or a watched descriptor that
// reports an error stops the thread, with a line on standard error, instead
// of polling again at once for ever.
//
// Thread rule: Start and Stop on the UI thread; the watcher thread owns the
// listener while it runs.
#include <memory>
#include <thread>

#include "foundation/string.h"

class LinkListener;

class AppEventWatcher {
 public:
  AppEventWatcher();
  ~AppEventWatcher();  // Stop()
  AppEventWatcher(const AppEventWatcher&) = delete;
  AppEventWatcher& operator=(const AppEventWatcher&) = delete;

  // Starts the thread "AppEvents". listener may be null (then only the quit
  // signals are watched). False when the thread could not be started.
  bool Start(std::unique_ptr<LinkListener> listener);
  // Ends and joins the thread and closes the listener. Safe to call twice.
  void Stop();

 private:
  void Run();
  std::unique_ptr<LinkListener> listener_;
  std::thread thread_;
  int stopRead_ = -1;
  int stopWrite_ = -1;
};

// The system's quit request on the UI thread: closes the top window; without
// any window the event loop is left. Open modal dialogs are cancelled first.
void HandleQuitRequest();
