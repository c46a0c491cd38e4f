/*
 * Runs the launcher side of the client link. The pipe reader thread calls OnMessage, which reads
 * each header and, until a hello arrives, refuses any other message. HandleHello replies, marks
 * the link Connected and then sends either the menu texts or a pending close request. After that,
 * HandleConnected dispatches each message: it stores counters in atomics and passes window work to
 * the UI thread through OnUi, whose queued calls are skipped once lifeToken is reset. Folder-move
 * reports pass through moveReports so the windows get them in arrival order, and RequestQuit
 * chooses between quitting the launcher, asking the client to close, or waiting for the user.
 */
#include "clientlink/launcher_connection.h"

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "launcher/launcher_ui.h"

#include "clientlink/client_link_host.h"
#include "clientlink/client_monitor.h"
#include "clientlink/hello_reply.h"

namespace {

// The splash's progress range: HandleLoadProgress maps 0..100 percent onto it by multiplying by
// 1000.
constexpr int32_t kSplashProgressTotal = 100000;
// Cap on flagEvents; the two flag counters keep counting past it.
constexpr size_t kMaxFlagEvents = 32;
// How far host.Clock() may move past the first close request before a repeated quit rearms the
// kill watchdog instead of waiting.
constexpr int64_t kQuitRepeatTicks = 1000000;

// A preference text read as a hexadecimal number is 1.
bool PreferenceIsOne(ClientLinkHost& host, const char* key, bool whenAbsent) {
  String value;
  if (!host.GetPreference(key, &value)) return whenAbsent;
  // Parsed as base 16, so "1", "01" and "0x1" all count; an empty or non-numeric text parses to 0
  // and gives false, while a missing key gives whenAbsent.
  return std::strtoul(value.c_str(), nullptr, 16) == 1;
}

}  // namespace

String LauncherConnection::NameForProcess(uint64_t pid) {
  char buffer[64];
  // The pid in uppercase hexadecimal after the prefix and an underscore: pid 4660 gives the prefix
  // followed by "_1234".
  std::snprintf(buffer, sizeof buffer, "%s_%" PRIX64, kNamePrefix, pid);
  return buffer;
}

LauncherConnection::LauncherConnection(ClientMonitor* monitor_)
    : LauncherConnection(NameForProcess(static_cast<uint64_t>(getpid())), DefaultClientLinkHost(), monitor_) {}

LauncherConnection::LauncherConnection(const String& name, ClientLinkHost& host_, ClientMonitor* monitor_)
    : MessageConnection(name, true), host(host_), monitor(monitor_), lifeToken(std::make_shared<int>(0)) {
  // Reserved up to the cap, so push_back on the reader thread never reallocates.
  flagEvents.reserve(kMaxFlagEvents);
  // On the UI thread, before the pipe threads exist: the reader works on this
  // copy and never on the settings store itself.
  clientPosition.Load(host);
}

LauncherConnection::~LauncherConnection() {
  // Threads first, so the reader can post no new OnUi call; then the token, so calls already
  // posted find it expired and do nothing.
  StopThreads();
  lifeToken.reset();
}

bool LauncherConnection::StartLink() {
  int error = 0;
  if (Start(&error)) return true;
  host.ReportThreadStartFailure(error);
  return false;
}

void LauncherConnection::OnUi(std::function<void()> call) {
  // Already on the UI thread: the call runs now, in order with the caller's own work.
  if (host.OnUiThread()) {
    call();
    return;
  }
  // Only a weak reference travels with the posted call; if the connection is destroyed before the
  // UI thread runs it, lock() fails and the call is skipped.
  std::weak_ptr<int> alive = lifeToken;
  host.PostToUi([alive, call = std::move(call)] {
    if (alive.lock()) call();
  });
}

void LauncherConnection::OnConnected() {
  LinkState expected = LinkState::Disconnected;
  // Only moves Disconnected to AwaitingHello; a connect while awaiting or Connected leaves the
  // state as it is.
  linkState.compare_exchange_strong(expected, LinkState::AwaitingHello);
}

