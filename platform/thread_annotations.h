#pragma once
// Lock annotations for Clang's thread-safety analysis (-Wthread-safety):
// GUARDED_BY on a member names the mutex that guards it; REQUIRES on a
// function, the mutex its caller must hold; EXCLUDES, one it must not hold.
// Other compilers see empty macros.
//
// The standard library's std::mutex carries no annotations here, so guarded
// state uses Mutex and MutexLock (platform/mutex.h).
//
// Thread rule: compile-time only.
#if defined(__clang__)
#define LAUNCHER_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define LAUNCHER_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) LAUNCHER_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY LAUNCHER_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(m) LAUNCHER_THREAD_ATTRIBUTE(guarded_by(m))
#define PT_GUARDED_BY(m) LAUNCHER_THREAD_ATTRIBUTE(pt_guarded_by(m))
#define REQUIRES(...) LAUNCHER_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LAUNCHER_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) LAUNCHER_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LAUNCHER_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LAUNCHER_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(m) LAUNCHER_THREAD_ATTRIBUTE(lock_returned(m))
#define NO_THREAD_SAFETY_ANALYSIS LAUNCHER_THREAD_ATTRIBUTE(no_thread_safety_analysis)
