#pragma once
// ThreadPool: the process's shared pool of worker threads ("TPSingleton").
// One job queue per worker; a submission goes to the queue picked round-robin
// by the submission counter. A worker runs its own queue from the front and,
// when that is empty, probes one other worker's queue per pass and takes the
// newest task from its back. Idle workers sleep on one condition variable.
//
// Thread rule: thread-safe. Any thread may call Submit. The destructor runs on
// one thread (the UI thread at exit, or the exiting main thread) and must not
// run on a worker of the same pool.
// Locks: workerMutexes[i] guards queues[i]; wakeUpMutex guards the sleep
// decision. A worker holds at most its own queue mutex plus one more taken by
// try-lock; no lock is held while a job runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/string.h"

// One queued job.
struct PoolTask {
  std::function<void()> job;
  String name;            // a label; submissions leave it empty
  int32_t tag = 1;        // carried, never interpreted
  uint8_t stealable = 1;  // 1: another worker may take it from the back
};

class ThreadPool {
 public:
  // Starts workerCount workers (at least 1) named "<name>-<index>".
  ThreadPool(unsigned workerCount, const char* name);
  // Stops: no job is queued afterwards; every job queued before has run when
  // the destructor returns. Joins the workers in index order.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues one job. Returns false when the pool is stopping: the job was then
  // destroyed without running (anything it holds is released) and nothing was
  // queued, so the caller must not wait for it.
  bool Submit(std::function<void()> job);

  unsigned WorkerCount() const { return workerCount; }
  // Jobs queued and not yet taken by a worker (a snapshot).
  int32_t PendingCount() const { return pendingCount.load(); }
  // Whether the destructor has begun: Submit queues nothing from then on.
  bool Stopping() const { return stopping.load() != 0; }

 private:
  void Start(unsigned n, const char* name);
  static void WorkerMain(ThreadPool* pool, unsigned index, String name);

  std::atomic<uint8_t> stopping{0};
  std::vector<std::thread> workers;
  std::unique_ptr<std::mutex[]> workerMutexes;
  unsigned workerCount = 0;  // length of workerMutexes, workers and queues
  std::condition_variable wakeUp;
  std::vector<std::deque<PoolTask>> queues;
  std::mutex wakeUpMutex;
  std::atomic<int32_t> pendingCount{0};
  std::atomic<uint32_t> submitCounter{0};
};

// The one shared pool; null while none exists. Read it through
// GetThreadPoolSingleton; only the functions below change it.
extern std::atomic<ThreadPool*> ThreadPoolSingleton;

// Returns the shared pool, creating "TPSingleton" with one worker per hardware
// thread (at least 1) when none exists yet. Creation happens under a lock, so
// two first callers never build two pools. Once the pool has been released
// (DestroyThreadPoolSingleton or process exit) no new one is made and the
// result is null. The first creation registers an exit-time routine that
// releases the pool once at process exit, before the lower layers' exit
// routines (they were registered earlier) tear anything down.
ThreadPool* GetThreadPoolSingleton();

// Submits a job to the shared pool (creating it as above) while holding the
// singleton's lock, so the pool cannot be released between the look-up and the
// submission. Returns false when nothing was queued: the pool was released or
// is stopping; the job was then destroyed without running.
bool SubmitToThreadPoolSingleton(std::function<void()> job);

// Takes the shared pool out of ThreadPoolSingleton (leaving null), stops it and
// frees it. Does nothing when there is none. Called by the application's exit
// path; safe to call more than once, from one thread at a time.
void DestroyThreadPoolSingleton();
