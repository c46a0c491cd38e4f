// The client handshake and message handling of LauncherConnection, over real
// FIFOs with a client written here byte by byte.
#include <cerrno>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/base64.h"

#include "clientlink/file_move_tracker.h"
#include "clientlink/launcher_connection.h"

#include "tests/support/thread_start_failure.h"

#include "link_test_kit.h"

namespace {

// Lowercase, high nibble first, two digits per byte, so replies compare with the golden strings as
// text; {0x2f, 0x63} gives "2f63".
String Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  String out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Each test gets a host whose cache folder "/c", user folder "/u" and title "T" are the values
// that appear in the golden reply bytes.
class Handshake : public ::testing::Test {
 protected:
  void SetUp() override {
    host.preferences["cache_folder"] = "/c";
    host.preferences["user_folder"] = "/u";
    host.config["title"] = "T";
  }
  // A unique link name per call keeps runs and loop iterations from sharing FIFOs; the connection
  // is built inside host.ui.RunSync and is destroyed the same way in TearDown and in the loops.
  void Connect(const char* tag) {
    name = UniqueLinkName(tag);
    host.ui.RunSync([&] { connection = std::make_unique<LauncherConnection>(name, host, nullptr); });
    connection->Start();
    ASSERT_TRUE(client.Join(name));
    // The client sends nothing until the launcher shows it is waiting for the hello.
    ASSERT_TRUE(WaitFor([&] { return connection->linkState.load() == LinkState::AwaitingHello; }));
  }
  // Hello, reply and menu texts with the long header, version 4.
  void ConnectAndGreet(const char* tag) {
    Connect(tag);
    // Long-header hello: two-byte type 0, version 4, then protocol 4.
    ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));
    ASSERT_TRUE(client.ReadFrame());  // reply
    auto menu = client.ReadFrame();
    ASSERT_TRUE(menu);
    // With the long header the type sits in the second byte.
    ASSERT_EQ((*menu)[1], static_cast<uint8_t>(ClientMessageType::MenuTexts));
  }
  // A test that already reset the connection leaves nothing to destroy here.
  void TearDown() override {
    if (connection) host.ui.RunSync([&] { connection.reset(); });
  }
  TestHost host;
  String name;
  std::unique_ptr<LauncherConnection> connection;
  RawClient client;
};

// One hello and the exact reply it must get, as lowercase hex.
struct GoldenCase {
  const char* what;
  std::vector<uint8_t> hello;
  const char* storedPosition;  // Base64 text of "client_position", or null
  const char* reply;           // hex
};

// The reply's common part: reserved zeros, "/c", "/u", protocol 4.
#define COMMON       \
  "0000000000000000" \
  "2f6300"           \
  "2f7500"           \
  "0004"
// Six big-endian 16-bit values that end each version 3 and 4 reply; the size-limit test shows the
// first two coming from applet_minwidth and applet_minheight.
#define SIZES "01f4012c0f00087004000300"

