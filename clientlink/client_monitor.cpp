#include "clientlink/client_monitor.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "foundation/thread.h"

#include "launcher/client_launch.h"

#include "clientlink/launcher_connection.h"

namespace {
constexpr int kWatchdogIntervalMs = 100;
constexpr int64_t kWatchdogTickSpacing = 250000;
constexpr int32_t kTicksBeforeKill = 10;  // the 11th counted tick kills
}  // namespace

ClientMonitor::ClientMonitor() : ClientMonitor(DefaultClientLinkHost()) {}

ClientMonitor::ClientMonitor(ClientLinkHost& host_) : host(host_), lifeToken(std::make_shared<int>(0)) {}

ClientMonitor::~ClientMonitor() {
  bool threadLeft;
  {
    MutexLock lock(threadMutex);
    threadLeft = waitThread.joinable();
  }
  if (threadLeft) {
    // The owner should have joined; never leave the thread running on a
    // destroyed monitor.
    KillClient();
    JoinWaitThread();
  }
  if (killTimer) killTimer->Stop();
  killTimer.reset();
  lifeToken.reset();
}

int32_t ClientMonitor::ExitCodeForStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

bool ClientMonitor::LaunchClient(const String& path, const std::vector<String>& arguments, int* errorNumber) {
  std::vector<String> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(path);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = StartClientProcess(path, argv, errorNumber);
  if (pid <= 0) return false;
  return StartWaitThread(pid);
}

bool ClientMonitor::StartWaitThread(pid_t pid) {
  if (pid <= 0) return false;
  JoinWaitThread();  // an earlier client's thread has ended by now
  MutexLock threadLock(threadMutex);
  {
    MutexLock lock(pidMutex);
    waitPid = pid;
    clientPid = pid;
  }
  clientRunning = true;
  int error = 0;
  if (!TryStartNamedThread(
          waitThread, "WaitForClient", [this] { ThreadMain(); }, &error)) {
    // Nobody would reap the client or end the launcher with its status: end
    // it here (the reap is quick after SIGKILL) and stop with an error.
    KillClient();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    clientRunning = false;
    host.ReportThreadStartFailure(error);
    return false;
  }
  if (ended) KillClient();  // started after the exit had begun
  return true;
}

void ClientMonitor::ThreadMain() {
  pid_t pid;
  {
    MutexLock lock(pidMutex);
    pid = waitPid;
  }
  // Wait for the end without reaping: until the pid is marked gone below it
  // cannot be given to another process, so KillClient never hits a stranger.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    MutexLock lock(pidMutex);
    clientPid = 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 0;  // treated as an end with status 0
      break;
    }
  }
  clientRunning = false;
  clientEnd.Notify();
  StopKillTimer();
  host.SetExitCode(ExitCodeForStatus(status));
  host.QuitLauncher();
}

void ClientMonitor::KillClient() {
  MutexLock lock(pidMutex);
  const pid_t pid = clientPid.load();
  if (pid > 0) kill(pid, SIGKILL);
  clientPid = 0;
}

void ClientMonitor::StartKillTimer() {
  if (!clientRunning.load()) return;
  if (!host.OnUiThread()) {
    std::weak_ptr<int> alive = lifeToken;
    host.PostToUi([this, alive] {
      if (alive.lock()) StartKillTimerOnUi();
    });
    return;
  }
  StartKillTimerOnUi();
}

void ClientMonitor::StartKillTimerOnUi() {
  if (killTimer) return;  // also when a kill stopped it: it is not restarted
  lastStatus = 0;
  lastTickClock = host.Clock();
  killTimer = host.StartTicker(kWatchdogIntervalMs, [this] { OnWatchdogTick(); });
}

void ClientMonitor::StopKillTimer() {
  if (!host.OnUiThread()) {
    std::weak_ptr<int> alive = lifeToken;
    host.PostToUi([this, alive] {
      if (alive.lock()) StopKillTimerOnUi();
    });
    return;
  }
  StopKillTimerOnUi();
}

void ClientMonitor::StopKillTimerOnUi() {
  if (!killTimer) return;
  killTimer->Stop();
  killTimer.reset();
}

void ClientMonitor::OnWatchdogTick() {
  if (!killTimer) return;
  const int64_t now = host.Clock();
  if (now <= lastTickClock.load() + kWatchdogTickSpacing) return;
  lastTickClock = now;
  if (tickCount.fetch_add(1) < kTicksBeforeKill) return;
  killTimer->Stop();
  killSent = true;
  KillClient();
  host.QuitLauncher();
}

void ClientMonitor::AwaitKilledClient() {
  if (killSent.load()) JoinWaitThread();
}

void ClientMonitor::OnClientStatus(uint8_t status) {
  lastStatus = status;
  lastTickClock = host.Clock();
  tickCount = 0;
}

void ClientMonitor::JoinWaitThread() {
  std::thread finished;
  {
    MutexLock lock(threadMutex);
    finished = std::move(waitThread);
  }
  if (finished.joinable()) finished.join();
}

void ClientMonitor::EndClientAndJoin(LauncherConnection* connection, int graceMs) {
  {
    MutexLock lock(threadMutex);
    ended = true;
  }
  if (connection) connection->closeRequested = true;
  if (clientRunning.load()) {
    // Ask first; a client that never connected, was refused or does not
    // listen is killed after the grace time, so the exit never hangs.
    if (connection) RequestClientQuit(connection);
    clientEnd.WaitUntil([this] { return !clientRunning.load(); }, std::chrono::milliseconds(graceMs));
    if (clientRunning.load()) KillClient();
  }
  JoinWaitThread();
}