void LauncherConnection::OnDisconnected() {
  // The link ending arms the monitor's kill watchdog; with no monitor nothing happens.
  if (monitor) monitor->StartKillTimer();
}

void LauncherConnection::OnError() {
  if (monitor) monitor->StartKillTimer();
}

void LauncherConnection::OnMessage(PipeMessage& message) {
  // Read before ReadHeader, so the switch to the short header is allowed only while the hello is
  // awaited.
  const bool awaitingHello = linkState.load() == LinkState::AwaitingHello;
  uint16_t type;
  uint16_t version;
  if (!ReadHeader(message, awaitingHello, &type, &version)) return;
  // Recorded for every message whose header reads, whatever the state; under the short header the
  // version is 0.
  versions[type] = version;
  switch (linkState.load()) {
    case LinkState::Disconnected: return;
    case LinkState::AwaitingHello:
      if (static_cast<ClientMessageType>(type) != ClientMessageType::Hello) {
        // Anything but a hello first: the link is refused.
        Close();
        return;
      }
      HandleHello(message, version);
      return;
    case LinkState::Connected: HandleConnected(message, static_cast<ClientMessageType>(type)); return;
  }
}

uint32_t LauncherConnection::FolderPathsPayloadSize(String* cacheFolder, String* userFolder) {
  if (!host.GetPreference("cache_folder", cacheFolder)) *cacheFolder = host.DefaultCacheFolder();
  if (!host.GetPreference("user_folder", userFolder)) *userFolder = host.DefaultUserFolder();
  // Each path plus its zero byte: folders of 20 and 30 bytes give 52.
  return static_cast<uint32_t>(cacheFolder->size() + userFolder->size() + 2);
}

void LauncherConnection::AppendFolderPaths(PipeMessage& message, const String& cacheFolder, const String& userFolder) {
  message.AppendString(cacheFolder);
  message.AppendString(userFolder);
}

void LauncherConnection::HandleHello(PipeMessage& message, uint16_t headerVersion) {
  // A hello with fewer than 2 payload bytes carries no client protocol and is answered as
  // compatible.
  if (message.Remaining() >= 2) {
    uint16_t clientProtocol;
    message.ReadU16(&clientProtocol);
    if (clientProtocol >= 5) {
      // A client newer than this launcher: fatal, and no reply.
      host.ReportBadClientVersion();
      return;
    }
  }
  HelloReplyFields fields;
  fields.version = headerVersion;
  // The preference is consumed: it is reset to 0 here, so the client is told to use default
  // settings only once.
  if (PreferenceIsOne(host, "use_default_settings", false)) {
    host.SetPreferenceUInt("use_default_settings", 0);
    fields.useDefaultSettings = 1;
  }
  fields.title = host.WindowTitle();
  fields.position = clientPosition.Blob();
  // Only the folder strings are wanted; BuildHelloReply computes the size itself.
  FolderPathsPayloadSize(&fields.cacheFolder, &fields.userFolder);
  static const struct {
    const char* key;
    int64_t defaultValue;
  } kSizes[6] = {{"applet_minwidth", 500},   {"applet_minheight", 300},       {"applet_maxwidth", 3840},
                 {"applet_maxheight", 2160}, {"window_preferredwidth", 1024}, {"window_preferredheight", 768}};
  // Each configured size, or its default when unset, saturated into 16 bits: 70000 becomes 65535
  // and -5 becomes 0.
  for (int i = 0; i < 6; ++i) fields.sizes[i] = SaturateToU16(host.ConfigInt(kSizes[i].key, kSizes[i].defaultValue));

  PipeMessage reply;
  BuildHelloReply(*this, fields, reply);
  // Queued before linkState becomes Connected, so any sender that checks for Connected queues its
  // message after the reply.
  writer.Send(reply);

  // Connected first, then the close flag: RequestClientQuit on the UI thread
  // does the opposite, so one of the two always sees the other's write.
  linkState = LinkState::Connected;
  if (closeRequested.load())
    RequestClientQuit(this);
  else
    SendMenuTexts();
}

