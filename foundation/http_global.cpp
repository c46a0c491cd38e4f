/*
 * Holds the HTTP layer's process-wide state: one libcurl global initialisation, whose result every
 * caller shares, and a shutdown flag that is only ever set.
 */
#include "foundation/http_global.h"

#include <atomic>
#include <mutex>

#include <curl/curl.h>

#include "foundation/sigpipe.h"

namespace {
std::atomic<bool> httpShutdown{false};
std::once_flag curlInitOnce;
bool curlInitOk = false;
}  // namespace

bool InitHttpGlobal() {
  InstallSigpipeHandler();
  // A failed initialisation is not retried: call_once has completed, so every later call returns
  // the same false.
  std::call_once(curlInitOnce, [] { curlInitOk = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return curlInitOk;
}

void RequestHttpShutdown() { httpShutdown.store(true); }

bool HttpShutdownRequested() { return httpShutdown.load(); }
