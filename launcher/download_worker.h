#pragma once
// DownloadWorker: the launcher's start-up workflow as one state machine,
// stepped by the "Download" thread until it stops: load the preferences,
// settle the configuration address, download and check the configuration,
// decide on a self-update, check the folders, bring the client files up to
// date and start the client.
//
// Thread rule: Step and every state action run on the "Download" thread only.
// Other threads steer the worker only through
//   - SetPendingState (any thread; every error report stores Stopped),
//   - the configuration address hand-over (TryHandOverConfigUri, UI thread),
//   - the 8 -> 9 completion hand-over (AdvanceState, task threads),
//   - the update answer (the update dialog, under the hand-over mutex),
//   - RequestQuit (any thread) and Shutdown (UI thread).
// state and pendingState are atomic words; quitRequested and allTasksStarted
// atomic bytes. The worker's one lock, handOver, guards the four hand-overs
// with other threads: the update answer, the configuration address, the task
// list against the tasks' completion test, and the decision whether the
// "Download" thread's handle is joined. It is never held while waiting for
// another thread except inside the condition-variable wait of the update
// question, which releases it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <wx/event.h>

#include "platform/mutex.h"

#include "foundation/fixed_path.h"
#include "foundation/memory_budget.h"
#include "foundation/string.h"
#include "foundation/url.h"
#include "foundation/wake_signal.h"

#include "launcher/config_store.h"

class LauncherCore;
class HttpRequest;
class ClientBinaryDownload;  // launcher/client_binary_download.h
class UpdateImageFile;       // launcher/update_image_file.h

enum class WorkerState : int32_t {
  None = 0,  // only as pendingState: nothing pending
  LoadPreferences = 1,
  WaitForConfigUri = 2,
  BuildConfigUrl = 3,
  StartConfigDownload = 4,
  PollConfigDownload = 5,
  CheckFolders = 6,
  StartClientDownload = 7,
  TrackClientDownload = 8,
  ClientReady = 9,
  LaunchClient = 10,
  AskForUpdate = 11,
  StartUpdateDownload = 12,
  PollUpdateDownload = 13,
  SaveUpdateImage = 14,
  MountUpdateImage = 15,
  MountingUpdate = 16,  // never stored; waits treat it like MountUpdateImage
  Stopped = 17,
};

// The update question's hand-over between the worker and the update dialog,
// under the worker's hand-over mutex: the dialog stores the answer, then
// signals condition.
struct UpdateAnswer {
  static constexpr int32_t kNoAnswer = -1;
  static constexpr int32_t kInstall = 5103;  // wxID_YES
  static constexpr int32_t kDecline = 5104;  // wxID_NO

  explicit UpdateAnswer(Mutex& workerMutex) : handOver(workerMutex) {}

  uint8_t showRequested = 1;  // "Download" thread only
  Mutex& handOver;            // the worker's
  int32_t answer GUARDED_BY(handOver) = kNoAnswer;
  std::condition_variable condition;

  // Stores a if no answer is present yet, then signals.
  void Give(int32_t a) EXCLUDES(handOver);
};

inline constexpr uint64_t kClientFileBudgetBytes = uint64_t{LAUNCHER_CLIENT_FILE_BUDGET_MIB} << 20;

class DownloadWorker : public wxEvtHandler {
 public:
  // The launcher's own version, compared with the configuration's
  // "launcher_version" / "launcher_sub_version".
  static constexpr int32_t kLauncherVersion = 224;
  static constexpr int kMaxConfigAttempts = 5;
  static constexpr const char* kConfigContentType = "text/plain; charset=ISO-8859-1";

  explicit DownloadWorker(LauncherCore* owner);
  // Shutdown(), then releases the members; never returns with the thread
  // running.
  ~DownloadWorker() override;

  DownloadWorker(const DownloadWorker&) = delete;
  DownloadWorker& operator=(const DownloadWorker&) = delete;

  // Starts the "Download" thread running ThreadMain. UI thread, once.
  // False when no thread could be created; that is reported as the fatal
  // error 13 ("Loading configuration") with the system's error number, and
  // the worker is stopped.
  bool Start() EXCLUDES(handOver);
  // Whether Start has started the thread and no shutdown has joined it.
  bool ThreadStarted() EXCLUDES(handOver);
  // Body of the "Download" thread.
  void ThreadMain();
  // One step of the machine. "Download" thread (or a test driving it).
  void Step();

