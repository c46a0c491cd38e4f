#pragma once
// LauncherApp: the application object. It owns every long-lived object of the
// launcher; other layers reach them through TheLauncherApp.
//
// Its member functions are defined by the top layer (app/), which also builds
// the objects of the layers above this one (client monitor, connection);
// this header only names those types. Lower layers read
// and write members; they never call into app/ directly (upward calls go
// through launcher/launcher_ui.h).
//
// Thread rule: the members are set up on the UI thread in the constructor and
// in OnInit, before any thread of the launcher's own starts; each member's own
// comment says who may touch it afterwards.
#include <atomic>
#include <cstdint>
#include <memory>

#include <wx/app.h>

#include "foundation/argument_list.h"
#include "foundation/string.h"
#include "launcher/download_worker.h"
#include "launcher/preferences.h"
#include "launcher/resource_store.h"  // H7: embedded resources

class ClientMonitor;       // clientlink/
class FileMoveTracker;     // clientlink/
class LauncherConnection;  // clientlink/
struct LanguageInfo;       // foundation/language.h

class LauncherApp : public wxApp {
 public:
  LauncherApp();
  ~LauncherApp() override;
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  // Called on the UI thread with a link handed to the running launcher (the
  // link listener of app/ delivers it; wxGTK has no such virtual).
  void MacOpenURL(const wxString& url);

  // Members are added here by the layers that own the types, in the order
  // the application builds them.
  int32_t instanceIndex = -1;
  // The download worker; its thread is started by OnInit and joined by OnExit
  // (or at the latest by the worker's destructor).
  DownloadWorker worker{this};
  Preferences preferences{this};  // thread-safe
  // The current language row; set on the UI thread at construction and by the
  // worker's state 1 (before any reader but the worker exists).
  std::atomic<const LanguageInfo*> language{nullptr};
  ArgumentList arguments;  // UI thread
  String configUri;  // guarded by the worker's mutex
  std::unique_ptr<ClientMonitor> clientMonitor;
  // H7: the embedded files (layout, pictures, font); UI thread only.
  ResourceStore resources;
  std::unique_ptr<LauncherConnection> connection;
  // The client's folder moves; built with the application, UI thread only.
  // OnExit carries out its pending moves and deletes it.
  std::unique_ptr<FileMoveTracker> fileMoveTracker;
  std::atomic<int32_t> clientWindowX{0};
  std::atomic<int32_t> clientWindowY{0};
  std::atomic<int32_t> exitCode{0};
  // 1 when exitCode holds the client's wait status (set with it by the client
  // supervision); main then exits with the client's code or 128 + signal.
  std::atomic<uint8_t> exitCodeIsWaitStatus{0};
};

// The one application object; set by OnInit, null before and in tests.
extern LauncherApp* TheLauncherApp;
