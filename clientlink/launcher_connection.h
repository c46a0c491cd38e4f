#pragma once
// LauncherConnection: the launcher's end of the client link. It answers the
// client's hello (folders, window title, size limits, stored window position,
// then the menu texts or a close request), handles every client message on
// the pipe reader thread, and turns quit requests into the right action.
//
// Thread rule: OnMessage runs on the pipe reader thread; RequestQuit, the
// watchdog and every window call run on the UI thread (calls from elsewhere
// are handed over, and a hand-over dropped when the connection is gone).
// linkState, closeRequested and the flags below are atomic (sequentially
// consistent: RequestClientQuit sets closeRequested before it reads
// linkState; the handshake sets linkState before it reads closeRequested,
// so a close request is never lost between the two threads). versions and
// flagEvents belong to the reader thread; the queue of folder-move reports
// is thread-safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "foundation/string.h"

#include "clientlink/client_position_store.h"
#include "clientlink/message_connection.h"
#include "clientlink/move_report_queue.h"

class ClientLinkHost;
class ClientMonitor;

enum class LinkState : int32_t { Disconnected = 0, AwaitingHello = 1, Connected = 2 };

struct FlagEvent {
  bool isOne = false;
  int64_t time = 0;  // system time in seconds
};

class LauncherConnection : public MessageConnection {
 public:
  static constexpr const char* kNamePrefix = "VT2LauncherConnection";

  // The launcher's connection: named "VT2LauncherConnection_<pid in hex>",
  // creating role, default host, the given monitor. UI thread (reads the
  // stored window position from the settings store).
  explicit LauncherConnection(ClientMonitor* monitor);
  // Any name, host and monitor (tests, tools).
  LauncherConnection(const String& name, ClientLinkHost& host, ClientMonitor* monitor);
  ~LauncherConnection() override;

  // "VT2LauncherConnection_%llX" of the process id.
  static String NameForProcess(uint64_t pid);

  void OnConnected() override;
  void OnDisconnected() override;
  void OnMessage(PipeMessage& message) override;
  void OnError() override;

  // Starts the link's two threads (PipeConnection::Start); when one cannot
  // be created the host reports it (ReportThreadStartFailure) and the answer
  // is false.
  bool StartLink();

  // The quit request (splash close button, client's QuitRequest).
  void RequestQuit();
  // UI thread, at exit before the settings store is flushed: writes a client
  // window position that arrived since the last write-back.
  void SaveSettings();
  // UI thread, at exit: hands the folder-move reports that no queued call
  // has reached (the event loop ended first) to the windows, in order
  // (MoveReportQueue). Complete once the reader has ended (ClientLink::EndClient
  // ends it); while it still runs, a report it reads later is not among them.
  void HandOverQueuedMoveReports();

  // FoldersChanged-style folder part: size and bytes of the two folders.
  uint32_t FolderPathsPayloadSize(String* cacheFolder, String* userFolder);
  void AppendFolderPaths(PipeMessage& message, const String& cacheFolder, const String& userFolder);

  std::atomic<LinkState> linkState{LinkState::Disconnected};
  std::atomic<uint64_t> clientCacheSize{0};
  std::atomic<uint64_t> clientUserDataSize{0};
  std::atomic<int32_t> flagEventsOther{0};
  std::atomic<int32_t> flagEventsOne{0};
  std::atomic<int32_t> loadProgress{0};
  std::atomic<int32_t> lastStatus{0};
  std::atomic<bool> closeRequested{false};
  std::vector<FlagEvent> flagEvents;    // reader thread; at most 32
  std::map<int32_t, int32_t> versions;  // reader thread
  std::atomic<bool> quitInProgress{false};
  std::atomic<int64_t> quitRequestClock{0};
  std::atomic<bool> loggedIn{false};
  std::atomic<bool> wasLoggedIn{false};
  std::atomic<bool> clientWindowShown{false};
  std::atomic<bool> watchdogStopped{false};

  ClientPositionStore clientPosition;

  ClientLinkHost& host;
  ClientMonitor* const monitor;  // borrowed; may be null in tools

 private:
  friend bool RequestClientQuit(LauncherConnection* connection);
  void HandleHello(PipeMessage& message, uint16_t headerVersion);
  void HandleConnected(PipeMessage& message, ClientMessageType type);
  void HandleLoadProgress(PipeMessage& message);
  void HandleWindowPosition(PipeMessage& message);
  void HandleMoveMessage(PipeMessage& message, ClientMessageType type);
  // Hands the oldest queued move report to the windows; false when none waits.
  bool HandOverMoveReport();
  void SendMenuTexts();
  // Runs `call` on the UI thread, at once when already there; dropped when
  // the connection is gone by then.
  void OnUi(std::function<void()> call);

  std::shared_ptr<int> lifeToken;
  MoveReportQueue moveReports;
};

// Sends LauncherWindowGone with `flag` when the link is connected.
void SendClientFlag(LauncherConnection* connection, uint8_t flag);
// QueryDataSizes (no payload) when the link is connected: the client answers
// with DataSizes.
void SendQueryDataSizes(LauncherConnection* connection);
// FoldersChanged with the stored folder preferences (AppendFolderPaths) when
// the link is connected: the client moves its data there.
void SendFoldersChanged(LauncherConnection* connection);
// Asks the client to close (CloseRequest) and starts the kill watchdog.
// False when the link is not connected or the send failed.
bool RequestClientQuit(LauncherConnection* connection);
