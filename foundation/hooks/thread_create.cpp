// The process-wide replacement of pthread_create. Every thread created in the
// process (the toolkit's, GLib's and std::thread's included) reaches this
// definition, because the executable's own symbol comes first in the dynamic
// linker's search. Each new thread runs inside ThreadEntryTrampoline, which
// gives it a 128 KiB alternate signal stack for the crash handler.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr size_t AltStackSize = 0x20000;

using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct ThreadStartRecord {
  void* (*startRoutine)(void*);
  void* argument;
};

// Looked up on first use: a shared library may start a thread before our
// static initialisers have run. Racing first callers store the same value.
std::atomic<PthreadCreateFn> RealPthreadCreate{nullptr};

PthreadCreateFn SystemPthreadCreate() {
  PthreadCreateFn fn = RealPthreadCreate.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<PthreadCreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!fn) {
      static const char message[] = "Fatal: the system's pthread_create was not found\n";
      (void)!write(STDERR_FILENO, message, sizeof message - 1);
      std::abort();
    }
    RealPthreadCreate.store(fn, std::memory_order_release);
  }
  return fn;
}

// Owns the thread's alternate signal stack. A scope object, so the stack is
// also released when the thread leaves through pthread_exit or cancellation
// (both unwind the thread's stack).
class AltStack {
 public:
  AltStack() {
    void* p = mmap(nullptr, AltStackSize, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    if (p == MAP_FAILED) return;  // the thread runs without one
    base_ = p;
    stack_t ss{};
    ss.ss_sp = base_;
    ss.ss_size = AltStackSize;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);
  }
  ~AltStack() {
    if (!base_) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(base_, AltStackSize);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  void* base_ = nullptr;
};

void* ThreadEntryTrampoline(void* arg) {
  AltStack altStack;
  auto* record = static_cast<ThreadStartRecord*>(arg);
  void* (*start)(void*) = record->startRoutine;
  void* argument = record->argument;
  delete record;
  return start(argument);
}

}  // namespace

extern "C" int LauncherThreadCreationHook() { return 1; }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  PthreadCreateFn real = SystemPthreadCreate();
  auto* record = new ThreadStartRecord{start, arg};
  int result = real(thread, attr, ThreadEntryTrampoline, record);
  if (result != 0) delete record;  // no thread will run to release it
  return result;
}