// A short header or version 2 ignores a stored position. Version 3 adds the flags "0003" and the
// title "T!" with its zero byte. Only version 4 sends the position: flags become "0007", followed
// by a two-byte length and the blob.
TEST_F(Handshake, HelloReplyGoldenBytes) {
  const GoldenCase cases[] = {
      {"short header", Bytes({0, 0, 4}), nullptr, "01" COMMON},
      {"short header, stored position", Bytes({0, 0, 4}), "AQI=", "01" COMMON},
      {"version 2", Bytes({0, 0, 0, 2, 0, 4}), nullptr, "00010002" COMMON "00"},
      {"version 2, stored position", Bytes({0, 0, 0, 2, 0, 4}), "AQI=", "00010002" COMMON "00"},
      {"version 3", Bytes({0, 0, 0, 3, 0, 4}), nullptr,
       "00010003" COMMON "00"
       "0003"
       "542100" SIZES},
      {"version 3, stored position", Bytes({0, 0, 0, 3, 0, 4}), "AQI=",
       "00010003" COMMON "00"
       "0003"
       "542100" SIZES},
      {"version 4", Bytes({0, 0, 0, 4, 0, 4}), nullptr,
       "00010004" COMMON "00"
       "0003"
       "542100" SIZES},
      // "AQI=" holds two bytes: they come back exactly, without padding zeros.
      {"version 4, stored position", Bytes({0, 0, 0, 4, 0, 4}), "AQI=",
       "00010004" COMMON "00"
       "0007"
       "542100" SIZES "0002"
       "0102"},
      // No protocol number after a long header: accepted without a check.
      {"version 4, no protocol number", Bytes({0, 0, 0, 4}), nullptr,
       "00010004" COMMON "00"
       "0003"
       "542100" SIZES},
  };
  // Settings are cleared each round, so a stored position never carries into the next case.
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.what);
    host.settings.clear();
    if (c.storedPosition) host.settings["client_position"] = c.storedPosition;
    Connect("golden");
    ASSERT_TRUE(client.SendFrame(c.hello));
    auto reply = client.ReadFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Hex(*reply), c.reply);
    auto menu = client.ReadFrame();
    ASSERT_TRUE(menu);
    // A hello under four bytes is the short form, so the menu frame starts with the single type
    // byte 28.
    const bool shortHeader = c.hello.size() < 4;
    std::vector<uint8_t> expected = shortHeader ? Bytes({28}) : Bytes({0, 28, 0, 1});
    // The title comes first, then the four labels, each added by AppendText.
    for (const char* text : {"T", "Options", "Quit", "Terms and Conditions", "Privacy Policy"})
      AppendText(expected, text);
    EXPECT_EQ(*menu, expected);
    EXPECT_EQ(connection->linkState.load(), LinkState::Connected);
    // The connection is dropped on the UI thread and the client FIFOs closed before the next
    // Connect.
    host.ui.RunSync([&] { connection.reset(); });
    client.CloseAll();
  }
}

TEST_F(Handshake, OverlongTitleIsShortenedToFitTheFrames) {
  // 70,000 bytes of two-byte characters: neither the reply nor the menu
  // texts would fit a frame; both come, with the title cut between
  // characters, and the reply without the stored position, which cannot go
  // beside the whole title.
  String full;
  // 35,000 copies of a two-byte character make 70,000 bytes.
  for (int i = 0; i < 35000; ++i) full += "\xC3\xA9";
  host.config["title"] = full;
  host.settings["client_position"] = "AQI=";
  Connect("title");
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));
  auto reply = client.ReadFrame();
  ASSERT_TRUE(reply);
  // 4 header bytes, 16 common bytes (eight zeros, "/c", "/u", protocol), the use-default byte and
  // two flag bytes put the title at byte 23.
  const size_t titleAt = 4 + 16 + 1 + 2;
  ASSERT_GT(reply->size(), titleAt);
  // Read as a C string, so it ends at the title's zero byte.
  const String title(reinterpret_cast<const char*>(reply->data() + titleAt));
  EXPECT_GT(title.size(), 65000u);
  // An even length shows the cut fell between two-byte characters.
  EXPECT_EQ(title.size() % 2, 0u);
  EXPECT_EQ(full.compare(0, title.size(), title), 0);
  // Title plus 36 means no position was added.
  EXPECT_EQ(reply->size(), title.size() + 36);
  // Less than two bytes short of the payload limit: the title was kept as long as a two-byte cut
  // allows.
  EXPECT_GT(reply->size(), kMaxPipePayload - 2);
  EXPECT_EQ(Hex(std::vector<uint8_t>(reply->begin() + 21, reply->begin() + 23)), "0003");
  // The last 13 bytes are the title's zero byte and the 12 bytes of SIZES.
  EXPECT_EQ(Hex(std::vector<uint8_t>(reply->end() - 13, reply->end())), "00" SIZES);
  auto menu = client.ReadFrame();
  ASSERT_TRUE(menu);
  ASSERT_EQ((*menu)[1], static_cast<uint8_t>(ClientMessageType::MenuTexts));
  // The menu title begins right after the four-byte long header.
  const String menuTitle(reinterpret_cast<const char*>(menu->data() + 4));
  EXPECT_GT(menuTitle.size(), 65000u);
  EXPECT_EQ(full.compare(0, menuTitle.size(), menuTitle), 0);
}

