#pragma once
// One run of the real launcher for the benchmarks that measure it: a fresh
// HOME, a loopback content server that serves a configuration and a client
// packed and signed as the client executable, and the launcher on a private
// display.
//
// Thread rule: one thread at a time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_kit.h"
#include "tests/support/content_server.h"
#include "tests/support/x11_kit.h"

namespace bench {

inline constexpr int kStartMs = 120000;  // a loaded machine may take long to start it all

// The launcher the benchmarks run: the one of this build unless the command
// line names another (the executable inside a Vostrahel.app folder).
inline std::string launcherPath = LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/MacOS/Vostrahel";

// One launcher run: a fresh HOME (/tmp/vt-<tag>-XXXXXX), a content server,
// the launcher on the display.
struct LauncherRun {
  LauncherRun(const XDisplay& d, const std::string& tag_) : display(d), tag(tag_) {
    std::string templ = "/tmp/vt-" + tag + "-XXXXXX";
    if (mkdtemp(templ.data())) home = templ;
  }
  ~LauncherRun() {
    launcher.Kill();
    // A client the launcher started outlives it; ours write their pid.
    pid_t client = std::atoi(ReadAll(home + "/client.pid").c_str());
    if (client > 0) kill(client, SIGKILL);
    server.Stop();
    if (keep) {
      std::fprintf(stderr, "%s: the run's files are kept in %s\n", tag.c_str(), home.c_str());
    } else if (!home.empty()) {
      std::system(("rm -rf " + Quote(home)).c_str());
    }
  }

  // Packs `clientScript` as the client executable and serves it with a
  // configuration (with `extraConfig` lines); false when a tool failed.
  bool ServeClient(const std::string& clientScript, const std::string& extraConfig = "") {
    const std::string content = home + "/content";
    if (mkdir(content.c_str(), 0755) != 0) return false;
    const std::string make =
        "python3 " + Quote(LAUNCHER_SOURCE_DIR "/tools/make_client_files/make_client_files.py") + " --key " +
        Quote(LAUNCHER_SOURCE_DIR "/tools/demo_keys/demo_signing_key.pem") + " --out-dir " + Quote(content) +
        " --url-path /files/ --index 0 --name Vostrahel --input " + Quote(clientScript) + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    const std::string addRoute =
        "python3 -c 'import json,sys; d=sys.argv[1]; r=json.load(open(d+\"/routes.json\")); "
        "r[\"routes\"][\"/launcher.cfg\"]={\"body_file\": d+\"/launcher.cfg\", \"headers\": {\"Content-Type\": "
        "\"text/plain; charset=ISO-8859-1\"}}; json.dump(r, open(d+\"/routes.json\",\"w\"))' " +
        Quote(content);
    if (std::system(addRoute.c_str()) != 0) return false;
    ContentServer::Options options;
    options.routesFile = content + "/routes.json";
    if (!server.Start(options)) return false;
    const std::string config = "title=Vostrahel bench\nbinary_name=Vostrahel\ncodebase=" + server.Url("/files/") +
                               "\nlauncher_version=224\n" + ReadAll(content + "/client_files.cfg") +
                               "msg=tandc=By playing you accept the [\"https://example.org/terms\"terms].\n" +
                               extraConfig;
    return WriteTestFile(content + "/launcher.cfg", config);
  }

  bool Start(const std::string& configPath) {
    return launcher.Start(display, {launcherPath, "--configURI", server.Url(configPath)},
                          {"HOME=" + home, "VOSTRAHEL_DIALOG_LOG=" + home + "/dialogs.log",
                           "VOSTRAHEL_CONTENT_HOST=127.0.0.1:" + std::to_string(server.Port())},
                          home + "/launcher.log");
  }
  bool SplashShown() { return WaitForWindow(display, "Solvenna", launcher.Pid(), kStartMs) != 0; }

  const XDisplay& display;
  std::string tag;
  std::string home;
  bool keep = false;  // a run that failed keeps its files for a look
  ContentServer server;
  ChildProcess launcher;
};

}  // namespace bench
