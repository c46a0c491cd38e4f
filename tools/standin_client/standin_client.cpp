// standin_client: a stand-in for the game client. It joins the launcher's
// named pipes (opening "_o" first, then "_i"), sends its hello, reports
// loading progress, its window position and that its window is shown, can
// ask for the options and for quitting, and ends when the launcher asks it
// to close.
//
// Usage: standin_client [options] ... launcher <launcher pid in hex> ...
//   --name NAME          connection name instead of VT2LauncherConnection_<pid>
//   --short-header       hello with the one-byte header (3 bytes)
//   --hello-version V    header version of the long hello (default 4)
//   --protocol P         protocol number in the hello (default 4)
//   --no-protocol        hello without the protocol number
//   --first-type T       send a message of type T instead of the hello
//   --progress-steps N   loading progress messages (default 5)
//   --step-ms MS         pause between them (default 100)
//   --position X,Y,HEX   window centre and position blob (hex bytes)
//   --ask-options        ask for the options dialog
//   --status-ms MS       send ClientStatus every MS while running
//   --run-ms MS          then ask to quit after MS (default 1000; -1: never)
//   --ignore-close       ignore close requests (the launcher must kill it)
//   --exit-status N      status to end with (default 0)
//   --fail               end at once with status 1, without connecting
//   --log FILE           write one line per received message
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/string.h"

#include "clientlink/pipe_message.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  String name;
  bool shortHeader = false;
  int helloVersion = 4;
  int protocol = 4;
  bool sendProtocol = true;
  int firstType = -1;
  int progressSteps = 5;
  int stepMs = 100;
  bool sendPosition = false;
  int positionX = 0;
  int positionY = 0;
  String positionBlob;
  bool askOptions = false;
  int statusMs = 0;
  int runMs = 1000;
  bool ignoreClose = false;
  int exitStatus = 0;
  bool fail = false;
  String logPath;
};

FILE* logFile = nullptr;
int inFd = -1;   // "_o": launcher to us
int outFd = -1;  // "_i": us to launcher

void Log(const char* format, const String& text) {
  std::fprintf(stderr, "standin_client: ");
  std::fprintf(stderr, format, text.c_str());
  std::fprintf(stderr, "\n");
}

String Hex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  String out;
  for (size_t i = 0; i < length; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

bool ParseHexBytes(const char* text, String* out) {
  const size_t length = std::strlen(text);
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    const long value = std::strtol(pair, &end, 16);
    if (*end != 0) return false;
    out->push_back(static_cast<char>(value));
  }
  return true;
}

bool WriteAll(const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(outFd, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool SendMessage(const PipeMessage& message) {
  const uint16_t length = static_cast<uint16_t>(message.cursor);
  uint8_t header[2];
  std::memcpy(header, &length, 2);
  return WriteAll(header, 2) && WriteAll(message.data.data(), length);
}

class Sender {
 public:
  explicit Sender(bool shortHeader_) : shortHeader(shortHeader_) {}
  void Begin(PipeMessage& message, ClientMessageType type, uint64_t payload) const {
    if (shortHeader) {
      message.Reserve(payload + 1);
      message.AppendU8(static_cast<uint8_t>(type));
    } else {
      message.Reserve(payload + 4);
      message.AppendU16(static_cast<uint16_t>(type));
      message.AppendU16(1);
    }
  }
  bool Simple(ClientMessageType type) const {
    PipeMessage message;
    Begin(message, type, 0);
    return SendMessage(message);
  }
  bool shortHeader;
};

// Reads one frame; 1 a message, 0 nothing within timeoutMs, -1 the launcher
// has gone.
int ReadFrame(PipeMessage* message, int timeoutMs) {
  struct pollfd item = {inFd, POLLIN, 0};
  const int polled = poll(&item, 1, timeoutMs);
  if (polled <= 0) return 0;
  if (item.revents & (POLLERR | POLLNVAL)) return -1;
  uint8_t header[2];
  size_t got = 0;
  std::vector<uint8_t> payload;
  auto readSome = [&](uint8_t* into, size_t want) -> int {
    size_t done = 0;
    while (done < want) {
      const ssize_t n = read(inFd, into + done, want - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) return -1;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return -1;
      if (done == 0 && got == 0) return 0;
      struct pollfd again = {inFd, POLLIN, 0};
      poll(&again, 1, 100);
    }
    return 1;
  };
  int result = readSome(header, 2);
  if (result <= 0) return result;
  got = 2;
  uint16_t length;
  std::memcpy(&length, header, 2);
  payload.resize(length);
  if (length != 0 && readSome(payload.data(), length) <= 0) return -1;
  *message = PipeMessage::FromBytes(payload.data(), payload.size());
  return 1;
}

int OpenWithRetry(const String& path, int flags) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT && errno != ENXIO && errno != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const String arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "launcher") {
      const char* pid = next();
      if (!pid) return false;
      if (options->name.empty()) options->name = String("VT2LauncherConnection_") + pid;
    } else if (arg == "--name") {
      const char* v = next();
      if (!v) return false;
      options->name = v;
    } else if (arg == "--short-header") {
      options->shortHeader = true;
    } else if (arg == "--no-protocol") {
      options->sendProtocol = false;
    } else if (arg == "--ask-options") {
      options->askOptions = true;
    } else if (arg == "--ignore-close") {
      options->ignoreClose = true;
    } else if (arg == "--fail") {
      options->fail = true;
    } else if (arg == "--position") {
      const char* v = next();
      if (!v) return false;
      char blob[8192] = {};
      if (std::sscanf(v, "%d,%d,%8191s", &options->positionX, &options->positionY, blob) < 2) return false;
      if (!ParseHexBytes(blob, &options->positionBlob)) return false;
      options->sendPosition = true;
    } else if (arg == "--log") {
      const char* v = next();
      if (!v) return false;
      options->logPath = v;
    } else {
      int* target = nullptr;
      if (arg == "--hello-version") target = &options->helloVersion;
      if (arg == "--protocol") target = &options->protocol;
      if (arg == "--first-type") target = &options->firstType;
      if (arg == "--progress-steps") target = &options->progressSteps;
      if (arg == "--step-ms") target = &options->stepMs;
      if (arg == "--status-ms") target = &options->statusMs;
      if (arg == "--run-ms") target = &options->runMs;
      if (arg == "--exit-status") target = &options->exitStatus;
      // Anything else is a client parameter from the configuration: ignored.
      if (target) {
        const char* v = next();
        if (!v) return false;
        *target = std::atoi(v);
      }
    }
  }
  return !options->name.empty() || options->fail;
}