void LauncherConnection::SendMenuTexts() {
  String title = host.ConfigString("title");
  const String texts[4] = {host.MenuText(MenuTextId::Options), host.MenuText(MenuTextId::Quit),
                           host.MenuText(MenuTextId::TermsAndConditions), host.MenuText(MenuTextId::PrivacyPolicy)};
  uint64_t size = 1;
  for (const String& text : texts) size += text.size() + 1;
  // As much of the title as fits one frame (the built-in texts are short).
  ShortenUtf8(title, kMaxPipePayload - HeaderSize() - size);
  size += title.size();
  PipeMessage message;
  BeginMessage(message, ClientMessageType::MenuTexts, 1, size);
  message.AppendString(title);
  for (const String& text : texts) message.AppendString(text);
  writer.Send(message);
}

void LauncherConnection::HandleConnected(PipeMessage& message, ClientMessageType type) {
  switch (type) {
    case ClientMessageType::IgnoredEightBytes:
    case ClientMessageType::IgnoredOneByte: return;
    case ClientMessageType::ClientWindowShown:
      clientWindowShown = true;
      // The splash tells the client itself when it hides.
      if (!Ui().ClientWindowShown()) OnUi([this] { SendClientFlag(this, 1); });
      return;
    case ClientMessageType::LoggedIn:
      // wasLoggedIn stays true after LoggedOut; only loggedIn gates the quit confirmation.
      if (!loggedIn.load()) {
        loggedIn = true;
        wasLoggedIn = true;
      }
      return;
    case ClientMessageType::LoggedOut: loggedIn = false; return;
    case ClientMessageType::StopWatchdog:
      if (monitor) monitor->StopKillTimer();
      // RequestQuit may rearm the watchdog later, if a close request goes unanswered.
      watchdogStopped = true;
      return;
    case ClientMessageType::LoadProgress: HandleLoadProgress(message); return;
    case ClientMessageType::MoveError:
    case ClientMessageType::MoveBegin:
    case ClientMessageType::FileMoveStarted:
    case ClientMessageType::FileMoveFinished:
    case ClientMessageType::AllMovesQueued: HandleMoveMessage(message, type); return;
    case ClientMessageType::DataSizes: {
      uint64_t cacheSize;
      uint64_t userSize;
      // A truncated message leaves both previous sizes untouched.
      if (!message.ReadU64(&cacheSize) || !message.ReadU64(&userSize)) return;
      clientCacheSize = cacheSize;
      clientUserDataSize = userSize;
      return;
    }
    case ClientMessageType::ClientStatus: {
      uint8_t status;
      if (!message.ReadU8(&status)) return;
      lastStatus = status;
      if (monitor) monitor->OnClientStatus(status);
      return;
    }
    case ClientMessageType::ClientFlagEvent: {
      uint8_t flag;
      if (!message.ReadU8(&flag)) return;
      if (flag == 1)
        ++flagEventsOne;
      else
        ++flagEventsOther;
      // Every flag is counted, but only the first 32 get a timestamped entry.
      if (flagEvents.size() < kMaxFlagEvents)
        flagEvents.push_back({flag == 1, static_cast<int64_t>(std::time(nullptr))});
      return;
    }
    case ClientMessageType::WindowPosition: HandleWindowPosition(message); return;
    case ClientMessageType::ShowOptions:
      // The dialog opens on the UI thread; when none can open, the client gets flag 0.
      OnUi([this] {
        // No dialog can open: tell the client it is gone.
        if (!Ui().ShowOptions()) SendClientFlag(this, 0);
      });
      return;
    case ClientMessageType::OpenTerms: host.OpenUrl(host.ConfigString("termsurl")); return;
    case ClientMessageType::OpenPrivacy: host.OpenUrl(host.ConfigString("privacyurl")); return;
    // RequestQuit reposts itself to the UI thread.
    case ClientMessageType::QuitRequest: RequestQuit(); return;
    default: return;  // a hello again, the launcher's own types, undefined numbers
  }
}

