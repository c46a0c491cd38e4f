// Threads: names, ids, the main thread, sleeping, waking a waiting thread,
// exit callbacks, and the alternate signal stack every created thread gets.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/thread.h"
#include "foundation/wake_signal.h"

namespace {

struct AltStackInfo {
  bool enabled = false;
  size_t size = 0;
};

AltStackInfo QueryAltStack() {
  stack_t ss{};
  AltStackInfo info;
  if (sigaltstack(nullptr, &ss) == 0 && !(ss.ss_flags & SS_DISABLE)) {
    info.enabled = true;
    info.size = ss.ss_size;
  }
  return info;
}

void* QueryAltStackEntry(void* out) {
  *static_cast<AltStackInfo*>(out) = QueryAltStack();
  return nullptr;
}

struct Mappings {
  size_t lines = 0;
  uint64_t bytes = 0;
};

// Adjacent anonymous mappings with equal rights merge into one line, so the
// mapped bytes are counted too.
Mappings CurrentMappings() {
  std::ifstream maps("/proc/self/maps");
  Mappings m;
  std::string line;
  while (std::getline(maps, line)) {
    ++m.lines;
    uint64_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &start, &end) == 2) m.bytes += end - start;
  }
  return m;
}

#define SKIP_WITHOUT_HOOKS() \
  if (!ThreadCreationHooked()) GTEST_SKIP() << "thread creation is not replaced in this build (sanitizer)"

}  // namespace

TEST(ThreadName, CutToFifteenBytesAndEmptyMeansUnnamed) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Download", "Download"},
      {"TPSingleton-999", "TPSingleton-999"},
      {"TPSingleton-1000", "TPSingleton-100"},
      {"", ""},
      {nullptr, ""},
      // The cut counts bytes: a two-byte character straddling byte 15 is split.
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4",
       "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3"},
  };
  std::thread([&] {
    EXPECT_STREQ(GetCurrentThreadName(), "");
    for (const Case& c : cases) {
      SetCurrentThreadName(c.name);
      EXPECT_STREQ(GetCurrentThreadName(), c.expected) << (c.name ? c.name : "(null)");
    }
  }).join();
}

TEST(ThreadName, NamesArePerThreadAndLeaveTheSystemNameAlone) {
  char before[64] = {};
  pthread_getname_np(pthread_self(), before, sizeof before);
  SetCurrentThreadName("MainTestName");
  std::thread([] { EXPECT_STREQ(GetCurrentThreadName(), ""); }).join();
  EXPECT_STREQ(GetCurrentThreadName(), "MainTestName");
  char after[64] = {};
  pthread_getname_np(pthread_self(), after, sizeof after);
  EXPECT_STREQ(before, after);
  SetCurrentThreadName("");
}

TEST(ThreadName, FormatWorkerName) {
  String out = "old";
  FormatWorkerName(out, "TPSingleton", 0);
  EXPECT_EQ(out, "TPSingleton-0");
  FormatWorkerName(out, "TPSingleton", 1000);
  EXPECT_EQ(out, "TPSingleton-1000");
  FormatWorkerName(out, "P", -3);
  EXPECT_EQ(out, "P--3");
}

TEST(ThreadName, StartNamedThreadNamesTheThreadBeforeItsBody) {
  String seen;
  bool main = true;
  std::thread t = StartNamedThread("WaitForClientAndMore", [&] {
    seen = GetCurrentThreadName();
    main = IsMainThread();
  });
  t.join();
  EXPECT_EQ(seen, "WaitForClientAn");
  EXPECT_FALSE(main);
}

TEST(MainThread, OnlyTheMainThreadAnswersTrue) {
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(GetCurrentThreadId(), static_cast<uint64_t>(gettid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<uint64_t>(getpid()));  // gtest runs tests on the main thread

  std::atomic<bool> stdThreadMain{true};
  uint64_t stdThreadId = 0;
  std::thread([&] {
    stdThreadMain = IsMainThread();
    stdThreadId = GetCurrentThreadId();
    EXPECT_EQ(stdThreadId, static_cast<uint64_t>(gettid()));
  }).join();
  EXPECT_FALSE(stdThreadMain);
  EXPECT_NE(stdThreadId, GetCurrentThreadId());
}

TEST(MainThread, ForkedChildOfTheMainThreadIsNotTheMainThread) {
  ASSERT_TRUE(IsMainThread());  // also fills this thread's id cache before the fork
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = !IsMainThread() && GetCurrentThreadId() == static_cast<uint64_t>(gettid());
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Sleep, ZeroYieldsAndPositiveSleeps) {
  auto t0 = std::chrono::steady_clock::now();
  SleepMs(0);
  SleepMs(-5);
  SleepMs(30);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, std::chrono::milliseconds(30));
}