void LogMessage(PipeMessage& message, bool shortHeader) {
  if (!logFile) return;
  uint16_t type = 0;
  uint16_t version = 0;
  if (shortHeader) {
    uint8_t t = 0;
    message.ReadU8(&t);
    type = t;
  } else {
    message.ReadU16(&type);
    message.ReadU16(&version);
  }
  std::fprintf(logFile, "recv %u %u %s\n", type, version,
               Hex(message.data.data() + message.cursor, message.Remaining()).c_str());
  std::fflush(logFile);
}

// Type of a received message under the header form in use.
int TypeOf(const PipeMessage& message, bool shortHeader) {
  if (message.size == 0) return -1;
  if (shortHeader) return message.data[0];
  if (message.size < 2) return -1;
  return message.data[0] << 8 | message.data[1];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) {
    std::fprintf(stderr, "standin_client: no launcher pid or connection name given\n");
    return 2;
  }
  if (options.fail) return 1;
  if (!options.logPath.empty()) logFile = std::fopen(options.logPath.c_str(), "w");

  const String base = "/tmp/" + options.name;
  inFd = OpenWithRetry(base + "_o", O_RDONLY | O_NONBLOCK);
  if (inFd < 0) return 3;
  outFd = OpenWithRetry(base + "_i", O_WRONLY);
  if (outFd < 0) return 3;
  Log("joined %s", options.name);

  const Sender sender(options.shortHeader);
  {
    PipeMessage hello;
    const uint64_t payload = options.sendProtocol ? 2 : 0;
    if (options.shortHeader) {
      hello.Reserve(1 + payload);
      hello.AppendU8(options.firstType >= 0 ? static_cast<uint8_t>(options.firstType) : 0);
    } else {
      hello.Reserve(4 + payload);
      hello.AppendU16(options.firstType >= 0 ? static_cast<uint16_t>(options.firstType) : 0);
      hello.AppendU16(static_cast<uint16_t>(options.helloVersion));
    }
    if (options.sendProtocol) hello.AppendU16(static_cast<uint16_t>(options.protocol));
    SendMessage(hello);
  }

  // The reply (and the menu texts or a close request) comes first.
  bool closeAsked = false;
  auto handle = [&](PipeMessage& message) {
    const int type = TypeOf(message, options.shortHeader);
    LogMessage(message, options.shortHeader);
    if (type == static_cast<int>(ClientMessageType::CloseRequest)) {
      Log("%s", options.ignoreClose ? "close request ignored" : "close request");
      if (!options.ignoreClose) closeAsked = true;
    }
  };
  auto pump = [&](int ms) -> bool {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    do {
      PipeMessage message;
      const int left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      const int result = ReadFrame(&message, left > 0 ? left : 0);
      if (result < 0) return false;
      if (result > 0) handle(message);
      if (closeAsked) return false;
    } while (Clock::now() < until);
    return true;
  };

  bool running = pump(300);
  for (int step = 1; running && step <= options.progressSteps; ++step) {
    PipeMessage progress;
    sender.Begin(progress, ClientMessageType::LoadProgress, 4);
    progress.AppendFloat(100.0f * static_cast<float>(step) / static_cast<float>(options.progressSteps));
    SendMessage(progress);
    running = pump(options.stepMs);
  }
  if (running && options.sendPosition) {
    PipeMessage position;
    sender.Begin(position, ClientMessageType::WindowPosition, 6 + options.positionBlob.size());
    position.AppendI16(static_cast<int16_t>(options.positionX));
    position.AppendI16(static_cast<int16_t>(options.positionY));
    position.AppendBlob(options.positionBlob.data(), options.positionBlob.size());
    SendMessage(position);
  }
  if (running) {
    sender.Simple(ClientMessageType::ClientWindowShown);
    Log("%s", "window shown");
  }
  if (running && options.askOptions) sender.Simple(ClientMessageType::ShowOptions);

  const auto start = Clock::now();
  auto lastStatus = start;
  bool quitAsked = false;
  while (running) {
    running = pump(50);
    const auto now = Clock::now();
    if (options.statusMs > 0 && now - lastStatus >= std::chrono::milliseconds(options.statusMs)) {
      PipeMessage status;
      sender.Begin(status, ClientMessageType::ClientStatus, 1);
      status.AppendU8(1);
      SendMessage(status);
      lastStatus = now;
    }
    if (!quitAsked && options.runMs >= 0 && now - start >= std::chrono::milliseconds(options.runMs)) {
      sender.Simple(ClientMessageType::QuitRequest);
      Log("%s", "asked to quit");
      quitAsked = true;
    }
  }
  Log("%s", closeAsked ? "closing" : "launcher gone");
  // A client that ignores close requests stays until it is killed.
  while (options.ignoreClose) pause();
  if (logFile) std::fclose(logFile);
  return options.exitStatus;
}
