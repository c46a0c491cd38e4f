#include "launcher/download_worker.h"

#include <chrono>

#include "foundation/http_request.h"
#include "foundation/thread.h"

#include "launcher/builtin_texts.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_ui.h"

void UpdateAnswer::Give(int32_t a) {
  {
    MutexLock lock(handOver);
    if (answer == kNoAnswer) answer = a;
  }
  condition.notify_all();
}

DownloadWorker::DownloadWorker(LauncherCore* owner) : core(owner) {}

DownloadWorker::~DownloadWorker() {
  Shutdown();
  JoinClientTasks();
  ReleaseRequest(&configRequest);
  ReleaseRequest(&updateRequest);
}

bool DownloadWorker::Start() {
  MutexLock lock(handOver);
  if (thread.joinable()) return false;
  int error = 0;
  if (TryStartNamedThread(
          thread, "Download", [this] { ThreadMain(); }, &error))
    return true;
  // Without its thread the machine never runs and the splash would say
  // "Loading" for ever. Reported like every thread of the launcher that
  // cannot be started (the client-file tasks, the client link).
  SetPendingState(WorkerState::Stopped);
  ReportError(BuiltinText(BuiltinTextId::LoadingConfiguration), ErrorCode::ClientDownload, 0, error);
  return false;
}

WorkerState DownloadWorker::EffectiveState() const {
  int32_t p = pendingState.load();
  return static_cast<WorkerState>(p != 0 ? p : state.load());
}

bool DownloadWorker::AdvanceState(WorkerState from, WorkerState to) {
  int32_t expected = static_cast<int32_t>(from);
  return state.compare_exchange_strong(expected, static_cast<int32_t>(to));
}

void DownloadWorker::ThreadMain() {
  SetCurrentThreadName("Download");
  while (quitRequested.load() == 0) {
    if (EffectiveState() == WorkerState::Stopped) break;
    if (!Ui().SplashExists()) break;
    Step();
  }
  SetState(WorkerState::Stopped);
  loopEnded.Notify();
  // Give the client-file tasks a moment to finish; tasks still running after
  // that are left to their own threads (joined by the destructor). Wall time,
  // woken by each task's end: polling processor time would burn a core.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ClientTasksDone() && std::chrono::steady_clock::now() < until) WaitForWake();
}

void DownloadWorker::Step() {
  int32_t pending = pendingState.exchange(0);
  if (pending != 0) state.store(pending);
  switch (GetState()) {
    case WorkerState::LoadPreferences: LoadPreferences(); break;
    case WorkerState::WaitForConfigUri: WaitForConfigUri(); break;
    case WorkerState::BuildConfigUrl: BuildConfigUrl(); break;
    case WorkerState::StartConfigDownload: StartConfigDownload(); break;
    case WorkerState::PollConfigDownload: PollConfigDownload(); break;
    case WorkerState::CheckFolders: CheckFolders(); break;
    case WorkerState::StartClientDownload: StartClientDownload(); break;
    case WorkerState::TrackClientDownload: TrackClientDownload(); break;
    case WorkerState::ClientReady: SetState(WorkerState::LaunchClient); break;
    case WorkerState::LaunchClient: LaunchClient(); break;
    case WorkerState::AskForUpdate: AskForUpdate(); break;
    case WorkerState::StartUpdateDownload: StartUpdateDownload(); break;
    case WorkerState::PollUpdateDownload: PollUpdateDownload(); break;
    case WorkerState::SaveUpdateImage: SaveUpdateImage(); break;
    case WorkerState::MountUpdateImage: MountUpdateImage(); break;
    default: break;
  }
}

void DownloadWorker::WakeAtEnd(HttpRequest& request) { request.wakeOnEnd = &wake; }

void DownloadWorker::RequestQuit() {
  quitRequested.store(1);
  Wake();
  // A quit while the update question is queued or open answers it "no", so
  // the worker's wait in state 11 ends.
  updateAnswer.Give(UpdateAnswer::kDecline);
}

void DownloadWorker::AbortRequests() {
  for (std::shared_ptr<HttpRequest>* slot : {&configRequest, &updateRequest}) {
    std::shared_ptr<HttpRequest> r = std::atomic_load(slot);
    if (r) r->Abort();
  }
}

void DownloadWorker::ReleaseRequest(std::shared_ptr<HttpRequest>* slot) {
  std::shared_ptr<HttpRequest> r = std::atomic_exchange(slot, std::shared_ptr<HttpRequest>());
  // Destroying a request waits for its transfer; abort it first so a stalled
  // server cannot hold the release up.
  if (r) r->Abort();
}

void DownloadWorker::Shutdown() {
  RequestQuit();
  AbortRequests();
  // A request the worker starts after the abort above it aborts itself, as
  // it sees quitRequested; the quit's wake-up ends the worker's wait.
  if (ThreadStarted()) loopEnded.WaitUntil([this] { return GetState() == WorkerState::Stopped; }, stopLimit);
  // Always joined: the thread uses the worker's members up to its last step.
  // The handle is taken under the lock and joined outside it.
  std::thread running;
  {
    MutexLock lock(handOver);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) running = std::move(thread);
  }
  if (running.joinable()) running.join();
}

bool DownloadWorker::NeedsSelfUpdate(int32_t launcherVersion, int32_t launcherSubVersion) {
  return launcherVersion > kLauncherVersion || (launcherVersion == kLauncherVersion && launcherSubVersion >= 2);
}

void DownloadWorker::SetConfigUriUnlessSet(const String& uri) {
  MutexLock lock(handOver);
  if (configUri.empty()) configUri = uri;
}

bool DownloadWorker::ThreadStarted() {
  MutexLock lock(handOver);
  return thread.joinable();
}

bool DownloadWorker::TryHandOverConfigUri(const String& uri) {
  MutexLock lock(handOver);
  WorkerState s = EffectiveState();
  if (s == WorkerState::LoadPreferences) {
    // The preferences are always loaded first; state 2 then finds the address.
    ConfigUriSlot() = uri;
    return true;
  }
  if (s != WorkerState::WaitForConfigUri) return false;
  ConfigUriSlot() = uri;
  // Only when nothing is pending: a stop stored meanwhile must survive. The
  // worker reads the address under this mutex, so it either sees the new
  // address at its next look or takes over the pending 3.
  int32_t none = 0;
  if (pendingState.compare_exchange_strong(none, static_cast<int32_t>(WorkerState::BuildConfigUrl))) Wake();
  return true;
}

void DownloadWorker::LoadPreferences() {
  if (core) {
    if (core->preferences.Load()) {
      core->language.store(core->preferences.GetLanguage());
      core->preferences.ValidateFolder("cache_folder");
      core->preferences.ValidateFolder("user_folder");
      core->preferences.Remove("advert");
      core->preferences.Remove("last_splash");
    }
  }
  SetState(WorkerState::WaitForConfigUri);
}

void DownloadWorker::AskForUpdate() {
  if (!updateAnswer.showRequested) return;
  updateAnswer.showRequested = 0;
  Ui().AskUpdate(updateAnswer);
  int32_t answer;
  {
    MutexLock lock(updateAnswer.handOver);  // the worker's hand-over mutex
    // RequestQuit answers "no", so a quit ends this wait as well.
    while (updateAnswer.answer == UpdateAnswer::kNoAnswer) lock.Wait(updateAnswer.condition);
    answer = updateAnswer.answer;
  }
  if (answer == UpdateAnswer::kInstall) {
    SetState(WorkerState::StartUpdateDownload);
  } else {
    SetState(WorkerState::Stopped);
    QuitLauncher();
  }
}
