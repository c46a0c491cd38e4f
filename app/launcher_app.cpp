// The application object: start-up, run, shutdown and the link hand-over.
#include "launcher/launcher_app.h"

#include <unistd.h>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/log.h>

#include "app/app_events.h"
#include "app/app_hooks.h"
#include "app/link_handover.h"
#include "foundation/http_global.h"
#include "foundation/language.h"
#include "foundation/thread.h"
#include "foundation/thread_pool.h"
#include "clientlink/client_monitor.h"
#include "clientlink/file_move_tracker.h"
#include "clientlink/launcher_connection.h"
#include "launcher/builtin_texts.h"
#include "launcher/config_url.h"
#include "launcher/error_reporting.h"
#include "launcher/instance_lock.h"
#include "platform/link_socket.h"
#include "platform/spawn.h"
#include "windows/dialog_log.h"
#include "windows/splash.h"

namespace {

// UI thread: the watcher of links and quit signals, and the launcher
// instances started for links that came too late.
std::unique_ptr<AppEventWatcher> eventWatcher;
std::vector<int64_t> spawnedInstances;

void ReapSpawnedInstances() {
  for (auto it = spawnedInstances.begin(); it != spawnedInstances.end();) {
    if (ReapChildIfEnded(*it)) {
      it = spawnedInstances.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

LauncherApp::LauncherApp() {
  language.store(DefaultLanguage);
  clientMonitor = std::make_unique<ClientMonitor>(this);
  fileMoveTracker = std::make_unique<FileMoveTracker>();
  RegisterEmbeddedResources(resources);
  InstanceSlotCount = kInstanceSlotCount;
  if (InstanceIndex < 0) AcquireInstanceLock();
  instanceIndex = InstanceIndex;

  // Built on the main thread, so this switches the toolkit's logging off for
  // the whole process.
  wxLog::EnableLogging(false);

  wxString appName = instanceIndex < 1 ? wxString("Solvenna") : wxString::Format("%s-%d", "Solvenna", instanceIndex);
  auto* settings = new wxFileConfig(appName, "Solva", wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE,
                                    wxConvAuto());
  delete wxConfigBase::Set(settings);

  GetThreadPoolSingleton();
}

LauncherApp::~LauncherApp() {
  fileMoveTracker.reset();  // first; OnExit has normally carried it out
  // The worker (a member) joins its thread in its own destructor; the watcher
  // is normally stopped by OnExit already.
  eventWatcher.reset();
  // A refused start has built the windows' interface but started no thread.
  RemoveAppUi();
  if (TheLauncherApp == this) TheLauncherApp = nullptr;
}

bool LauncherApp::OnInit() {
  if (instanceIndex == -1) return false;
  TheLauncherApp = this;
  InstallAppUi();
  InstallModalDialogCounter();

  std::vector<String> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(String(argv[i].utf8_str()));
  arguments = ArgumentList();
  for (const String& a : args) arguments.Append(a);

  // A link this process was started with and no running launcher took.
  if (!StartupLink.empty()) MacOpenURL(wxString::FromUTF8(StartupLink.c_str()));

  bool haveUri;
  {
    std::lock_guard<std::mutex> lock(worker.mutex());
    haveUri = !configUri.empty();
  }
  if (!haveUri) {
    String uri = FindConfigUriArgument(args);
    std::lock_guard<std::mutex> lock(worker.mutex());
    configUri = uri;
  }

  CreateSplash();
  // Without a splash the worker would stop at once and nothing would ever
  // end the event loop: refuse the start instead.
  if (!SplashExists()) return false;

  worker.Start();

  connection = std::make_unique<LauncherConnection>(this);
  connection->Start();

  // Later launcher processes hand their links over through this socket. Only
  // one launcher listens; another one running keeps it.
  eventWatcher = std::make_unique<AppEventWatcher>();
  eventWatcher->Start(LinkListener::Listen(LinkSocketPath()));
  return true;
}

int LauncherApp::OnRun() {
  wxApp::OnRun();
  ExitCodeIsClientStatus = exitCodeIsWaitStatus.load() != 0;
  return exitCode.load();
}

void LauncherApp::MacOpenURL(const wxString& url) {
  String link(url.utf8_str());
  if (worker.TryHandOverConfigUri(link)) return;
  // The address is settled: the link gets a launcher of its own. No shell:
  // the link is one argument.
  ReapSpawnedInstances();
  String exe = CurrentExecutablePath();
  int64_t pid = 0;
  int err = 0;
  if (exe.empty() || !SpawnProcess("/proc/self/exe", {exe, "--configURI", link}, &pid, &err)) {
    ShowError(BuiltinText(BuiltinTextId::CloseExistingGame));
    return;
  }
  spawnedInstances.push_back(pid);
}

int LauncherApp::OnExit() {
  if (connection) connection->SaveSettings();
  wxConfigBase::Get(true)->Flush();
  AppShutdownClient(this);
  worker.Shutdown();
  // Every thread that calls up into the windows is joined by now.
  RemoveAppUi();
  AppFinishDeferredMoves(this);
  if (eventWatcher) {
    eventWatcher->Stop();
    eventWatcher.reset();
  }
  ReapSpawnedInstances();
  RequestHttpShutdown();
  DestroyThreadPoolSingleton();
  return wxApp::OnExit();
}