TEST(WakeSignal, ANotifyBeforeOrDuringTheWaitEndsItAndIsConsumed) {
  WakeSignal signal;
  // Nothing recorded: the wait runs out.
  EXPECT_FALSE(signal.WaitForNotify(std::chrono::milliseconds(1)));
  // Recorded before the wait (the waiter was busy looking): not lost, and
  // two notifies count as one.
  signal.Notify();
  signal.Notify();
  EXPECT_TRUE(signal.WaitForNotify(std::chrono::hours(1)));
  EXPECT_FALSE(signal.WaitForNotify(std::chrono::milliseconds(1)));
  // From another thread while the wait sleeps: the hour is never waited out.
  std::atomic<bool> waiting{false};
  std::thread notifier([&] {
    while (!waiting.load()) std::this_thread::yield();
    signal.Notify();
  });
  waiting.store(true);
  EXPECT_TRUE(signal.WaitForNotify(std::chrono::hours(1)));
  notifier.join();
}

TEST(WakeSignal, WaitUntilEndsWhenItsTestHoldsForEveryWaiter) {
  struct Case {
    const char* what;
    bool doneBefore;  // the test holds before the wait
    bool setLater;    // another thread makes it hold, then notifies
    int waiters;
    bool want;
  };
  const Case cases[] = {
      {"holds already", true, false, 1, true},
      {"made to hold while waiting", false, true, 1, true},
      {"three waiters, one notify", false, true, 3, true},
      {"never holds: the time runs out", false, false, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WakeSignal signal;
    std::atomic<bool> done{c.doneBefore};
    std::atomic<int> waiting{0};
    std::atomic<int> ended{0};
    const auto limit = c.want ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(20);
    std::vector<std::thread> waiters;
    for (int i = 0; i < c.waiters; ++i) {
      waiters.emplace_back([&] {
        ++waiting;
        if (signal.WaitUntil([&] { return done.load(); }, limit) == c.want) ++ended;
      });
    }
    if (c.setLater) {
      while (waiting.load() < c.waiters) std::this_thread::yield();
      done = true;
      signal.Notify();
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(ended.load(), c.waiters);
  }
}

TEST(WakeSignal, TheUntimedWaitWaitsAgainAfterANotifyItsTestDoesNotHoldFor) {
  // A notify for something else (the test still fails) must not end the
  // untimed wait: it returns only after its test has held.
  WakeSignal signal;
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::atomic<bool> lastLook{false};  // what the test answered last
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    signal.WaitUntil([&] {
      ++looks;
      lastLook = done.load();
      return lastLook.load();
    });
    returned = true;
  });
  while (looks.load() < 1) std::this_thread::yield();
  signal.Notify();  // the test still fails
  while (looks.load() < 2 && !returned.load()) std::this_thread::yield();
  done = true;
  signal.Notify();
  waiter.join();
  EXPECT_TRUE(lastLook.load()) << "the wait ended on a notify its test did not hold for";
}

TEST(ThreadExit, CallbacksRunInKeyOrderWithTheirData) {
  static std::vector<uint64_t> ran;
  ran.clear();
  std::thread([] {
    SetThreadExitCallback(
        3, [](uint64_t d) { ran.push_back(d); }, 30);
    SetThreadExitCallback(
        1, [](uint64_t d) { ran.push_back(d); }, 10);
    SetThreadExitCallback(2, nullptr, 20);
    SetThreadExitCallback(
        1, [](uint64_t d) { ran.push_back(d + 1); }, 10);  // replaces key 1
  }).join();
  EXPECT_EQ(ran, (std::vector<uint64_t>{11, 30}));
}

TEST(AltStack, MainThreadHasNone) {
  SKIP_WITHOUT_HOOKS();  // sanitizer runtimes give the main thread one of their own
  EXPECT_FALSE(QueryAltStack().enabled);
}

