// The assertion chain: the default handler's exact texts, the application
// handler silent without a hook and reporting through one, a failure inside
// a handler that cannot recurse; the logger and the thread tags.
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/assert.h"
#include "foundation/callstack.h"
#include "foundation/crash_handler.h"
#include "foundation/logger.h"
#include "foundation/thread.h"

// Noinline keeps a real frame named FailACheckHere, and the empty asm after the call stops it from
// being a tail call, so the callstack check in the hook test can find this frame. 512 feeds the
// %llu in the format.
__attribute__((noinline)) void FailACheckHere(const char* expression, const char* format) {
  AssertionFailed(expression, "/src/foundation/check.cpp", 77, 0, format, 512ull);
  asm volatile("" ::: "memory");
}

namespace {

// Takes a plain function pointer, so only captureless lambdas fit, and the capture holds only what
// body writes to stderr.
std::string StderrOf(void (*body)()) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// With a format, the expanded message follows the banner and the site goes on its own line.
// Without one, the site follows the banner directly, and a null expression drops the colon part.
TEST(Assert, DefaultHandlerWritesTheExactForms) {
  EXPECT_EQ(StderrOf([] { FailACheckHere("pMem", "Failed to allocate %llu bytes"); }),
            "** FATAL ERROR **Failed to allocate 512 bytes\n/src/foundation/check.cpp(77): pMem\n");
  EXPECT_EQ(StderrOf([] { FailACheckHere("mem != nullptr", nullptr); }),
            "** FATAL ERROR **/src/foundation/check.cpp(77): mem != nullptr\n");
  EXPECT_EQ(StderrOf([] { FailACheckHere(nullptr, nullptr); }), "** FATAL ERROR **/src/foundation/check.cpp(77)\n");
}

// Records reports; a nested failure inside it must not come back here.
class RecordingHook final : public CrashReporter {
 public:
  // Failing again inside the report must not reach this hook a second time: the test below expects
  // exactly one recorded text.
  void OnCrashReport(const CallstackException& report) override {
    texts.push_back(report.what());
    FailACheckHere("nested", nullptr);
  }
  std::vector<std::string> texts;
};

TEST(Assert, ApplicationHandlerIsSilentWithoutAHookAndReportsThroughOne) {
  ApplicationAssertHandler handler(GetLogger());
  AssertHandler* previous = nullptr;
  // Push saves the handler it replaces in previous, and Pop restores it, as the check after the
  // pop confirms.
  PushAssertHandler(&previous, &handler);
  EXPECT_EQ(CurrentAssertHandler.load(), &handler);
  EXPECT_EQ(StderrOf([] { FailACheckHere("pMem", "Failed"); }), "");

  RecordingHook hook;
  CrashReportHook.store(&hook);
  const std::string written = StderrOf([] { FailACheckHere("pMem", "Failed to allocate %llu bytes"); });
  CrashReportHook.store(nullptr);
  InstallSignalHandlers();  // the report set the default actions
  PopAssertHandler(&previous);
  EXPECT_NE(CurrentAssertHandler.load(), &handler);

  EXPECT_EQ(written, "");
  ASSERT_EQ(hook.texts.size(), 1u);
  const std::string& text = hook.texts[0];
  // The report begins with site, expression and formatted message joined by a dash, then the
  // callstack block.
  EXPECT_EQ(text.find("/src/foundation/check.cpp(77): pMem - Failed to allocate 512 bytes\n,-- callstack"), 0u) << text;
  // The first frame is the failing site, above the handler's own frames.
  const size_t firstFrame = text.find("\n| ");
  ASSERT_NE(firstFrame, std::string::npos);
  // The length runs from just past the marker's newline up to the next newline, so neither newline
  // is included.
  const std::string frame = text.substr(firstFrame + 1, text.find('\n', firstFrame + 1) - firstFrame - 1);
  EXPECT_NE(frame.find(": FailACheckHere(char const*, char const*) + "), std::string::npos) << text;
}

TEST(Assert, WithoutAFormatTheFixedTextStands) {
  ApplicationAssertHandler handler(GetLogger());
  AssertHandler* previous = nullptr;
  PushAssertHandler(&previous, &handler);
  RecordingHook hook;
  CrashReportHook.store(&hook);
  FailACheckHere(nullptr, nullptr);
  CrashReportHook.store(nullptr);
  InstallSignalHandlers();
  PopAssertHandler(&previous);
  ASSERT_EQ(hook.texts.size(), 1u);
  // With neither expression nor format, the report falls back to a fixed message after the site.
  EXPECT_EQ(hook.texts[0].find("/src/foundation/check.cpp(77): Fatal error occured!\n"), 0u) << hook.texts[0];
}

TEST(Logger, OneLoggerWritesTaggedLinesToStandardOutput) {
  Logger* seen[2] = {};
  std::thread a([&] { seen[0] = GetLogger(); });
  std::thread b([&] { seen[1] = GetLogger(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], GetLogger());
  // There is one sink only, so the captured text holds exactly one line, tagged with the main
  // thread.
  ASSERT_EQ(GetLogger()->sinks.size(), 1u);
  testing::internal::CaptureStdout();
  GetLogger()->Write("hello");
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[MAIN] hello\n");
}

TEST(Logger, ThreadTags) {
  String tag;
  FormatThreadTag(tag);
  EXPECT_EQ(tag, "[MAIN]");
  // Naming the main thread does not change its tag.
  SetCurrentThreadName("Ignored");
  FormatThreadTag(tag);
  EXPECT_EQ(tag, "[MAIN]");
  SetCurrentThreadName(nullptr);
  String named, unnamed;
  uint64_t id = 0;
  std::thread([&] {
    SetCurrentThreadName("Download");
    FormatThreadTag(named);
  }).join();
  std::thread([&] {
    id = GetCurrentThreadId();
    FormatThreadTag(unnamed);
  }).join();
  EXPECT_EQ(named, "[Download]");
  char expected[16];
  // An unnamed thread is tagged with the low 32 bits of its id in uppercase hex, padded to four
  // digits: id 0x1A gives [001A].
  std::snprintf(expected, sizeof expected, "[%04X]", static_cast<unsigned>(id & 0xFFFFFFFFu));
  EXPECT_EQ(unnamed, expected);
}

}  // namespace