  // Ends the thread and joins it: sets quitRequested, answers an open update
  // question "no", aborts the running requests, waits (kStopLimit at most)
  // for the thread's loop to stop and joins it. A disk tool the worker runs sees
  // quitRequested too and is ended (SIGTERM, SIGKILL 2 s later), so the join
  // never waits on a blocked tool. UI thread; safe to call twice.
  void Shutdown() EXCLUDES(handOver);
  // The quit request alone (quitRequested, update answer "no"). Any thread.
  void RequestQuit();

  // The "Download" thread waits instead of polling, always in WaitForWake:
  // the wait for the configuration address sleeps until its deadline unless
  // woken (a link's hand-over, a quit); while a request runs or the client files download it sleeps until
  // woken or this tick passes; the progress it writes moves at the tick at
  // most (each move of the bar renders the splash: twice a second keeps it
  // moving at next to no cost).
  static constexpr std::chrono::milliseconds kProgressTick{500};
  // How long Shutdown waits for the thread's loop to stop before it joins.
  static constexpr std::chrono::seconds kStopLimit{2};
  // Ends the current wait of the "Download" thread (or its next one, when it
  // is not waiting). Called by SetPendingState, RequestQuit, the link
  // hand-over, each client-file task's end and, on the pool worker, the end
  // of every request the worker submits (HttpRequest::wakeOnEnd). Any thread.
  void Wake() { wake.Notify(); }
  // Sleeps until Wake is called (also when it was called since the last
  // wait) or `limit` passes; each step waits at most once, so the thread's
  // loop sees a quit or a pending state as soon as it is woken. "Download"
  // thread.
  void WaitForWake() { wake.WaitForNotify(waitFallback); }
  void WaitForWake(std::chrono::milliseconds limit) { wake.WaitForNotify(limit); }
  // The fallback periods of the waits above and of Shutdown's wait for the
  // loop's end (kProgressTick, kStopLimit). Tests set them to hours before
  // Start, so that a lost wake-up shows as a hang instead of a delay.
  std::chrono::milliseconds waitFallback{kProgressTick};
  std::chrono::milliseconds stopLimit{kStopLimit};
  // Gives a request of the worker's the wake-up at its end; before Submit.
  void WakeAtEnd(HttpRequest& request);

  WorkerState GetState() const { return static_cast<WorkerState>(state.load()); }
  void SetState(WorkerState s) { state.store(static_cast<int32_t>(s)); }
  // Any thread: the worker takes it over at its next step (a wait of the
  // "Download" thread ends for it).
  void SetPendingState(WorkerState s) {
    pendingState.store(static_cast<int32_t>(s));
    Wake();
  }
  WorkerState GetPendingState() const { return static_cast<WorkerState>(pendingState.load()); }
  // The pending state when one is set, otherwise the state.
  WorkerState EffectiveState() const;
  // Compare-and-exchange of the state (the tasks' 8 -> 9 hand-over).
  bool AdvanceState(WorkerState from, WorkerState to);

  // The link hand-over (UI thread): under the hand-over mutex, when the
  // effective state is 1 or 2, stores the address, and in state 2 also the
  // pending state 3 (unless another pending state is set meanwhile). False
  // when the address is already settled.
  bool TryHandOverConfigUri(const String& uri) EXCLUDES(handOver);
  // Stores the address from the command line unless a link has set one
  // already. UI thread, before Start.
  void SetConfigUriUnlessSet(const String& uri) EXCLUDES(handOver);

  // The configuration address. Guarded by the hand-over mutex.
  String& ConfigUriSlot() REQUIRES(handOver) { return configUri; }

  // --- states 1 to 5 and 9, 11 (download_worker.cpp, config_download.cpp) ---
  void LoadPreferences();
  void WaitForConfigUri();
  void BuildConfigUrl();
  void StartConfigDownload();
  void PollConfigDownload();
  void AskForUpdate();

