// The download worker's client-file states (6 to 8 and 10): folder checks,
// one task per client file, their summed progress, and the client's start.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "foundation/file_system.h"
#include "foundation/http_request.h"
#include "foundation/thread.h"

#include "launcher/builtin_texts.h"
#include "launcher/client_binary_download.h"
#include "launcher/client_launch.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"
#include "launcher/folders.h"
#include "launcher/instance_lock.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_ui.h"

namespace {

// The folder preference, storing (and saving) the default folder first when
// it is absent.
String FolderPreference(LauncherCore* core, const char* key, const FixedPath& fallback) {
  InitFolders();
  if (core == nullptr) return fallback.Str();
  return core->preferences.GetOrStore(key, fallback.View());
}

}  // namespace

void DownloadWorker::CheckFolders() {
  InitFolders();
  String cache = FolderPreference(core, "cache_folder", CacheFolder);
  String user = FolderPreference(core, "user_folder", UserFolder);
  if (CheckBaseFolder(this, cache) && CheckBaseFolder(this, user)) SetState(WorkerState::StartClientDownload);
}

void DownloadWorker::StartClientDownload() {
  Ui().SetProgress(0, 100);
  Ui().SetStatusTextFromKey("progress_downloading_client");
  SetState(WorkerState::TrackClientDownload);

  // The client folder: the suffix, then the branch with its "/" as "_",
  // appended to the launcher folder. Its text must stay inside the launcher
  // folder once joined ("/beta" and "a/../b" do, "../x" does not); it is
  // kept in that joined form, so no ".." is left to lead through a link.
  InitFolders();
  String suffix = config.GetString("cache_variant_suffix");
  String branch = config.GetString("kvr_branch");
  std::replace(branch.begin(), branch.end(), '/', '_');
  FixedPath below(suffix);
  if (!branch.empty()) PathAppend(below, branch);
  FixedPath folder;
  PathJoin(folder, CacheFolder.View(), "launcher");
  const String executable = ClientExecutableName(config.GetString("binary_name"));
  if (!PathAppendInside(folder, below.View()) || !IsContainedRelativePath(executable) || executable == ".") {
    SetPendingState(WorkerState::Stopped);
    ReportError(BuiltinText(BuiltinTextId::InvalidConfigUri), ErrorCode::InvalidConfiguration, 4);
    return;
  }
  // A negative count is no count of files.
  if (binaryCount < 0) {
    SetPendingState(WorkerState::Stopped);
    ReportError(BuiltinText(BuiltinTextId::InvalidConfigUri), ErrorCode::InvalidConfiguration, 2);
    return;
  }

  clientFolder = folder;

  int err = 0;
  if (!CreateDirectories(clientFolder, &err)) {
    SetPendingState(WorkerState::Stopped);
    ReportError(BuiltinText(BuiltinTextId::LoadingConfiguration), ErrorCode::ClientDownload, 0, err,
                clientFolder.View());
    return;
  }
  // Temporaries of a killed run; never while another launcher may be
  // writing its own.
  removeLeftovers = IsOnlyInstance();
  if (removeLeftovers) {
    FixedPath launcherFolder;
    PathJoin(launcherFolder, CacheFolder.View(), "launcher");
    RemoveStaleClientFileTemporaries(launcherFolder);
  }

  // Every task exists before the first thread takes one, so the threads
  // and the completion test see the whole list.
  {
    MutexLock lock(handOver);
    for (int32_t i = 0; i < binaryCount; ++i) {
      tasks.push_back(std::make_shared<ClientBinaryDownload>(core, this, static_cast<uint32_t>(i)));
    }
  }
  // A bounded set of threads takes the tasks in turn: a configuration that
  // names thousands of files never starts thousands of threads.
  const int32_t threadCount = ClientTaskThreadCount(binaryCount);
  taskThreads.reserve(static_cast<size_t>(threadCount));
  for (int32_t i = 0; i < threadCount; ++i) {
    String name;
    FormatWorkerName(name, "ClientFile", static_cast<int>(i));
    std::thread t;
    int error = 0;
    if (!TryStartNamedThread(
            t, name.c_str(), [this] { RunClientTasks(); }, &error)) {
      SetPendingState(WorkerState::Stopped);
      ReportError(BuiltinText(BuiltinTextId::LoadingConfiguration), ErrorCode::ClientDownload, 0, error);
      return;
    }
    taskThreads.push_back(std::move(t));
  }
  allTasksStarted.store(1);
  TestClientFilesComplete();
}

int32_t DownloadWorker::ClientTaskThreadCount(int32_t fileCount) {
  const int32_t hardware = static_cast<int32_t>(std::thread::hardware_concurrency());
  return std::max(0, std::min(fileCount, std::max(2, hardware)));
}

