#pragma once
// PipeConnection: the two FIFOs of one link. The creating role (the
// launcher) creates "/tmp/<name>_i" (read) and "/tmp/<name>_o" (written) and
// waits for the peer; the joining role (a client) opens them swapped.
//
// Notifications (virtual, overridden by the owner):
//   OnConnected    - both FIFOs are open; may come more than once.
//   OnDisconnected - the link is gone.
//   OnMessage      - one received frame, on the reader's thread, valid only
//                    during the call. Messages are delivered only after
//                    OnConnected has returned, so a message read just before
//                    the second FIFO's open completed is not lost.
//   OnError        - a FIFO could not be created or opened.
//
// A derived class must call StopThreads() first thing in its destructor, so
// that no endpoint thread calls into a half-destroyed object.
//
// Thread rule: thread-safe; Close, FinishReading and the destructor from
// any thread except the endpoints' own threads.
#include <atomic>

#include "foundation/string.h"
#include "foundation/wake_signal.h"

#include "clientlink/pipe_endpoint.h"
#include "clientlink/pipe_message.h"

class PipeConnection {
 public:
  PipeConnection(const String& name, bool createsFifo);
  virtual ~PipeConnection();
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  virtual void OnConnected() = 0;
  virtual void OnDisconnected() = 0;
  virtual void OnMessage(PipeMessage& message) = 0;
  virtual void OnError();

  // Starts both endpoints' threads. False (with the system's error number in
  // *errorNumber, when given) when one could not be created; no endpoint
  // thread runs then, and no notification is given any more.
  bool Start(int* errorNumber = nullptr);
  // Closes both endpoints quietly, then notifies OnDisconnected once.
  void Close();
  // Closes both endpoints without notification and joins their threads.
  void StopThreads();
  // Once the peer has ended: the reader delivers what the FIFO holds and
  // ends (PipeEndpoint::BeginFinalRead); waits up to timeoutMs for its
  // thread to end (that is, for the handling of those messages). True when
  // it has ended, or never ran. When it has not ended by then (another
  // process still writes), the reader is closed quietly and joined: false,
  // and what comes after is not read, so that the reader's messages are
  // complete either way once this returns.
  bool FinishReading(int timeoutMs);
  // Waits until both endpoints have set up their FIFOs (or failed, or were
  // closed or never started). True when both FIFOs are our own; otherwise
  // false with the failed FIFO's path and error number.
  bool WaitForFifos(String* failedPath, int* error);

  PipeEndpoint reader;
  PipeEndpoint writer;
  std::atomic<bool> closing{false};
  std::atomic<bool> notificationsOff{false};

 private:
  friend class PipeEndpoint;
  // Called by an endpoint's thread once its open succeeded.
  void EndpointOpened(PipeEndpoint& endpoint);
  // The disconnect notification shared by every place that gives it.
  void NotifyDisconnect();
  // Blocks the reader until OnConnected was delivered or it is stopped.
  bool WaitUntilConnected(PipeEndpoint& endpoint);

  std::atomic<bool> connectedNotified{false};
  // Notified by OnConnected's delivery and by every Close.
  WakeSignal connectWake;
  // Notified when an endpoint's set-up result is known and by every Close.
  WakeSignal setupWake;
  // Notified when an endpoint's thread ends.
  WakeSignal threadEnd;
};

// "/tmp/" followed by the connection name.
String MakePipePath(const String& name);

// A signal handler that does nothing.
void IgnoreSignal(int signalNumber);