TEST_F(Handshake, StoredPositionGoesOnlyBesideTheWholeTitle) {
  // A version 4 reply is the title + 36 bytes (header, zeros, "/c", "/u",
  // protocol, use-default byte, flags, the title's zero byte, six sizes),
  // and 2 + the blob's length with the position.
  const struct {
    // Worked check: 5,497 + 36 + 2 + 60,000 is 65,535, so one more title byte drops the position
    // while the title stays whole.
    size_t title;
    size_t blob;
    bool withBlob;
  } cases[] = {
      {10000, 60000, false},  // together too long: the whole title, no position
      {5497, 60000, true},    // 65,535 bytes exactly
      {5498, 60000, false},
      {20, 60000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.title) + " title bytes, " + std::to_string(c.blob) + " position bytes");
    String blob;
    // An arbitrary pattern that spans every byte value, so a byte altered or dropped in transfer
    // shows up.
    for (size_t i = 0; i < c.blob; ++i) blob.push_back(static_cast<char>(i * 7 + i / 251));
    String stored;
    Base64Encode(stored, blob.data(), blob.size(), GetBase64Codec().standard);
    host.settings.clear();
    host.settings["client_position"] = stored;
    // The host adds "!" to the configured title, so the window title is c.title bytes long.
    host.config["title"] = String(c.title - 1, 't');
    const String title = String(c.title - 1, 't') + "!";  // the test host's window title
    Connect("blobsize");
    ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));
    auto reply = client.ReadFrame();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), c.title + 36 + (c.withBlob ? 2 + c.blob : 0));
    EXPECT_EQ(Hex(std::vector<uint8_t>(reply->begin() + 21, reply->begin() + 23)), c.withBlob ? "0007" : "0003");
    // The title starts at byte 23, after the flags.
    EXPECT_EQ(String(reinterpret_cast<const char*>(reply->data() + 23)), title);
    if (c.withBlob) {
      // The blob fills the reply's last c.blob bytes.
      EXPECT_EQ(String(reinterpret_cast<const char*>(&*(reply->end() - c.blob)), c.blob), blob);
    }
    host.ui.RunSync([&] { connection.reset(); });
    client.CloseAll();
  }
}

TEST_F(Handshake, OldWindowValuesAndSizeLimits) {
  // The old frame's four values follow a length of 0x10 as signed 32-bit big-endian numbers, so -2
  // reads "fffffffe"; minheight -5 is clamped to "0000".
  host.legacyFrame = std::array<int32_t, 4>{-2, 3, 800, 600};
  host.config["applet_minwidth"] = "70000";  // saturates instead of wrapping to 4464
  host.config["applet_minheight"] = "-5";
  Connect("legacy");
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));
  auto reply = client.ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Hex(*reply), "00010004" COMMON
                         "00"
                         "0007"
                         "542100"
                         "ffff00000f00087004000300"
                         "0010"
                         "fffffffe"
                         "00000003"
                         "00000320"
                         "00000258");
}

// In a version 2 reply the use-default byte is the last one; after being sent as 1, the preference
// is written back as "0".
TEST_F(Handshake, UseDefaultSettingsIsReportedOnce) {
  host.preferences["use_default_settings"] = "01";
  Connect("defaults");
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 2, 0, 4})));
  auto reply = client.ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->back(), 1);
  EXPECT_EQ(host.preferences["use_default_settings"], "0");
}

// Protocol 5 is counted as a bad version and gets no frame within 300 ms; the link stays waiting
// for a hello.
TEST_F(Handshake, TooNewClientGetsNoReply) {
  Connect("version5");
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 5})));
  ASSERT_TRUE(WaitFor([&] { return host.badVersionReports.load() == 1; }));
  EXPECT_FALSE(client.ReadFrame(300));
  EXPECT_EQ(connection->linkState.load(), LinkState::AwaitingHello);
}