  // --- states 12 to 15 and the clean-up of state 5 (download_worker_update.cpp) ---
  void StartUpdateDownload();
  void PollUpdateDownload();
  void SaveUpdateImage();
  void MountUpdateImage();
  // At a start that needs no update: detaches the volume an earlier update
  // mounted, then ends its records ("volume" and the rest) and removes its
  // image and the emptied folder. While that volume stays attached (busy),
  // records and image stay for the next start.
  void CleanUpUpdate();
  // The image's folder: CacheFolder/launcher/update.
  static FixedPath UpdateFolder();
  // Removes what the update download wrote and drops its file.
  void DiscardUpdateImage();
  // Whether the configuration names a launcher newer than this one.
  static bool NeedsSelfUpdate(int32_t launcherVersion, int32_t launcherSubVersion);

  // --- states 6 to 8 and 10 and the client tasks (download_worker_client.cpp) ---
  void CheckFolders();
  void StartClientDownload();
  void TrackClientDownload();
  void LaunchClient();
  // Completion test: under the mutex, every task done and verified -> 8 to 9.
  void TestClientFilesComplete() EXCLUDES(handOver);
  // Whether every task that a task thread has taken has finished (done set;
  // verified or not).
  bool ClientTasksDone() EXCLUDES(handOver);
  // Joins every task thread; safe to call twice. After the "Download" thread
  // has been joined.
  void JoinClientTasks();
  // Body of each task thread: takes the next task not yet taken and runs it,
  // until none is left or the worker stops or quits.
  void RunClientTasks();
  // How many task threads run the client files: one per hardware thread
  // (the transfers themselves share the pool's as many workers), at least
  // two, never more than there are files.
  static int32_t ClientTaskThreadCount(int32_t fileCount);

  // The downloaded configuration, for every layer: filled once on the
  // "Download" thread in state 5 and only read afterwards.
  const ConfigStore& Config() const { return config; }

  // Members below are the worker's own and its tests'; other layers use the
  // calls above.
  LauncherCore* const core;  // borrowed; null in tests that build a worker alone
  std::atomic<int32_t> state{static_cast<int32_t>(WorkerState::LoadPreferences)};
  std::atomic<int32_t> pendingState{0};
  int32_t binaryType = -1;
  Mutex handOver;  // the worker's mutex (see the thread rule above)
  // The "Download" thread; started by Start, joined by Shutdown.
  std::thread thread GUARDED_BY(handOver);
  FixedPath clientFolder;
  // This launcher holds the only instance slot: the client files' tasks
  // remove what killed runs left of their own temporaries. Set by the
  // "Download" thread before it starts the task threads.
  bool removeLeftovers = false;
  ConfigStore config;
  int32_t configAttempts = 0;
  int64_t configStartMs = 0;
  String configUrl;
  std::vector<UrlQueryPair> uriQuery;  // query pairs of the address, unexpanded
  // Requests are replaced by the "Download" thread and read by Shutdown to
  // abort them; both go through atomic shared_ptr loads and stores.
  std::shared_ptr<HttpRequest> configRequest;
  std::shared_ptr<HttpRequest> updateRequest;
  // The update image's file, fed by updateRequest's transfer as it arrives;
  // the "Download" thread touches it only once that transfer has ended.
  std::shared_ptr<UpdateImageFile> updateImage;
  FixedPath updateImagePath;
  int32_t binaryCount = 0;
  std::vector<std::shared_ptr<ClientBinaryDownload>> tasks GUARDED_BY(handOver);
  // The task threads: started by StartClientDownload ("Download" thread),
  // joined by JoinClientTasks once that thread has ended.
  std::vector<std::thread> taskThreads;
  std::atomic<size_t> nextTask{0};  // index in tasks of the next task to take
  // Memory of the client files being unpacked at once (build setting
  // LAUNCHER_CLIENT_FILE_BUDGET_MIB); thread-safe.
  MemoryBudget fileBudget{kClientFileBudgetBytes};
  std::atomic<uint8_t> allTasksStarted{0};
  std::atomic<uint8_t> quitRequested{0};
  UpdateAnswer updateAnswer{handOver};
  time_t configUriDeadline = 0;
  String mountedVolume;
  WakeSignal wake;       // Wake / WaitForWake
  WakeSignal loopEnded;  // notified when the thread's loop has stopped (Shutdown waits for it)

 private:
  String configUri GUARDED_BY(handOver);
  void ReleaseRequest(std::shared_ptr<HttpRequest>* slot);
  void AbortRequests();
};
