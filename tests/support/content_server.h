#pragma once
// ContentServer: runs tools/content_server/content_server.py as a child
// process on 127.0.0.1 (a free port chosen by the system), for tests that need
// a real HTTP server: scripted routes (status, exact headers, body, delay,
// drip, close mid-body, redirect, a sequence of answers), a static directory
// tree, optionally https with a given certificate. Every request line is
// logged, so tests can count requests.
//
// Routes file (JSON):
//   { "routes": { "/path": ROUTE, "/path?exact=query": ROUTE, ... },
//     "static_root": "/dir", "default_content_type": "application/octet-stream",
//     "static_types": {".txt": "text/plain; charset=ISO-8859-1"} }
//   ROUTE: { "status": 200, "headers": {"Content-Type": "..."},
//            "body": "inline text" | "body_file": "/file" | "body_base64": "...",
//            "delay": seconds before the headers, "drip_bytes": n,
//            "drip_interval": seconds between chunks, "close_after": bytes of
//            body sent before the connection is closed, "redirect": "/target"
//            (sets Location, status 302 unless given), "no_length": true
//            (no Content-Length, connection closed at the end), "chunked":
//            true (chunked transfer coding, a chunk per drip_bytes) }
//   or { "sequence": [ROUTE, ROUTE, ...] }: the n-th request gets entry n,
//   the last entry repeats.
// A target is matched with its query first, then by its path alone.
//
// The child gets SIGTERM when the thread that started it ends, so start it from
// a thread that outlives its use (the test's main thread).
// Thread rule: one thread at a time.
#include <vector>

#include "foundation/string.h"

class ContentServer {
 public:
  struct Options {
    String routesFile;          // JSON as above; empty = no scripted routes
    String staticRoot;          // served below "/"; empty = none
    String defaultContentType;  // for static files; empty = the server's default
    String certFile;            // PEM certificate and key: serve https
    String keyFile;
  };

  ContentServer();
  // Stops the server when it still runs and removes its temporary folder.
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Starts the server and waits for its port (up to 120 s: on a loaded machine
  // the interpreter alone can take tens of seconds). False on failure.
  bool Start(const Options& options);
  // Writes routesJson to a file in TempDir() and starts with it.
  bool StartWithRoutes(const String& routesJson);
  // Ends the child (SIGTERM, then SIGKILL) and reaps it.
  void Stop();

  int Port() const { return port; }
  // "http://127.0.0.1:<port>" (https when started with a certificate).
  String BaseUrl() const;
  // BaseUrl() + path.
  String Url(const String& path) const;
  // A private folder for files of the test; removed by the destructor.
  const String& TempDir() const { return tempDir; }

  // The request targets received so far ("/path?query"), in arrival order.
  std::vector<String> RequestLog() const;
  // Number of requests whose path (without the query) equals path.
  int CountRequests(const String& path) const;

 private:
  int pid = -1;
  int port = 0;
  bool https = false;
  String tempDir;
  String logFile;
};

// Writes text to path (binary). False on failure.
bool WriteTestFile(const String& path, const String& text);
