#pragma once
// LauncherApp: the application object. It builds and owns the state of each
// layer (the launcher's LauncherCore, the client link's ClientLink, the
// windows' LauncherWindows, which it installs as the lower layers' way up),
// and runs start-up, the event loop, shutdown and the link hand-over. The
// layers reach their own state through their own accessor, never through
// this object.
//
// Thread rule: UI thread only (the toolkit calls it there).
#include <memory>

#include <wx/app.h>

#include "foundation/argument_list.h"
#include "foundation/assert.h"
#include "foundation/logger.h"

#include "launcher/launcher_core.h"

#include "clientlink/client_link.h"

#include "windows/launcher_windows.h"

class LauncherApp : public wxApp {
 public:
  LauncherApp();
  ~LauncherApp() override;
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  // Called on the UI thread with a link handed to the running launcher (the
  // link listener delivers it; wxGTK has no such virtual).
  void MacOpenURL(const wxString& url);

  // The application's assertion handler, current from before the layers'
  // state is built until after it is destroyed (members go in reverse order).
  ApplicationAssertHandler assertHandler{GetLogger()};
  ScopedAssertHandler assertHandlerScope{&assertHandler};
  // Destroyed in the opposite order: the link first, then the launcher's
  // state (whose worker may still be calling up), the windows' interface last.
  std::unique_ptr<LauncherWindows> windows;
  std::unique_ptr<LauncherCore> core;
  std::unique_ptr<ClientLink> link;
  ArgumentList arguments;
};

// The one application object while it runs (set by OnInit); for app/ only.
extern LauncherApp* TheLauncherApp;
