#include "clientlink/client_link.h"

#include <cstdio>

namespace {
std::atomic<ClientLink*> current{nullptr};
// How long the client's last messages may take to be handled (they are all
// in the FIFO already; this bounds only their handling).
constexpr int kLastMessagesMs = 5000;
}  // namespace

ClientLink::ClientLink()
    : monitor(std::make_unique<ClientMonitor>()), fileMoveTracker(std::make_unique<FileMoveTracker>()) {
  current.store(this);
}

ClientLink::~ClientLink() {
  Shutdown();
  ClientLink* self = this;
  current.compare_exchange_strong(self, nullptr);
}

void ClientLink::Start() {
  connection = std::make_unique<LauncherConnection>(monitor.get());
  connection->StartLink();
}

void ClientLink::EndClient() {
  if (clientEnded) return;
  clientEnded = true;
  monitor->EndClientAndJoin(connection.get());
  // The client has been reaped, so all it sent as it closed (its last window
  // position) is in the incoming FIFO: that is handled before anything is
  // saved, and nothing more is waited for. A process the client started may
  // hold the FIFO's write end for long, so no end of file need come.
  if (connection && connection->linkState.load() != LinkState::Disconnected &&
      !connection->FinishReading(kLastMessagesMs))
    std::fprintf(stderr,
                 "ClientLink: another process still writes the client's pipe; what it sends after %d ms "
                 "is not read\n",
                 kLastMessagesMs);
}

void ClientLink::ReleaseConnection() {
  if (!connection) return;
  connection->Close();
  connection.reset();
}

void ClientLink::Shutdown() {
  EndClient();
  ReleaseConnection();
}

bool ClientLink::LinkReady(String* failedPath, int* error) {
  return !connection || connection->WaitForFifos(failedPath, error);
}

bool ClientLink::CloseRequested() const { return connection && connection->closeRequested.load(); }

ClientLink* TheClientLink() { return current.load(); }