void DownloadWorker::RunClientTasks() {
  for (;;) {
    // After a failure (its report stops the worker) or a quit, no further
    // file is started.
    if (quitRequested.load() != 0 || EffectiveState() == WorkerState::Stopped) return;
    std::shared_ptr<ClientBinaryDownload> task;
    {
      MutexLock lock(handOver);
      const size_t i = nextTask.fetch_add(1);
      if (i >= tasks.size()) return;
      task = tasks[i];
    }
    DownloadTask::ThreadMain(std::move(task));
    // The worker's wait for the files (and its final wait for the tasks)
    // looks again.
    Wake();
  }
}

void DownloadWorker::TrackClientDownload() {
  uint64_t received = 0;
  uint64_t expected = 0;
  {
    // Held only while the counters (atomics) are summed.
    MutexLock lock(handOver);
    for (const auto& task : tasks) {
      if (std::shared_ptr<HttpRequest> r = task->LoadRequest()) {
        received += r->bytesNow.load(std::memory_order_relaxed);
        expected += r->bytesTotal.load(std::memory_order_relaxed);
      } else {
        received += task->GetBytesDone();
        expected += task->GetBytesTotal();
      }
    }
  }
  if (expected > 0) {
    uint64_t doneKiB = std::min<uint64_t>(received / 1024, INT32_MAX);
    uint64_t totalKiB = std::min<uint64_t>(expected / 1024, INT32_MAX);
    Ui().SetProgress(static_cast<int32_t>(doneKiB), static_cast<int32_t>(totalKiB));
  }
  // The tasks move the state on (each task's end wakes the worker); until
  // then the progress is summed again at the tick.
  if (GetState() == WorkerState::TrackClientDownload && GetPendingState() == WorkerState::None) WaitForWake();
}

void DownloadWorker::LaunchClient() {
  Ui().SetProgress(0, 100000);
  Ui().SetStatusTextFromKey("loading_app_resources");

  FixedPath executable = clientFolder;
  PathAppend(executable, ClientExecutableName(config.GetString("binary_name")));
  if (!Ui().ClientCloseRequested()) {
    // Only a file whose signature was checked in this run is ever started.
    bool trusted = false;
    std::vector<std::shared_ptr<ClientBinaryDownload>> list;
    {
      MutexLock lock(handOver);
      list = tasks;
    }
    for (const auto& task : list) {
      if (task->done.load() && task->IsSignatureVerifiedFile(executable)) {
        trusted = true;
        break;
      }
    }
    // Another launcher on the same folder may have renamed its own verified
    // copy over ours since: whatever is under the name now is checked again.
    for (size_t i = 0; !trusted && i < list.size(); ++i) {
      trusted = list[i]->done.load() && list[i]->ReverifyFile(executable);
    }
    if (!trusted) {
      SetPendingState(WorkerState::Stopped);
      ReportError("err_save_file", ErrorCode::Signature, 0, 0, executable.View());
      return;
    }
    // A client that would open FIFOs someone else placed (another user can
    // squat on the names in /tmp) is never started.
    String failedFifo;
    int fifoError = 0;
    if (!Ui().ClientLinkReady(&failedFifo, &fifoError)) {
      SetPendingState(WorkerState::Stopped);
      ReportError(BuiltinText(BuiltinTextId::LoadingConfiguration), ErrorCode::ClientDownload, 0, fifoError,
                  failedFifo);
      return;
    }
    std::vector<std::pair<String, String>> query;
    for (const UrlQueryPair& pair : uriQuery) query.emplace_back(pair.name, pair.value);
    std::vector<String> arguments =
        BuildClientArguments(executable.Str(), config.Params(), static_cast<uint64_t>(getpid()), query);
    int forkErrno = 0;
    pid_t pid = StartClientProcess(executable.Str(), arguments, &forkErrno);
    if (pid < 0) {
      SetPendingState(WorkerState::Stopped);
      ReportError(BuiltinText(BuiltinTextId::LoadingConfiguration), ErrorCode::ClientDownload, 0, forkErrno,
                  executable.View());
      return;
    }
    Ui().ClientStarted(pid);
  }
  SetState(WorkerState::Stopped);
}

void DownloadWorker::TestClientFilesComplete() {
  MutexLock lock(handOver);
  for (const auto& task : tasks) {
    if (!task->done.load() || !task->verified.load()) return;
  }
  if (allTasksStarted.load() && AdvanceState(WorkerState::TrackClientDownload, WorkerState::ClientReady)) Wake();
}

bool DownloadWorker::ClientTasksDone() {
  MutexLock lock(handOver);
  // Tasks no thread has taken are never started once the worker stopped.
  const size_t taken = std::min(nextTask.load(), tasks.size());
  for (size_t i = 0; i < taken; ++i) {
    if (!tasks[i]->done.load()) return false;
  }
  return true;
}

void DownloadWorker::JoinClientTasks() {
  for (std::thread& t : taskThreads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}