TEST_F(Handshake, PipeThreadsThatCannotStartAreReported) {
  name = UniqueLinkName("nothreads");
  host.ui.RunSync([&] { connection = std::make_unique<LauncherConnection>(name, host, nullptr); });
  bool started = true;
  {
    // Inside this scope, thread creation fails with EAGAIN.
    ThreadStartsFail noThreads;
    ASSERT_TRUE(noThreads.Active());
    // StartLink is called rather than Start, so its false result can be checked.
    started = connection->StartLink();
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(host.threadStartFailure.load(), EAGAIN);
  EXPECT_FALSE(connection->reader.running.load());
  EXPECT_FALSE(connection->writer.running.load());
  // The launcher's "_i" FIFO is removed when the threads cannot start.
  EXPECT_NE(access(("/tmp/" + name + "_i").c_str(), F_OK), 0);
}

TEST_F(Handshake, FirstMessageOtherThanHelloEndsTheLink) {
  Connect("refused");
  // Type 3 before any hello closes both pipe ends and removes "_i".
  ASSERT_TRUE(client.SendFrame(Bytes({0, 3, 0, 1})));
  ASSERT_TRUE(WaitFor([&] { return !connection->reader.IsOpen() && !connection->writer.IsOpen(); }));
  EXPECT_EQ(connection->linkState.load(), LinkState::AwaitingHello);
  EXPECT_NE(access(("/tmp/" + name + "_i").c_str(), F_OK), 0);
}

TEST_F(Handshake, CloseRequestedBeforeTheHelloIsSentAfterTheReply) {
  Connect("closefirst");
  // Before the hello the request returns false, yet the close frame (type 11) still arrives as the
  // first frame after the reply, ahead of the menu.
  EXPECT_FALSE(RequestClientQuit(connection.get()));
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));
  ASSERT_TRUE(client.ReadFrame());
  auto next = client.ReadFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Bytes({0, 11, 0, 1}));
}

TEST_F(Handshake, HelloSentBeforeTheLauncherPipeIsOpenIsAnswered) {
  name = UniqueLinkName("early");
  host.ui.RunSync([&] { connection = std::make_unique<LauncherConnection>(name, host, nullptr); });
  connection->Start();
  // Against the rules: "_i" first and the hello at once, "_o" only later.
  const String base = "/tmp/" + name;
  ASSERT_TRUE(WaitFor([&] {
    // On a FIFO a nonblocking write-only open fails until a reader has it open, so this retries
    // until the launcher reads "_i".
    client.out = open((base + "_i").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return client.out >= 0;
  }));
  // Clearing O_NONBLOCK lets SendFrame block as usual.
  fcntl(client.out, F_SETFL, 0);
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));
  ASSERT_TRUE(client.WaitUntilRead());  // the launcher has the hello
  // "_o" is made by the launcher's writer thread, which may come later.
  ASSERT_TRUE(WaitFor([&] {
    // A nonblocking read-only open succeeds as soon as the FIFO exists.
    client.in = open((base + "_o").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return client.in >= 0;
  }));
  auto reply = client.ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[1], 1);
}

