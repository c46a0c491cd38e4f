#include "foundation/thread_pool.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/thread.h"

std::atomic<ThreadPool*> ThreadPoolSingleton{nullptr};

namespace {

// Guards creation and release of ThreadPoolSingleton.
std::mutex& SingletonMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: used by exit routines
  return *mutex;
}
bool singletonReleased = false;  // guarded by SingletonMutex()

void ReleaseThreadPoolAtExit() { DestroyThreadPoolSingleton(); }

}  // namespace

ThreadPool::ThreadPool(unsigned workerCount, const char* name) {
  // A machine that reports no hardware threads still gets one worker: every
  // transfer of the launcher runs here.
  Start(workerCount == 0 ? 1 : workerCount, name);
}

void ThreadPool::Start(unsigned n, const char* name) {
  workerMutexes = std::make_unique<std::mutex[]>(n);
  workerCount = n;
  pendingCount.store(0);
  queues.resize(queues.size() + n);
  String poolName = name ? name : "";
  workers.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers.emplace_back(&ThreadPool::WorkerMain, this, i, poolName);
}

bool ThreadPool::Submit(std::function<void()> job) {
  uint32_t k = submitCounter.fetch_add(1);
  if (k >= workerCount) k %= workerCount;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(workerMutexes[k]);
    if (stopping.load() == 0) {
      queues[k].push_back(PoolTask{std::move(job), String(), 1, 1});
      pendingCount.fetch_add(1);
      queued = true;
    }
  }
  if (!queued) {
    // Destroy the job here, on the caller's thread, so that whatever it holds
    // (a packaged task's promise) is released before we report the refusal.
    job = nullptr;
    return false;
  }
  // Taking the wake-up mutex orders this notify after a worker's test of the
  // pending count: a worker about to wait cannot miss it.
  { std::lock_guard<std::mutex> lock(wakeUpMutex); }
  wakeUp.notify_one();
  return true;
}

void ThreadPool::WorkerMain(ThreadPool* pool, unsigned i, String name) {
  String workerName;
  FormatWorkerName(workerName, name.c_str(), static_cast<int>(i));
  SetCurrentThreadName(workerName.c_str());
  InitWorkerThreadPools();

  const unsigned n = pool->workerCount;
  unsigned cursor = 0;  // steal cursor, kept from pass to pass
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pool->wakeUpMutex);
      pool->wakeUp.wait(lock, [pool] { return pool->stopping.load() != 0 || pool->pendingCount.load() != 0; });
    }
    if (pool->pendingCount.load() == 0) {
      if (pool->stopping.load() != 0) return;
      continue;  // another worker took the job
    }

    PoolTask task;
    bool took = false;
    {
      std::lock_guard<std::mutex> own(pool->workerMutexes[i]);
      std::deque<PoolTask>& queue = pool->queues[i];
      if (!queue.empty()) {
        task = std::move(queue.front());
        queue.pop_front();
        pool->pendingCount.fetch_sub(1);
        took = true;
      } else {
        unsigned c = cursor;
        if (c != i) {
          std::unique_lock<std::mutex> victim(pool->workerMutexes[c], std::try_to_lock);
          if (victim.owns_lock()) {
            std::deque<PoolTask>& other = pool->queues[c];
            if (!other.empty() && other.back().stealable == 1) {
              task = std::move(other.back());
              other.pop_back();
              pool->pendingCount.fetch_sub(1);
              took = true;
            }
          }
        }
        cursor = (c + 1) % n;
      }
    }
    if (took) {
      if (task.job) task.job();
      task = PoolTask();  // release what the job holds before the next wait
    }
  }
}

ThreadPool::~ThreadPool() {
  {
    // The stop is stored while every queue mutex is held: a Submit that saw
    // the pool running has then counted its job before any worker can see the
    // stop, so the workers drain it instead of leaving its owner waiting.
    std::vector<std::unique_lock<std::mutex>> queueLocks;
    queueLocks.reserve(workerCount);
    for (unsigned i = 0; i < workerCount; ++i) queueLocks.emplace_back(workerMutexes[i]);
    std::lock_guard<std::mutex> lock(wakeUpMutex);
    stopping.store(1);
  }
  wakeUp.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  // Members go in reverse order; tasks still queued (none after the joins)
  // would be destroyed without running.
}

ThreadPool* GetThreadPoolSingleton() {
  ThreadPool* pool = ThreadPoolSingleton.load();
  if (pool) return pool;
  std::lock_guard<std::mutex> lock(SingletonMutex());
  pool = ThreadPoolSingleton.load();
  if (pool || singletonReleased) return pool;
  pool = new ThreadPool(std::thread::hardware_concurrency(), "TPSingleton");
  ThreadPoolSingleton.store(pool);
  // Registered after the lower layers' exit routines, so it runs before them.
  static bool exitRoutineRegistered = false;
  if (!exitRoutineRegistered) {
    exitRoutineRegistered = true;
    std::atexit(ReleaseThreadPoolAtExit);
  }
  return pool;
}

bool SubmitToThreadPoolSingleton(std::function<void()> job) {
  GetThreadPoolSingleton();
  std::unique_lock<std::mutex> lock(SingletonMutex());
  ThreadPool* pool = ThreadPoolSingleton.load();
  if (!pool) {
    lock.unlock();
    job = nullptr;  // destroyed without running, off the lock
    return false;
  }
  // Submit only locks a queue mutex and the wake-up mutex, never this one, and
  // the release takes the pointer out under this lock: the pool outlives the call.
  return pool->Submit(std::move(job));
}

void DestroyThreadPoolSingleton() {
  ThreadPool* pool;
  {
    std::lock_guard<std::mutex> lock(SingletonMutex());
    pool = ThreadPoolSingleton.exchange(nullptr);
    singletonReleased = true;
  }
  // Stopped and freed off the lock: jobs still draining may submit (and are
  // refused) without deadlocking on it.
  delete pool;
}
