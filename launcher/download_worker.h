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
//   - the update answer (the update dialog, under mutex()),
//   - RequestQuit / Shutdown (UI thread).
// state and pendingState are atomic words; quitRequested and allTasksStarted
// atomic bytes. mutex() (the mutex of updateAnswer) guards: the update answer,
// LauncherApp::configUri, the task list against the tasks' completion test.
// It is never held while waiting for another thread except inside the
// condition-variable wait of the update question, which releases it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <wx/event.h>

#include "foundation/fixed_path.h"
#include "foundation/memory_budget.h"
#include "foundation/string.h"
#include "foundation/url.h"
#include "launcher/config_store.h"

class LauncherApp;
class HttpRequest;
class ClientBinaryDownload;  // launcher/client_binary_download.h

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

// The update question's hand-over between the worker and the update dialog.
// answer is guarded by mutex; the dialog stores it, then signals condition.
struct UpdateAnswer {
  static constexpr int32_t kNoAnswer = -1;
  static constexpr int32_t kInstall = 5103;  // wxID_YES
  static constexpr int32_t kDecline = 5104;  // wxID_NO

  uint8_t showRequested = 1;  // "Download" thread only
  int32_t answer = kNoAnswer;
  std::mutex mutex;  // the worker's mutex
  std::condition_variable condition;

  // Stores a if no answer is present yet, then signals. Takes the mutex.
  void Give(int32_t a);
};

inline constexpr uint64_t kClientFileBudgetBytes = uint64_t{LAUNCHER_CLIENT_FILE_BUDGET_MIB} << 20;

class DownloadWorker : public wxEvtHandler {
 public:
  // The launcher's own version, compared with the configuration's
  // "launcher_version" / "launcher_sub_version".
  static constexpr int32_t kLauncherVersion = 224;
  static constexpr int kMaxConfigAttempts = 5;
  static constexpr const char* kConfigContentType = "text/plain; charset=ISO-8859-1";

  explicit DownloadWorker(LauncherApp* owner);
  // Shutdown(), then releases the members; never returns with the thread
  // running.
  ~DownloadWorker() override;

  DownloadWorker(const DownloadWorker&) = delete;
  DownloadWorker& operator=(const DownloadWorker&) = delete;

  // Starts the "Download" thread running ThreadMain. UI thread, once.
  // False when no thread could be created; that is reported as the fatal
  // error 13 ("Loading configuration") with the system's error number, and
  // the worker is stopped.
  bool Start();
  // Body of the "Download" thread.
  void ThreadMain();
  // One step of the machine. "Download" thread (or a test driving it).
  void Step();

  // Ends the thread and joins it: sets quitRequested, answers an open update
  // question "no", aborts the running requests, waits (bounded) for the
  // thread's loop to stop and joins it. UI thread; safe to call twice.
  void Shutdown();
  // The quit request alone (quitRequested, update answer "no"). Any thread.
  void RequestQuit();

  WorkerState GetState() const { return static_cast<WorkerState>(state.load()); }
  void SetState(WorkerState s) { state.store(static_cast<int32_t>(s)); }
  // Any thread: the worker takes it over at its next step.
  void SetPendingState(WorkerState s) { pendingState.store(static_cast<int32_t>(s)); }
  WorkerState GetPendingState() const { return static_cast<WorkerState>(pendingState.load()); }
  // The pending state when one is set, otherwise the state.
  WorkerState EffectiveState() const;
  // Compare-and-exchange of the state (the tasks' 8 -> 9 hand-over).
  bool AdvanceState(WorkerState from, WorkerState to);

  // The link hand-over (UI thread): under the worker's mutex, when the
  // effective state is 1 or 2, stores the address in LauncherApp::configUri,
  // and in state 2 also the pending state 3 (unless another pending state is
  // set meanwhile). False when the address is already settled.
  bool TryHandOverConfigUri(const String& uri);

  std::mutex& mutex() { return updateAnswer.mutex; }
  // The configuration address: LauncherApp::configUri, or the worker's own
  // when it has no application (tests). Guarded by mutex().
  String& ConfigUriSlot();

  // --- states 1 to 5 and 9, 11 (download_worker.cpp, config_download.cpp) ---
  void LoadPreferences();
  void WaitForConfigUri();
  void BuildConfigUrl();
  void StartConfigDownload();
  void PollConfigDownload();
  void AskForUpdate();
  // Whether the configuration names a launcher newer than this one.
  static bool NeedsSelfUpdate(int32_t launcherVersion, int32_t launcherSubVersion);

  // --- states 6 to 8 and 10 and the client tasks (download_worker_client.cpp) ---
  void CheckFolders();
  void StartClientDownload();
  void TrackClientDownload();
  void LaunchClient();
  // Completion test: under the mutex, every task done and verified -> 8 to 9.
  void TestClientFilesComplete();
  // Whether every task has finished (done set; verified or not). Takes the mutex.
  bool ClientTasksDone();
  // Joins every task thread; safe to call twice. After the "Download" thread
  // has been joined.
  void JoinClientTasks();

  LauncherApp* app;
  std::atomic<int32_t> state{static_cast<int32_t>(WorkerState::LoadPreferences)};
  std::atomic<int32_t> pendingState{0};
  int32_t binaryType = -1;
  std::thread thread;  // the "Download" thread; joined by Shutdown
  FixedPath clientFolder;
  ConfigStore config;
  int32_t configAttempts = 0;
  int64_t configStartMs = 0;
  String configUrl;
  std::vector<UrlQueryPair> uriQuery;  // query pairs of the address, unexpanded
  // Requests are replaced by the "Download" thread and read by Shutdown to
  // abort them; both go through atomic shared_ptr loads and stores.
  std::shared_ptr<HttpRequest> configRequest;
  std::shared_ptr<HttpRequest> updateRequest;
  FixedPath updateImagePath;
  int32_t binaryCount = 0;
  std::vector<std::shared_ptr<ClientBinaryDownload>> tasks;  // guarded by mutex()
  String verifiedExecutable;  // client tasks: set by the executable's task, under mutex()
  // Memory of the client files being unpacked at once (build setting
  // LAUNCHER_CLIENT_FILE_BUDGET_MIB); thread-safe.
  MemoryBudget fileBudget{kClientFileBudgetBytes};
  std::atomic<uint8_t> allTasksStarted{0};
  std::atomic<uint8_t> quitRequested{0};
  UpdateAnswer updateAnswer;
  time_t configUriDeadline = 0;
  String mountedVolume;
  String ownConfigUri;  // guarded by mutex(); used only without an application

 private:
  void ReleaseRequest(std::shared_ptr<HttpRequest>* slot);
  void AbortRequests();
};
