#pragma once
// MoveReportQueue: the client's folder-move reports on their way from the
// pipe reader, which reads them, to the UI thread, which hands them to the
// windows (the tracker and the moving-files dialog), one queued call per
// report and in the order they came. What the queued calls have not taken
// when the event loop ends stays here for the exit, which hands it over too:
// the tracker then holds every report the client sent before the moves
// deferred to the exit are carried out.
//
// Thread rule: thread-safe (one mutex).
#include <cstdint>
#include <deque>

#include "platform/mutex.h"

#include "foundation/string.h"

#include "clientlink/pipe_message.h"

struct MoveReport {
  ClientMessageType type =
      ClientMessageType::MoveBegin;  // MoveBegin, FileMoveStarted, FileMoveFinished or AllMovesQueued
  uint16_t result = 0;               // FileMoveFinished
  String source, destination;        // FileMoveStarted, FileMoveFinished
};

class MoveReportQueue {
 public:
  void Push(MoveReport report);
  // The oldest report, taken out; false when none waits.
  bool Take(MoveReport* report);

 private:
  Mutex mutex_;
  std::deque<MoveReport> reports_ GUARDED_BY(mutex_);
};
