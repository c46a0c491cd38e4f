#pragma once
// ClientMonitor: supervises the running game client. Its "WaitForClient"
// thread waits for the client to end and ends the launcher with the client's
// status; the kill watchdog ends a client that was asked to close (or lost
// its link) and does not go away: 11 counted ticks, each more than 250,000
// processor-clock ticks after the one before.
//
// The client's process id is never signalled after it was reaped: the wait
// thread first waits without reaping (waitid WNOWAIT), then, under pidMutex,
// marks the process gone, and only then reaps it; the kill runs under the
// same mutex and only for a pid above 0.
//
// Thread rule: thread-safe. StartKillTimer/StopKillTimer hand themselves to
// the UI thread; OnWatchdogTick runs on the UI thread; counters are atomic.
// The owner joins the wait thread (EndClientAndJoin) before destroying it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mutex.h"

#include "foundation/string.h"
#include "foundation/wake_signal.h"

#include "clientlink/client_link_host.h"

class LauncherConnection;

class ClientMonitor {
 public:
  // The launcher's monitor (the default host), or one on any host (tests).
  ClientMonitor();
  explicit ClientMonitor(ClientLinkHost& host);
  ~ClientMonitor();
  ClientMonitor(const ClientMonitor&) = delete;
  ClientMonitor& operator=(const ClientMonitor&) = delete;

  // Forks and executes the client (`arguments` without the program itself),
  // then starts the "WaitForClient" thread. Every launcher descriptor is
  // close-on-exec; a failed exec ends the child with status 255, which the
  // wait thread reports like any end. False (with errno in *errorNumber)
  // when fork failed, or when the wait thread could not be started (see
  // StartWaitThread).
  bool LaunchClient(const String& path, const std::vector<String>& arguments, int* errorNumber);
  // For a client started elsewhere: records it and starts the wait thread.
  // When the thread cannot be created the client is killed and reaped, the
  // host reports the failure (ReportThreadStartFailure) and the answer is
  // false.
  bool StartWaitThread(pid_t pid);
  // Body of "WaitForClient".
  void ThreadMain();

  void StartKillTimer();
  void StopKillTimer();
  // One tick of the kill watchdog (UI thread).
  void OnWatchdogTick();
  // UI thread, once the event loop has ended: after the watchdog's kill, waits
  // for the wait thread to reap the client and store its status, so that the
  // exit code is the killed client's whichever thread asked to quit first.
  void AwaitKilledClient();
  // ClientStatus from the client: resets the tick count.
  void OnClientStatus(uint8_t status);
  // Sends SIGKILL to the client unless it has been reaped already.
  void KillClient();

  // UI thread, at exit: marks the close as requested (so the worker starts
  // no client any more); when the client still runs, asks it to close through
  // `connection` (when given), waits up to graceMs for its end, kills it, and
  // joins the wait thread. A client the worker still starts afterwards is
  // killed at once and reaped (joined by the destructor).
  void EndClientAndJoin(LauncherConnection* connection, int graceMs = 5000);
  void JoinWaitThread();

  // Decodes a wait status into a process exit status: the exit status, or
  // 128 + the signal number.
  static int32_t ExitCodeForStatus(int status);

  std::atomic<bool> clientRunning{false};
  std::atomic<int32_t> lastStatus{-1};
  std::atomic<int64_t> lastTickClock{0};
  std::atomic<int32_t> tickCount{0};
  std::unique_ptr<WatchdogTicker> killTimer;  // UI thread
  std::atomic<pid_t> clientPid{0};
  std::atomic<bool> killSent{false};  // the watchdog has killed the client

  ClientLinkHost& host;

 private:
  void StartKillTimerOnUi();
  void StopKillTimerOnUi();
  Mutex threadMutex;  // the worker's client start against the exit
  std::thread waitThread GUARDED_BY(threadMutex);
  // EndClientAndJoin has run: a client started later is killed.
  bool ended GUARDED_BY(threadMutex) = false;
  Mutex pidMutex;                          // reaping against killing
  pid_t waitPid GUARDED_BY(pidMutex) = 0;  // the process the wait thread waits for
  std::shared_ptr<int> lifeToken;
  WakeSignal clientEnd;  // notified when the wait thread has seen the client's end
};
