#pragma once
// MemoryBudget: a count of bytes that concurrent work may hold at once (the
// dictionaries and buffers of client files being unpacked). A grant that
// would exceed the limit waits, except when nothing else is held: a single
// piece of work larger than the whole budget still runs, alone.
// BudgetGrant: a move-only share of a budget, released when destroyed.
//
// Thread rule: MemoryBudget is thread-safe. A BudgetGrant is used by one
// thread at a time.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class BudgetGrant;

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limitBytes) : limit(limitBytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A grant of `bytes` when it fits now (or nothing is held); an empty
  // grant otherwise.
  BudgetGrant TryAcquire(uint64_t bytes);
  // Waits until `bytes` fit, looking at `cancelled` every few milliseconds;
  // an empty grant when cancelled.
  BudgetGrant Acquire(uint64_t bytes, const std::function<bool()>& cancelled);

  void SetLimit(uint64_t bytes);
  uint64_t Limit() const;
  uint64_t InUse() const;
  // The most held at once since construction.
  uint64_t Peak() const;

 private:
  friend class BudgetGrant;
  bool FitsLocked(uint64_t held, uint64_t more) const { return inUse == held || inUse + more <= limit; }
  void TakeLocked(uint64_t bytes);
  void Release(uint64_t bytes);

  mutable std::mutex mutex;
  std::condition_variable released;
  uint64_t limit;
  uint64_t inUse = 0;
  uint64_t peak = 0;
};

class BudgetGrant {
 public:
  BudgetGrant() = default;
  ~BudgetGrant() { Reset(); }
  BudgetGrant(BudgetGrant&& other) noexcept : budget(other.budget), bytes(other.bytes) {
    other.budget = nullptr;
    other.bytes = 0;
  }
  BudgetGrant& operator=(BudgetGrant&& other) noexcept;
  BudgetGrant(const BudgetGrant&) = delete;
  BudgetGrant& operator=(const BudgetGrant&) = delete;

  bool Held() const { return budget != nullptr; }
  uint64_t Bytes() const { return bytes; }
  // Changes the grant to `total` bytes of `on` (an empty grant, or one of
  // another budget, which is released first, starts from nothing). Shrinking
  // always succeeds; growing only when the difference fits now (or this grant
  // is all that is held); otherwise false, and a grant of `on` stays as it was.
  bool TryResize(MemoryBudget& on, uint64_t total);
  void Reset();

 private:
  friend class MemoryBudget;
  BudgetGrant(MemoryBudget* b, uint64_t n) : budget(b), bytes(n) {}
  MemoryBudget* budget = nullptr;  // borrowed; outlives its grants
  uint64_t bytes = 0;
};