TEST_F(Handshake, MessagesAfterTheHello) {
  host.config["termsurl"] = "https://example.invalid/terms";
  ConnectAndGreet("messages");
  // Sends the float's IEEE bits big-endian in a type 13 frame and waits for the host's update
  // count to rise.
  auto progress = [&](float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const int before = host.windows.progressUpdates.load();
    ASSERT_TRUE(client.SendFrame(
        Bytes({0, 13, 0, 1, int(bits >> 24), int(bits >> 16 & 255), int(bits >> 8 & 255), int(bits & 255)})));
    ASSERT_TRUE(WaitFor([&] { return host.windows.progressUpdates.load() > before; }));
  };
  progress(42.5f);
  // 42.5 becomes 42,500 of 100,000 and a load progress of 42; NaN and -3 give 0, and 1e9 stops at
  // 100,000 and 100.
  EXPECT_EQ(host.windows.progressValue.load(), 42500);
  EXPECT_EQ(host.windows.progressTotal.load(), 100000);
  EXPECT_EQ(connection->loadProgress.load(), 42);
  progress(std::nanf(""));
  EXPECT_EQ(host.windows.progressValue.load(), 0);
  progress(1e9f);
  EXPECT_EQ(host.windows.progressValue.load(), 100000);
  EXPECT_EQ(connection->loadProgress.load(), 100);
  progress(-3.0f);
  EXPECT_EQ(host.windows.progressValue.load(), 0);

  // Position: centre with its sign, the blob kept as Base64 on the UI thread.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 26, 0, 1, 0xff, 0xf6, 0, 20, 0, 3, 1, 2, 3})));
  ASSERT_TRUE(WaitFor([&] { return host.Setting("client_position") == "AQID"; }));
  EXPECT_EQ(host.centreX.load(), -10);
  EXPECT_EQ(host.centreY.load(), 20);
  // A blob longer than the payload changes nothing.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 26, 0, 1, 0, 5, 0, 5, 0, 9, 1})));

  // Window shown without a splash hook: the client hears that the launcher
  // window is gone; options without a dialog: the same with 0.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 3, 0, 1})));
  // Type 3 is answered with type 31 carrying 1; type 27 below gets 0 and leaves the stored
  // position alone.
  auto gone = client.ReadFrame();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, Bytes({0, 31, 0, 1, 1}));
  EXPECT_TRUE(connection->clientWindowShown.load());
  ASSERT_TRUE(client.SendFrame(Bytes({0, 27, 0, 1})));
  gone = client.ReadFrame();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, Bytes({0, 31, 0, 1, 0}));
  EXPECT_EQ(host.centreX.load(), -10);
  EXPECT_EQ(host.Setting("client_position"), "AQID");

  // After two type 4 frames and a type 5, the test expects loggedIn false and wasLoggedIn true.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 4, 0, 1})));
  ASSERT_TRUE(client.SendFrame(Bytes({0, 4, 0, 1})));
  ASSERT_TRUE(client.SendFrame(Bytes({0, 5, 0, 1})));
  // 33 type-24 frames alternate 0 and 1; both counters together reach 33, but the list read on the
  // UI thread holds 32.
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(client.SendFrame(Bytes({0, 24, 0, 1, i % 2})));
  // Two 64-bit big-endian sizes, 256 and 7.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 21, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 7})));
  // With termsurl set, type 29 leads to one opened URL, read under host.mutex.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 29, 0, 1})));
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));  // a second hello: ignored
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(host.mutex);
    return host.openedUrls.size() == 1;
  }));
  EXPECT_FALSE(connection->loggedIn.load());
  EXPECT_TRUE(connection->wasLoggedIn.load());
  EXPECT_EQ(connection->flagEventsOne.load() + connection->flagEventsOther.load(), 33);
  EXPECT_EQ(connection->clientCacheSize.load(), 256u);
  EXPECT_EQ(connection->clientUserDataSize.load(), 7u);
  EXPECT_FALSE(client.ReadFrame(200));  // nothing answered the second hello
  host.ui.RunSync([&] { EXPECT_EQ(connection->flagEvents.size(), 32u); });
}

TEST_F(Handshake, ShortHeaderIsUsedBothWaysAfterAShortHello) {
  Connect("short");
  // A short hello is a one-byte type 0 and protocol 4; afterwards the client sends type 3 as one
  // byte and gets a two-byte reply.
  ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 4})));
  ASSERT_TRUE(client.ReadFrame());
  ASSERT_TRUE(client.ReadFrame());
  ASSERT_TRUE(client.SendFrame(Bytes({3})));
  auto gone = client.ReadFrame();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, Bytes({31, 1}));
}

