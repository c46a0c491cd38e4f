// The named-pipe transport over real FIFOs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "clientlink/pipe_connection.h"

#include "link_test_kit.h"

namespace {

class RecordingConnection : public PipeConnection {
 public:
  explicit RecordingConnection(const String& name, bool creates = true) : PipeConnection(name, creates) {}
  ~RecordingConnection() override { StopThreads(); }
  void OnConnected() override { ++connected; }
  void OnDisconnected() override { ++disconnected; }
  void OnError() override { ++errors; }
  void OnMessage(PipeMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.emplace_back(message.data.begin(), message.data.end());
  }
  size_t MessageCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
  std::vector<uint8_t> Message(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.at(i);
  }
  std::atomic<int> connected{0}, disconnected{0}, errors{0};
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> messages;  // guarded by mutex
};

bool IsPrivateFifo(const String& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) && (info.st_mode & 0777) == 0600 &&
         info.st_uid == geteuid();
}

bool PathExists(const String& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

// Starts `link` and joins `client` to its FIFOs; succeeds once the link has
// seen the client.
::testing::AssertionResult StartAndJoin(RecordingConnection& link, RawClient& client, const String& name) {
  link.Start();
  if (!client.Join(name)) return ::testing::AssertionFailure() << "the client could not join " << name;
  if (!WaitFor([&] { return link.connected.load() >= 1; }))
    return ::testing::AssertionFailure() << "the link did not see the client";
  return ::testing::AssertionSuccess();
}

TEST(PipeTransport, FramesBothWaysAndCleanClose) {
  const String name = UniqueLinkName("basic");
  auto link = std::make_unique<RecordingConnection>(name);
  RawClient client;
  ASSERT_TRUE(StartAndJoin(*link, client, name));
  EXPECT_TRUE(IsPrivateFifo(MakePipePath(name) + "_i"));
  EXPECT_TRUE(IsPrivateFifo(MakePipePath(name) + "_o"));
  // Neither descriptor may reach a program the launcher starts.
  EXPECT_TRUE(fcntl(link->reader.fd.load(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(link->writer.fd.load(), F_GETFD) & FD_CLOEXEC);

  // A zero-length frame is consumed, not delivered.
  ASSERT_TRUE(client.SendFrame({}));
  ASSERT_TRUE(client.SendFrame(Bytes({1, 2, 3})));
  ASSERT_TRUE(WaitFor([&] { return link->MessageCount() == 1; }));
  EXPECT_EQ(link->Message(0), Bytes({1, 2, 3}));

  PipeMessage out;
  out.Reserve(10);
  out.AppendU8(9);
  out.AppendU8(8);
  EXPECT_TRUE(link->writer.Send(out));
  auto received = client.ReadFrame();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, Bytes({9, 8}));

  link->Close();
  EXPECT_EQ(link->disconnected.load(), 1);
  EXPECT_FALSE(link->writer.Send(out));
  EXPECT_FALSE(PathExists(MakePipePath(name) + "_i"));
  EXPECT_FALSE(PathExists(MakePipePath(name) + "_o"));
  link.reset();
  EXPECT_EQ(link == nullptr, true);
}

TEST(PipeTransport, EmptyFramesAreSkippedWithoutDelay) {
  // A client can send any number of empty frames; none may hold up the
  // message behind them (at 100 ms each these would take 200 s).
  const String name = UniqueLinkName("empty");
  RecordingConnection link(name);
  RawClient client;
  ASSERT_TRUE(StartAndJoin(link, client, name));
  const std::vector<uint8_t> empties(2 * 2000, 0);
  ASSERT_TRUE(client.WriteRaw(empties.data(), empties.size()));
  ASSERT_TRUE(client.SendFrame(Bytes({7})));
  ASSERT_TRUE(WaitFor([&] { return link.MessageCount() == 1; }, 30000));
  EXPECT_EQ(link.Message(0), Bytes({7}));
}

TEST(PipeTransport, LargeFramesArriveWholeInPieces) {
  const String name = UniqueLinkName("large");
  RecordingConnection link(name);
  RawClient client;
  ASSERT_TRUE(StartAndJoin(link, client, name));

  const std::vector<uint8_t> payload = Pattern(60000);
  uint16_t length = 60000;
  // Each piece is read before the next is written: even the length comes in
  // two pieces.
  ASSERT_TRUE(client.WriteRaw(&length, 1));
  ASSERT_TRUE(client.WaitUntilRead());
  ASSERT_TRUE(client.WriteRaw(reinterpret_cast<uint8_t*>(&length) + 1, 1));
  ASSERT_TRUE(client.WriteRaw(payload.data(), 30000));
  ASSERT_TRUE(client.WaitUntilRead());
  EXPECT_EQ(link.MessageCount(), 0u);
  ASSERT_TRUE(client.WriteRaw(payload.data() + 30000, 30000));
  ASSERT_TRUE(WaitFor([&] { return link.MessageCount() == 1; }));
  EXPECT_EQ(link.Message(0), payload);

  // The launcher's own large frame, larger than the pipe's buffer, gets out whole.
  PipeMessage big;
  big.Reserve(65535);
  const std::vector<uint8_t> pattern = Pattern(65535);
  big.AppendBytes(pattern.data(), pattern.size());
  bool sent = false;
  std::thread sender([&] { sent = link.writer.Send(big); });
  auto received = client.ReadFrame(10000);
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, pattern);

  // Longer than a frame can carry: refused, nothing written.
  PipeMessage tooLong;
  tooLong.Reserve(65536);
  tooLong.cursor = 65536;
  EXPECT_FALSE(link.writer.Send(tooLong));
  EXPECT_FALSE(client.ReadFrame(300));
}

TEST(PipeTransport, LastMessagesBeforeHangUpAreDelivered) {
  const String name = UniqueLinkName("hup");
  RecordingConnection link(name);
  RawClient client;
  ASSERT_TRUE(StartAndJoin(link, client, name));
  // Two frames and the end of file at once: the poll reports POLLHUP along
  // with the data; both frames still arrive, then the disconnect.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 32, 0, 1})));
  ASSERT_TRUE(client.SendFrame(Bytes({7})));
  client.CloseOut();
  ASSERT_TRUE(WaitFor([&] { return link.disconnected.load() == 1; }));
  ASSERT_EQ(link.MessageCount(), 2u);
  EXPECT_EQ(link.Message(1), Bytes({7}));
  // Once the reader's thread has ended, no second report can follow.
  ASSERT_TRUE(WaitFor([&] { return !link.reader.running.load(); }));
  EXPECT_EQ(link.disconnected.load(), 1);
}

TEST(PipeTransport, FinishReadingDeliversWhatIsQueuedWithoutAnEndOfFile) {
  // Another holder of the client's end (a process it started) keeps the end
  // of file back after the client has gone. A client that sent nothing
  // leaves the reader asleep in its poll with no limit: only FinishReading's
  // wake-up ends it (lost, the call would wait out its limit and fail).
  for (const bool sends : {true, false}) {
    SCOPED_TRACE(sends ? "frames queued" : "nothing sent");
    const String name = UniqueLinkName("queued");
    RecordingConnection link(name);
    RawClient client;
    ASSERT_TRUE(StartAndJoin(link, client, name));
    const int holder = dup(client.out);
    ASSERT_GE(holder, 0);
    if (sends) {
      ASSERT_TRUE(client.SendFrame(Bytes({1})));
      ASSERT_TRUE(client.SendFrame(Bytes({2, 3})));
      // The client went in the middle of a frame: its rest never comes.
      const uint16_t length = 10;
      ASSERT_TRUE(client.WriteRaw(&length, 2));
      ASSERT_TRUE(client.WriteRaw("abc", 3));
    }
    client.CloseOut();
    EXPECT_TRUE(link.FinishReading(60000));
    ASSERT_EQ(link.MessageCount(), sends ? 2u : 0u);
    if (sends) {
      EXPECT_EQ(link.Message(1), Bytes({2, 3}));
    }
    EXPECT_FALSE(link.reader.running.load());
    EXPECT_EQ(link.disconnected.load(), 1);  // as at an end of file
    close(holder);
  }
}

TEST(PipeTransport, EndOfFileMidFrameIsADisconnect) {
  const String name = UniqueLinkName("midframe");
  RecordingConnection link(name);
  RawClient client;
  ASSERT_TRUE(StartAndJoin(link, client, name));
  uint16_t length = 100;
  ASSERT_TRUE(client.WriteRaw(&length, 2));
  ASSERT_TRUE(client.WriteRaw(Pattern(40).data(), 40));
  client.CloseOut();
  ASSERT_TRUE(WaitFor([&] { return link.disconnected.load() == 1; }));
  EXPECT_EQ(link.MessageCount(), 0u);
}

TEST(PipeTransport, PeerThatStopsReadingFailsTheSendInsteadOfHangingIt) {
  const String name = UniqueLinkName("stuck");
  RecordingConnection link(name);
  RawClient client;
  ASSERT_TRUE(StartAndJoin(link, client, name));
  link.writer.sendStallLimitMs = 300;
  PipeMessage big;
  big.Reserve(60000);
  big.cursor = 60000;
  // The client never reads: the pipe fills, and a send that cannot finish
  // fails; with half a frame out, the writer is closed for good.
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (link.writer.Send(big)) ++sent;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_LT(sent, 5);
  EXPECT_FALSE(link.writer.IsOpen());
  EXPECT_EQ(link.disconnected.load(), 1);
}

TEST(PipeTransport, CloseReleasesAWriterWaitingForItsPeer) {
  struct Case {
    const char* what;
    // Done to the writer's FIFO by someone else while the writer waits.
    std::function<void(const String& path)> meddle;
    bool othersStay;  // what now stands at the path is not ours: Close leaves it
  };
  const Case cases[] = {
      {"FIFO in place", [](const String&) {}, false},
      {"FIFO removed", [](const String& path) { unlink(path.c_str()); }, false},
      {"FIFO replaced by another",
       [](const String& path) {
         unlink(path.c_str());
         mkfifo(path.c_str(), 0600);
       },
       true},
      {"FIFO replaced by a file",
       [](const String& path) {
         unlink(path.c_str());
         std::ofstream(path) << "somebody's";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const String name = UniqueLinkName("nopeer");
    auto link = std::make_unique<RecordingConnection>(name);
    link->Start();
    // Ready: the FIFO is checked and the writer waits for its peer.
    ASSERT_TRUE(WaitFor([&] { return link->writer.SetupResult() == PipeEndpoint::Setup::Ready; }));
    c.meddle(link->writer.FifoPath());
    link.reset();  // joins both threads: the writer must not keep the destructor waiting
    EXPECT_EQ(PathExists(MakePipePath(name) + "_o"), c.othersStay);
    EXPECT_FALSE(PathExists(MakePipePath(name) + "_i"));
    unlink((MakePipePath(name) + "_o").c_str());
  }
}

// Whatever is found at a FIFO path is replaced by our own private FIFO.
TEST(PipeTransport, HostilePreExistingPathsAreReplaced) {
  struct Case {
    const char* what;
    std::function<void(const String& path, const String& target)> plant;
  };
  const Case cases[] = {
      {"regular file", [](const String& path, const String&) { std::ofstream(path) << "not a fifo"; }},
      {"symlink",
       [](const String& path, const String& target) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
      {"fifo 0666",
       [](const String& path, const String&) {
         const mode_t old = umask(0);
         ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
         umask(old);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const String name = UniqueLinkName("hostile");
    const String target = MakePipePath(name) + "_target";
    std::ofstream(target) << "keep";
    c.plant(MakePipePath(name) + "_i", target);
    c.plant(MakePipePath(name) + "_o", target + "2");
    {
      RecordingConnection link(name);
      link.Start();
      ASSERT_TRUE(WaitFor(
          [&] { return IsPrivateFifo(MakePipePath(name) + "_i") && IsPrivateFifo(MakePipePath(name) + "_o"); }));
      RawClient client;
      ASSERT_TRUE(client.Join(name));
      ASSERT_TRUE(WaitFor([&] { return link.connected.load() >= 1; }));
      EXPECT_EQ(link.errors.load(), 0);
      ASSERT_TRUE(client.SendFrame(Bytes({5})));
      ASSERT_TRUE(WaitFor([&] { return link.MessageCount() == 1; }));
    }
    std::ifstream kept(target);
    String text;
    kept >> text;
    EXPECT_EQ(text, "keep");  // a symlink's target is never opened or removed
    unlink(target.c_str());
    unlink((target + "2").c_str());
  }
}

TEST(PipeTransport, PathThatCannotBeReplacedFailsTheLink) {
  const String name = UniqueLinkName("dir");
  const String path = MakePipePath(name) + "_i";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  {
    RecordingConnection link(name);
    link.Start();
    ASSERT_TRUE(WaitFor([&] { return link.errors.load() >= 1; }));
    EXPECT_FALSE(link.reader.IsOpen());
  }
  rmdir(path.c_str());
}

// Starts `launcher` (creating role), then `client` (joining role) once the
// FIFOs exist; succeeds once both have seen each other.
::testing::AssertionResult StartBothRoles(RecordingConnection& launcher, RecordingConnection& client,
                                          const String& name) {
  launcher.Start();
  if (!WaitFor([&] { return PathExists(MakePipePath(name) + "_i") && PathExists(MakePipePath(name) + "_o"); }))
    return ::testing::AssertionFailure() << "the FIFOs of " << name << " were not made";
  client.Start();
  if (!WaitFor([&] { return launcher.connected.load() >= 1 && client.connected.load() >= 1; }))
    return ::testing::AssertionFailure() << "the two roles did not connect";
  return ::testing::AssertionSuccess();
}

TEST(PipeTransport, JoiningRoleTalksToCreatingRole) {
  const String name = UniqueLinkName("join");
  RecordingConnection launcher(name, true);
  RecordingConnection client(name, false);
  ASSERT_TRUE(StartBothRoles(launcher, client, name));
  PipeMessage message;
  message.Reserve(3);
  message.AppendU8(0);
  message.AppendU16(4);
  EXPECT_TRUE(client.writer.Send(message));
  ASSERT_TRUE(WaitFor([&] { return launcher.MessageCount() == 1; }));
  EXPECT_EQ(launcher.Message(0), Bytes({0, 0, 4}));
  EXPECT_TRUE(launcher.writer.Send(message));
  ASSERT_TRUE(WaitFor([&] { return client.MessageCount() == 1; }));
}

TEST(PipeTransport, JoiningSideClosesItselfWhenAFrameLengthCannotBeRead) {
  const String name = UniqueLinkName("readerror");
  RecordingConnection launcher(name, true);
  RecordingConnection client(name, false);
  ASSERT_TRUE(StartBothRoles(launcher, client, name));
  // The client's read descriptor becomes a folder under the same number: a
  // folder polls readable and its read fails with EISDIR, an error that is
  // neither EAGAIN nor EINTR. A reader already asleep on the FIFO it had is
  // woken by a frame from the launcher, then reads from the number.
  const int number = client.reader.fd.load();
  ASSERT_GE(number, 0);
  const int folder = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(dup2(folder, number), number);
  close(folder);
  // Published to the reader's thread: its close takes the number through
  // the same atomic, after the swap.
  client.reader.fd.store(number);
  PipeMessage message;
  message.Reserve(1);
  message.AppendU8(7);
  launcher.writer.Send(message);
  ASSERT_TRUE(WaitFor([&] { return !client.reader.running.load(); }));
  // The endpoint closed itself: the descriptor is released and the link
  // reported gone once.
  EXPECT_FALSE(client.reader.IsOpen());
  EXPECT_EQ(fcntl(number, F_GETFD), -1);
  EXPECT_EQ(client.disconnected.load(), 1);
}

}  // namespace