TEST(AltStack, EveryKindOfCreatedThreadHasOne) {
  SKIP_WITHOUT_HOOKS();

  AltStackInfo fromStd;
  std::thread([&] { fromStd = QueryAltStack(); }).join();
  EXPECT_TRUE(fromStd.enabled);
  EXPECT_EQ(fromStd.size, 0x20000u);

  AltStackInfo fromPthread;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, QueryAltStackEntry, &fromPthread), 0);
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  EXPECT_TRUE(fromPthread.enabled);
  EXPECT_EQ(fromPthread.size, 0x20000u);

  // A thread started inside GLib: its own call to pthread_create must reach ours.
  void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(glib, nullptr) << dlerror();
  using GThreadNew = void* (*)(const char*, void* (*)(void*), void*);
  using GThreadJoin = void* (*)(void*);
  auto threadNew = reinterpret_cast<GThreadNew>(dlsym(glib, "g_thread_new"));
  auto threadJoin = reinterpret_cast<GThreadJoin>(dlsym(glib, "g_thread_join"));
  ASSERT_TRUE(threadNew && threadJoin);
  AltStackInfo fromGlib;
  bool glibMain = true;
  struct Ctx {
    AltStackInfo* info;
    bool* main;
  } ctx{&fromGlib, &glibMain};
  void* gthread = threadNew(
      "glib-probe",
      [](void* p) -> void* {
        auto* c = static_cast<Ctx*>(p);
        *c->info = QueryAltStack();
        *c->main = IsMainThread();
        return nullptr;
      },
      &ctx);
  ASSERT_NE(gthread, nullptr);
  threadJoin(gthread);
  EXPECT_TRUE(fromGlib.enabled);
  EXPECT_EQ(fromGlib.size, 0x20000u);
  EXPECT_FALSE(glibMain);
}

TEST(AltStack, CreateJoinLoopLeavesNoMappings) {
  SKIP_WITHOUT_HOOKS();
  // Warm up: the first threads create the allocator arenas and caches that
  // stay for the life of the process.
  for (int i = 0; i < 20; ++i) std::thread([] {}).join();
  Mappings before = CurrentMappings();
  for (int i = 0; i < 300; ++i) {
    std::thread([] {}).join();
    // Threads that leave through pthread_exit unwind through the entry routine too.
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr),
              0);
    ASSERT_EQ(pthread_join(t, nullptr), 0);
  }
  Mappings after = CurrentMappings();
  // 600 leaked stacks would be 75 MiB and, unmerged, 600 lines; allow for a
  // few unrelated mappings.
  EXPECT_LE(after.lines, before.lines + 4) << before.lines << " -> " << after.lines;
  EXPECT_LE(after.bytes, before.bytes + 4 * 0x20000 + (1u << 20)) << before.bytes << " -> " << after.bytes;
}

namespace {

volatile int ProbeSink = 0;

__attribute__((noinline)) int Recurse(int depth) {
  if (depth < 0) return 0;  // never: keeps the compiler from seeing an endless loop
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  int r = Recurse(depth + 1) + pad[0];
  ProbeSink = r;
  return r;
}

void OverflowHandler(int) { _exit(42); }

}  // namespace

TEST(AltStack, HandlerRunsWhenTheThreadStackIsExhausted) {
  SKIP_WITHOUT_HOOKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction sa {};
        sa.sa_handler = OverflowHandler;
        sa.sa_flags = SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, nullptr);
        std::thread([] { Recurse(0); }).join();
        _exit(1);
      },
      testing::ExitedWithCode(42), "");
}

namespace {

// In a child process: the thread gets a stack of ours, so creating it maps
// nothing; then the address space is capped so the 128 KiB mapping fails.
[[noreturn]] void RunThreadWithoutRoomForAltStack() {
  static char stack[1 << 20] __attribute__((aligned(64)));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, sizeof stack);
  void* warm = malloc(64);  // keep the record's allocation within the heap's room
  free(warm);
  Mappings now = CurrentMappings();
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = now.bytes + 0x10000;
  setrlimit(RLIMIT_AS, &limit);
  if (mmap(nullptr, 0x20000, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0) != MAP_FAILED)
    _exit(3);  // the cap did not take: nothing to show
  AltStackInfo info;
  info.enabled = true;
  pthread_t t;
  if (pthread_create(&t, &attr, QueryAltStackEntry, &info) != 0) _exit(2);
  pthread_join(t, nullptr);
  _exit(info.enabled ? 1 : 0);
}

}  // namespace

TEST(AltStack, ThreadRunsWhenItsStackCannotBeMapped) {
  SKIP_WITHOUT_HOOKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunThreadWithoutRoomForAltStack(), testing::ExitedWithCode(0), "");
}