void LauncherConnection::HandleLoadProgress(PipeMessage& message) {
  float progress;
  if (!message.ReadFloat(&progress)) return;
  // A percentage: NaN and values outside 0..100 are clamped, so the
  // conversions below stay defined and the splash never runs past its end.
  if (std::isnan(progress) || progress < 0.0f) progress = 0.0f;
  if (progress > 100.0f) progress = 100.0f;
  // Truncates: 42.5 percent stores 42 here and sends 42500 of 100000 to the splash.
  loadProgress = static_cast<int32_t>(progress);
  const int32_t value = static_cast<int32_t>(progress * 1000.0f);
  Ui().SetProgress(value, kSplashProgressTotal);
}

void LauncherConnection::HandleWindowPosition(PipeMessage& message) {
  int16_t x;
  int16_t y;
  String blob;
  // The centre and the blob are applied only when all three fields read.
  if (!message.ReadI16(&x) || !message.ReadI16(&y) || !message.ReadBlob(&blob)) return;
  host.SetClientWindowCentre(x, y);
  clientPosition.Store(blob);
  // The settings store is written only on the UI thread; the reader thread updates only the
  // in-memory copy.
  OnUi([this] { SaveSettings(); });
}

void LauncherConnection::SaveSettings() {
  String text;
  if (clientPosition.TakeUnsaved(&text)) host.WriteSettingText("client_position", text);
}

void LauncherConnection::HandleMoveMessage(PipeMessage& message, ClientMessageType type) {
  switch (type) {
    case ClientMessageType::MoveError: {
      uint8_t kind;
      if (!message.ReadU8(&kind)) return;
      uint16_t errorNumber = 0;
      String source, destination, text;
      // Kind 1 carries an error number and two paths and kind 0 a text; any other kind reads
      // nothing more and is passed on with empty fields.
      if (kind == 1 &&
          (!message.ReadU16(&errorNumber) || !message.ReadString(&source) || !message.ReadString(&destination)))
        return;
      if (kind == 0 && !message.ReadString(&text)) return;
      // Captured by value, since the locals end before the UI thread runs the call.
      OnUi([=] { Ui().MoveError(kind, errorNumber, source, destination, text); });
      return;
    }
    case ClientMessageType::MoveBegin:
    // These carry no payload, so the report holds only its type.
    case ClientMessageType::AllMovesQueued: moveReports.Push({type, 0, String(), String()}); break;
    case ClientMessageType::FileMoveStarted: {
      String source, destination;
      if (!message.ReadString(&source) || !message.ReadString(&destination)) return;
      moveReports.Push({type, 0, std::move(source), std::move(destination)});
      break;
    }
    case ClientMessageType::FileMoveFinished: {
      uint16_t result;
      String source, destination;
      if (!message.ReadU16(&result) || !message.ReadString(&source) || !message.ReadString(&destination)) return;
      moveReports.Push({type, result, std::move(source), std::move(destination)});
      break;
    }
    default: return;
  }
  // One call per report, so that each keeps its place among the other calls.
  OnUi([this] { HandOverMoveReport(); });
}

bool LauncherConnection::HandOverMoveReport() {
  MoveReport report;
  if (!moveReports.Take(&report)) return false;
  LauncherUi& ui = Ui();
  switch (report.type) {
    case ClientMessageType::MoveBegin: ui.MoveBegin(); break;
    case ClientMessageType::FileMoveStarted: ui.FileMoveStarted(report.source, report.destination); break;
    case ClientMessageType::FileMoveFinished:
      ui.FileMoveFinished(report.result, report.source, report.destination);
      break;
    case ClientMessageType::AllMovesQueued: ui.AllMovesQueued(); break;
    default: break;
  }
  return true;
}

void LauncherConnection::HandOverQueuedMoveReports() {
  // Drains until Take finds nothing.
  while (HandOverMoveReport()) {
  }
}

