// Client messages fed straight into LauncherConnection::OnMessage: every
// prefix of every client message changes nothing, and random frames are
// handled safely (run under ASan+UBSan as well).
#include <random>

#include <gtest/gtest.h>

#include "clientlink/launcher_connection.h"

#include "link_test_kit.h"

namespace {

// Everything a message can change, in one comparable value.
struct Snapshot {
  int32_t linkState, loadProgress, lastStatus, flagsOne, flagsOther;
  uint64_t cacheSize, userSize;
  bool loggedIn, wasLoggedIn, shown, watchdogStopped, closeRequested, readerOpen;
  size_t flagEvents, urls;
  int32_t centreX, centreY, splash;
  int posts, quits, badVersions, hookCalls;
  String setting;
  // The defaulted equality compares every field in turn, so a single changed counter, flag or
  // stored client position is enough to make two snapshots differ.
  bool operator==(const Snapshot&) const = default;
};

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    host.windows.takeWindowShown = true;
    host.windows.takeOptions = true;
    host.preferences["cache_folder"] = "/c";
    host.preferences["user_folder"] = "/u";
  }

  // The connection is built on the UI thread, and only then is its state forced, so a test can
  // start from Connected or AwaitingHello without any handshake.
  std::unique_ptr<LauncherConnection> Make(LinkState state) {
    std::unique_ptr<LauncherConnection> c;
    host.ui.RunSync([&] { c = std::make_unique<LauncherConnection>(UniqueLinkName("msg"), host, nullptr); });
    c->linkState = state;
    return c;
  }
  // TestUiThread runs posted calls in order, so this empty RunSync returns only after everything
  // posted before it has run; the host fields are then read under host.mutex so the guarded maps
  // are seen whole.
  Snapshot Take(LauncherConnection& c) {
    host.ui.RunSync([] {});  // let queued work run first
    std::lock_guard<std::mutex> lock(host.mutex);
    return Snapshot{static_cast<int32_t>(c.linkState.load()),
                    c.loadProgress,
                    c.lastStatus,
                    c.flagEventsOne,
                    c.flagEventsOther,
                    c.clientCacheSize,
                    c.clientUserDataSize,
                    c.loggedIn,
                    c.wasLoggedIn,
                    c.clientWindowShown,
                    c.watchdogStopped,
                    c.closeRequested,
                    c.reader.IsOpen(),
                    c.flagEvents.size(),
                    host.openedUrls.size(),
                    host.centreX,
                    host.centreY,
                    host.windows.progressValue,
                    host.posts,
                    host.quits,
                    host.badVersionReports,
                    host.windows.windowShown + host.windows.optionsShown + host.windows.moveReports,
                    host.settings.count("client_position") ? host.settings["client_position"] : ""};
  }
  // Bytes go straight to OnMessage as a PipeMessage, with no two-byte length frame and no FIFO in
  // between.
  void Feed(LauncherConnection& c, const std::vector<uint8_t>& bytes) {
    PipeMessage message = PipeMessage::FromBytes(bytes.data(), bytes.size());
    c.OnMessage(message);
  }
  TestHost host;
};

// Every client message with a full payload, long header, version 1.
const std::vector<std::vector<uint8_t>>& ClientMessages() {
  // Each entry starts with the type in two big-endian bytes (so full[1] is the type for all of
  // these), then version 0, 1, then its payload.
  static const std::vector<std::vector<uint8_t>> all = [] {
    std::vector<std::vector<uint8_t>> m = {
        Bytes({0, 2, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}),
        Bytes({0, 3, 0, 1}),
        Bytes({0, 4, 0, 1}),
        Bytes({0, 5, 0, 1}),
        Bytes({0, 9, 0, 1, 1}),
        Bytes({0, 12, 0, 1}),
        Bytes({0, 13, 0, 1, 0x42, 0x2a, 0, 0}),
        Bytes({0, 15, 0, 1, 1, 0, 13}),
        Bytes({0, 15, 0, 1, 0}),
        Bytes({0, 16, 0, 1}),
        Bytes({0, 17, 0, 1}),
        Bytes({0, 18, 0, 1, 0, 2}),
        Bytes({0, 19, 0, 1}),
        Bytes({0, 21, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}),
        Bytes({0, 22, 0, 1, 3}),
        Bytes({0, 24, 0, 1, 1}),
        Bytes({0, 26, 0, 1, 0xff, 0xf6, 0, 20, 0, 3, 1, 2, 3}),
        Bytes({0, 27, 0, 1}),
        Bytes({0, 29, 0, 1}),
        Bytes({0, 30, 0, 1}),
        Bytes({0, 32, 0, 1}),
    };
    // Indices follow the list above: m[7] and m[8] are the two type 15 entries, m[10] is type 17
    // and m[11] is type 18; AppendText adds each text with its terminating zero byte.
    AppendText(m[7], "/from");
    AppendText(m[7], "/to");
    AppendText(m[8], "text");
    AppendText(m[10], "/from");
    AppendText(m[10], "/to");
    AppendText(m[11], "/from");
    AppendText(m[11], "/to");
    return m;
  }();
  return all;
}

