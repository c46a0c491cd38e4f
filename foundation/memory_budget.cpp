/*
 * Implements the byte budget. Grants are taken under one mutex, and Release wakes waiters through
 * the condition variable. A BudgetGrant hands its bytes back on Reset, on move-assignment or on
 * destruction. Acquire re-tests both the fit and its cancel callback on every wake, so a cancel is
 * seen within about 20 ms even when no release arrives.
 */
#include "foundation/memory_budget.h"

#include <chrono>

namespace {
// How often a waiting Acquire looks at its cancel test.
constexpr auto kCancelLook = std::chrono::milliseconds(20);
}  // namespace

void MemoryBudget::TakeLocked(uint64_t bytes) {
  inUse += bytes;
  if (inUse > peak) peak = inUse;
}

void MemoryBudget::Release(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    inUse -= bytes;
  }
  released.notify_all();
}

BudgetGrant MemoryBudget::TryAcquire(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!FitsLocked(0, bytes)) return BudgetGrant();
  TakeLocked(bytes);
  return BudgetGrant(this, bytes);
}

BudgetGrant MemoryBudget::Acquire(uint64_t bytes, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex);
  while (!FitsLocked(0, bytes)) {
    if (cancelled && cancelled()) return BudgetGrant();
    released.wait_for(lock, kCancelLook);
  }
  TakeLocked(bytes);
  return BudgetGrant(this, bytes);
}

void MemoryBudget::SetLimit(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    limit = bytes;
  }
  released.notify_all();
}

uint64_t MemoryBudget::Limit() const {
  std::lock_guard<std::mutex> lock(mutex);
  return limit;
}

uint64_t MemoryBudget::InUse() const {
  std::lock_guard<std::mutex> lock(mutex);
  return inUse;
}

uint64_t MemoryBudget::Peak() const {
  std::lock_guard<std::mutex> lock(mutex);
  return peak;
}

BudgetGrant& BudgetGrant::operator=(BudgetGrant&& other) noexcept {
  if (this != &other) {
    Reset();
    budget = other.budget;
    bytes = other.bytes;
    other.budget = nullptr;
    other.bytes = 0;
  }
  return *this;
}

void BudgetGrant::Reset() {
  if (budget != nullptr) budget->Release(bytes);
  budget = nullptr;
  bytes = 0;
}

bool BudgetGrant::TryResize(MemoryBudget& on, uint64_t total) {
  if (budget != &on) {
    Reset();
    BudgetGrant fresh = on.TryAcquire(total);
    if (!fresh.Held()) return false;
    *this = std::move(fresh);
    return true;
  }
  // Shrinking hands the surplus back at once, which may wake a waiting Acquire. For example, 100
  // to 60 releases 40; an equal size releases nothing.
  if (total <= bytes) {
    const uint64_t spare = bytes - total;
    bytes = total;
    if (spare != 0) on.Release(spare);
    return true;
  }
  std::lock_guard<std::mutex> lock(on.mutex);
  // Growth passes this grant's own bytes as the held amount. A grant that is all the budget holds
  // may therefore grow past the limit, while any other grant must fit its difference under it.
  if (!on.FitsLocked(bytes, total - bytes)) return false;
  on.TakeLocked(total - bytes);
  bytes = total;
  return true;
}
