#pragma once
// ClientLink: the client link layer's long-lived state, owned in one place:
// the client supervision (ClientMonitor), the connection to the client once
// started, the centre of the client's window and the folder-move tracker. The application builds
// one at start; the layers above reach it through TheClientLink().
//
// Thread rule: built, started, shut down and destroyed on the UI thread;
// TheClientLink() may be called from any thread while it exists. connection
// is set by Start and reset by Shutdown on the UI thread; other threads read
// it only between the two (the application starts the download worker after
// Start, and the worker's client start ends before Shutdown).
#include <atomic>
#include <cstdint>
#include <memory>

#include "clientlink/client_monitor.h"
#include "clientlink/file_move_tracker.h"
#include "clientlink/launcher_connection.h"

class ClientLink {
 public:
  // Builds the monitor and becomes TheClientLink().
  ClientLink();
  // Shutdown(); stops being TheClientLink().
  ~ClientLink();
  ClientLink(const ClientLink&) = delete;
  ClientLink& operator=(const ClientLink&) = delete;

  // Creates the connection and starts its two pipe threads (a thread that
  // cannot start is reported, LauncherConnection::StartLink).
  void Start();
  // Ends the client (asked to close, killed after a grace time), waits for
  // its wait thread and then for the messages it sent before its end to be
  // handled (those already in the FIFO; no end of file is waited for). The
  // reader has ended when this returns: after 5 s of messages (another
  // process holding the pipe still writes) it is stopped, said on standard
  // error. Safe to call twice.
  void EndClient();
  // Closes and deletes the connection; after the worker has stopped, since
  // its "Download" thread reads the connection.
  void ReleaseConnection();
  // Both, in that order (the destructor's clean-up).
  void Shutdown();

  // Whether a close of the client was already requested. Any thread.
  bool CloseRequested() const;
  // Waits for the connection's FIFOs (true when there is no connection);
  // false with the path and error of one that is not the launcher's own.
  // "Download" thread.
  bool LinkReady(String* failedPath, int* error);

  std::unique_ptr<ClientMonitor> monitor;
  std::unique_ptr<LauncherConnection> connection;
  // The centre of the client's window as the client last reported it.
  std::atomic<int32_t> clientWindowX{0};
  std::atomic<int32_t> clientWindowY{0};
  // The client's folder moves; UI thread only. Built with the link; the
  // application's exit carries out its pending moves and deletes it.
  std::unique_ptr<FileMoveTracker> fileMoveTracker;

 private:
  bool clientEnded = false;  // UI thread
};

// The client link while a ClientLink exists; null before, after, and in
// tests that build their parts alone.
ClientLink* TheClientLink();
