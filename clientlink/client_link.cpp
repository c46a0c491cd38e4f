#include "clientlink/client_link.h"

namespace {
std::atomic<ClientLink*> current{nullptr};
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
