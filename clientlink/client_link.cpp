#include "clientlink/client_link.h"

namespace {
std::atomic<ClientLink*> current{nullptr};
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
  // The client has ended and its end of the incoming FIFO with it: what it
  // sent as it closed (its last window position) is read up to the end of
  // file before anything is saved. Bounded, for a FIFO some other process
  // still holds open.
  if (connection && connection->linkState.load() != LinkState::Disconnected)
    connection->AwaitReaderEnd(kLastMessagesMs);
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
