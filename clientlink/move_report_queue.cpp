/*
 * One mutex guards the deque: Push appends at the back; Take moves out and pops the front.
 */
#include "clientlink/move_report_queue.h"

#include <utility>

void MoveReportQueue::Push(MoveReport report) {
  MutexLock lock(mutex_);
  reports_.push_back(std::move(report));
}

bool MoveReportQueue::Take(MoveReport* report) {
  MutexLock lock(mutex_);
  if (reports_.empty()) return false;
  *report = std::move(reports_.front());
  reports_.pop_front();
  return true;
}