// The folder-move reports reach the UI thread in arrival order with their
// own copies of the paths, and a tracker fed there counts them.
class TrackingUi : public LauncherUi {
 public:
  // Installs itself as the launcher UI for its own lifetime and removes itself on destruction.
  explicit TrackingUi(TestUiThread& ui) : ui_(ui) { InstallLauncherUi(this); }
  ~TrackingUi() override { InstallLauncherUi(nullptr); }
  void MoveBegin() override {
    Check();
    tracker.Begin();
  }
  void FileMoveStarted(const String& s, const String& d) override {
    Check();
    tracker.Started(s, d);
  }
  void FileMoveFinished(uint16_t r, const String& s, const String& d) override {
    Check();
    // The dialog is asked only when Finished or AllQueued returns true.
    if (tracker.Finished(r, s, d)) tracker.NextDialogStep();
  }
  void AllMovesQueued() override {
    Check();
    if (tracker.AllQueued()) tracker.NextDialogStep();
  }
  void MoveError(uint8_t kind, uint16_t number, const String& s, const String& d, const String& t) override {
    Check();
    errors.push_back(MoveErrorText(nullptr, kind, number, s, d, t));
  }
  void Check() {
    // Sets offThread on any callback off the UI thread; it is atomic because the test thread reads
    // it.
    if (!ui_.IsCurrent()) offThread = true;
  }
  FileMoveTracker tracker;     // host's UI thread
  std::vector<String> errors;  // host's UI thread
  std::atomic<bool> offThread{false};

 private:
  TestUiThread& ui_;
};

// Long header with the given type; a result of 0 or more adds two big-endian bytes, -1 leaves them
// out, and a null path adds no text.
std::vector<uint8_t> MoveFrame(int type, int result, const char* source, const char* destination) {
  std::vector<uint8_t> out = Bytes({0, type, 0, 1});
  if (result >= 0) {
    out.push_back(static_cast<uint8_t>(result >> 8));
    out.push_back(static_cast<uint8_t>(result));
  }
  if (source) AppendText(out, source);
  if (destination) AppendText(out, destination);
  return out;
}

// Type 16 begins, 17 starts, 19 marks all queued, 18 finishes; the type 15 frame carries kind 0
// and the text "no", which becomes "Error: no".
TEST_F(Handshake, FolderMoveReportsOverThePipe) {
  TrackingUi windows(host.ui);
  ASSERT_NO_FATAL_FAILURE(ConnectAndGreet("moves"));
  const std::vector<std::vector<uint8_t>> frames = {
      MoveFrame(17, -1, "/early", "/e"),  // before any begin: ignored
      Bytes({0, 16, 0, 1}),
      MoveFrame(17, -1, "/a", "/A"),
      MoveFrame(17, -1, "/b", "/B"),
      MoveFrame(17, -1, "/c", "/C"),
      Bytes({0, 19, 0, 1}),
      MoveFrame(18, 0, "/a", "/A"),
      MoveFrame(18, 13, "/b", "/B"),
      Bytes({0, 15, 0, 1, 0, 'n', 'o', 0}),
      MoveFrame(18, 0, "/c", "/C"),
  };
  for (const auto& f : frames) ASSERT_TRUE(client.SendFrame(f));
  // The tracker is read only through RunSync, since the UI thread owns it.
  ASSERT_TRUE(WaitFor([&] {
    bool closed = false;
    host.ui.RunSync([&] { closed = windows.tracker.closed != 0; });
    return closed;
  }));
  host.ui.RunSync([&] {
    EXPECT_EQ(windows.tracker.total, 3);
    EXPECT_EQ(windows.tracker.moved, 2);
    EXPECT_EQ(windows.tracker.failed, 1);
    ASSERT_EQ(windows.tracker.pendingItems.size(), 1u);
    EXPECT_EQ(windows.tracker.pendingItems[0].source, "/b");
    EXPECT_EQ(windows.errors, std::vector<String>{"Error: no"});
  });
  // False here shows every move callback ran on the host's UI thread.
  EXPECT_FALSE(windows.offThread.load());
}

}  // namespace