// Lengths run from 0 to size minus one, so the whole message is never fed; a 4-byte type 3 message
// is tried as 0, 1, 2 and 3 bytes, each compared with the same starting snapshot.
TEST_F(Messages, EveryPrefixOfAClientMessageChangesNothing) {
  for (const auto& full : ClientMessages()) {
    auto connection = Make(LinkState::Connected);
    const Snapshot before = Take(*connection);
    for (size_t length = 0; length < full.size(); ++length) {
      SCOPED_TRACE("type " + std::to_string(full[1]) + " cut to " + std::to_string(length));
      Feed(*connection, std::vector<uint8_t>(full.begin(), full.begin() + length));
      EXPECT_TRUE(Take(*connection) == before);
    }
    // Destroyed on the UI thread, where it was made.
    host.ui.RunSync([&] { connection.reset(); });
  }
}

TEST_F(Messages, TheWholeMessagesDoTakeEffect) {
  // The other half of the table above: the same messages whole do change
  // something (types 2 and 9 are only skipped, by design).
  for (const auto& full : ClientMessages()) {
    if (full[1] == 2 || full[1] == 9) continue;
    auto connection = Make(LinkState::Connected);
    // A type 5 message is counted here only once loggedIn is set on the connection, so the flag is
    // set before the snapshot.
    if (full[1] == 5) connection->loggedIn = true;
    const Snapshot before = Take(*connection);
    Feed(*connection, full);
    EXPECT_FALSE(Take(*connection) == before) << "type " << int(full[1]);
    host.ui.RunSync([&] { connection.reset(); });
  }
}

TEST_F(Messages, LauncherTypesAndUnknownTypesAreIgnored) {
  auto connection = Make(LinkState::Connected);
  const Snapshot before = Take(*connection);
  // Each type goes out big-endian: 300 becomes 1, 44 and 65535 becomes 255, 255, followed by
  // version 1 and four payload bytes.
  for (int type : {0, 1, 6, 7, 8, 10, 11, 14, 20, 23, 25, 28, 31, 33, 300, 65535})
    Feed(*connection, Bytes({type >> 8, type & 255, 0, 1, 1, 2, 3, 4}));
  EXPECT_TRUE(Take(*connection) == before);
  host.ui.RunSync([&] { connection.reset(); });
}

TEST_F(Messages, RandomFramesAreHandledSafely) {
  // The fixed seed gives the same 20000 frames on every run, so a failure can be replayed.
  std::mt19937 random(20261216);
  const auto& messages = ClientMessages();
  auto connected = Make(LinkState::Connected);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> frame = messages[random() % messages.size()];
    switch (random() % 4) {
      case 0:  // flip some bytes
        // i counts down from 0–3 to 0, so one to four bytes are XORed; a random zero byte leaves
        // that position unchanged.
        for (int i = random() % 4; i >= 0; --i) frame[random() % frame.size()] ^= uint8_t(random());
        break;
      case 1:  // cut
        // Keeps between 0 and the full size in bytes.
        frame.resize(random() % (frame.size() + 1));
        break;
      case 2:  // extend with noise
        // Appends between 1 and 64 random bytes.
        for (int i = random() % 64; i >= 0; --i) frame.push_back(uint8_t(random()));
        break;
      default:  // pure noise
        // Between 0 and 47 random bytes.
        frame.assign(random() % 48, 0);
        for (auto& b : frame) b = uint8_t(random());
        break;
    }
    // Every 500th round (40 of the 20000), the mutated frame also reaches a new connection still
    // in AwaitingHello.
    if (round % 500 == 0) {
      // A fresh link awaiting its hello gets the frame first (the hello path,
      // the refusal, the switch to the short header).
      auto fresh = Make(LinkState::AwaitingHello);
      Feed(*fresh, frame);
      host.ui.RunSync([&] { fresh.reset(); });
    }
    Feed(*connected, frame);
  }
  host.ui.RunSync([] {});
  // After draining queued work, the connection's state must stay within these bounds: at most 32
  // flag events, a progress bar value from -1 to 100000, and a load progress of at most 100.
  EXPECT_LE(connected->flagEvents.size(), 32u);
  EXPECT_GE(host.windows.progressValue.load(), -1);
  EXPECT_LE(host.windows.progressValue.load(), 100000);
  EXPECT_LE(connected->loadProgress.load(), 100);
  host.ui.RunSync([&] { connected.reset(); });
}

}  // namespace