void LauncherConnection::RequestQuit() {
  // Moves itself to the UI thread, where the dialogs and the watchdog live.
  if (!host.OnUiThread()) {
    OnUi([this] { RequestQuit(); });
    return;
  }
  // There is no client to ask, so the launcher quits directly.
  if (monitor == nullptr || !monitor->clientRunning.load()) {
    host.QuitLauncher();
    return;
  }
  const bool linkOpen = reader.IsOpen() && writer.IsOpen();
  // A close request was already sent. Within kQuitRepeatTicks and with the link open, the launcher
  // waits for the client; after that, or once the link is down, it rearms the kill watchdog.
  if (quitRequestClock.load() != 0) {
    quitInProgress = true;
    if (linkOpen && host.Clock() <= quitRequestClock.load() + kQuitRepeatTicks) return;
    monitor->StartKillTimer();  // again, when the client had stopped it
    return;
  }
  // Ignores a second request while the first is still being decided.
  if (quitInProgress.load()) return;
  quitInProgress = true;
  LauncherUi& ui = Ui();
  if (ui.FileMovesIncomplete()) {
    // Clearing the flag lets a later request try again once the moves end.
    quitInProgress = false;  // the client is moving data folders
    return;
  }
  // The user is asked first only when a logged-in client sits on an open, connected link and
  // confirm_quit is set (on when absent). An open or newly shown dialog ends this request, and the
  // dialog decides later.
  if (linkState.load() == LinkState::Connected && linkOpen && loggedIn.load() &&
      PreferenceIsOne(host, "confirm_quit", true) && (ui.ConfirmQuitOpen() || ui.ShowConfirmQuit())) {
    quitInProgress = false;
    return;
  }
  if (RequestClientQuit(this)) {
    const int64_t now = host.Clock();
    // A nonzero quitRequestClock sends every later RequestQuit down the repeat branch above.
    quitRequestClock = now != 0 ? now : 1;  // 0 means "none sent"
    return;
  }
  // The close request could not go out: the splash is closed, or the launcher quits when the
  // splash cannot close.
  if (!ui.CloseSplash()) host.QuitLauncher();
}

void SendClientFlag(LauncherConnection* connection, uint8_t flag) {
  // Dropped silently unless the handshake has finished.
  if (connection == nullptr || connection->linkState.load() != LinkState::Connected) return;
  PipeMessage message;
  connection->BeginMessage(message, ClientMessageType::LauncherWindowGone, 1, 1);
  message.AppendU8(flag);
  connection->writer.Send(message);
}

void SendQueryDataSizes(LauncherConnection* connection) {
  if (connection == nullptr || connection->linkState.load() != LinkState::Connected) return;
  PipeMessage message;
  // Header only, with a payload size of 0.
  connection->BeginMessage(message, ClientMessageType::QueryDataSizes, 1, 0);
  connection->writer.Send(message);
}

void SendFoldersChanged(LauncherConnection* connection) {
  if (connection == nullptr || connection->linkState.load() != LinkState::Connected) return;
  String cacheFolder, userFolder;
  const uint32_t size = connection->FolderPathsPayloadSize(&cacheFolder, &userFolder);
  PipeMessage message;
  connection->BeginMessage(message, ClientMessageType::FoldersChanged, 1, size);
  connection->AppendFolderPaths(message, cacheFolder, userFolder);
  connection->writer.Send(message);
}

bool RequestClientQuit(LauncherConnection* connection) {
  if (connection == nullptr) return false;
  // Set before linkState is read: if the handshake has not yet reached Connected, HandleHello sees
  // the flag and sends the close request itself.
  connection->closeRequested = true;
  if (connection->linkState.load() != LinkState::Connected) return false;
  PipeMessage message;
  connection->BeginMessage(message, ClientMessageType::CloseRequest, 1, 0);
  // Armed before the send, so the timer runs even when the send fails.
  if (connection->monitor) connection->monitor->StartKillTimer();
  return connection->writer.Send(message);
}
