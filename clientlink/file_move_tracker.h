#pragma once
// FileMoveTracker: the client's report of the data files it moves to new
// folders (after the options changed them): the counters the moving-files
// dialog shows, and the moves not reported done, which the launcher carries
// out itself when it exits. No window code: the windows read it.
//
// Thread rule: UI thread only (the pipe reader hands over copies).
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string_view>

#include "foundation/string.h"

class ConfigStore;

struct FileMoveItem {
  String source;
  String destination;
  int32_t status = 0;  // 0 moved, otherwise an error number; 0 while pending
};

class FileMoveTracker {
 public:
  // What the dialog should do after a report.
  enum class DialogStep { Close, Update };

  // A batch begins: every counter and flag reset, pending moves discarded.
  void Begin();
  // The reports of a batch; false (nothing changed) before any Begin.
  bool Started(const String& source, const String& destination);
  // result 0: counted moved, the first pending item equal in both paths is
  // removed (none found: nothing removed). Otherwise counted failed, the
  // item stays pending for the exit.
  bool Finished(int32_t result, const String& source, const String& destination);
  bool AllQueued();

  // True while a batch is running and not every move is accounted for.
  bool Incomplete() const;
  // Closes the batch (sets closed) once all moves are announced and at
  // least as many results as starts came in (an unmatched success can make
  // more); afterwards every report only closes.
  DialogStep NextDialogStep();
  // True while the batch that is not closed has a started move: the
  // dialog has something to show.
  bool HasOpenBatch() const;
  // The gauge: range at least 1, value within it.
  int32_t GaugeRange() const;
  int32_t GaugeValue() const;

  // Hands the pending moves over (for the exit) and leaves the list empty.
  std::deque<FileMoveItem> TakePending();

  uint8_t active = 0;
  uint8_t finished = 0;
  uint8_t closed = 0;
  int32_t moved = 0;
  int32_t pending = 0;
  int32_t failed = 0;
  int32_t total = 0;
  std::deque<FileMoveItem> pendingItems;  // in the order the moves started
};

// The localised template with its "%s" filled in order; a "%s" left over
// when the values run out becomes empty. Nothing else is a directive.
String FillMoveTemplate(std::string_view text, std::initializer_list<std::string_view> values);

// The part of a path after its last '/', ':' or '\' (all of it without one).
std::string_view MoveFileName(std::string_view path);

// The error box text for a failed move: "kvr_cannot_move_file" with the
// file name, the system's text of the error number, "kvr_retry_move_at_exit".
// store may be null (keys are used as they are).
String FileMoveFailedText(const ConfigStore* store, const String& source, int32_t result);

// The error box text of a move error reported by the client: kind 1
// "kvr_cannot_move_file_to_file" with both paths and the error number's
// text; kind 0 "Error: " and the client's text; any other kind empty.
String MoveErrorText(const ConfigStore* store, uint8_t kind, uint16_t errorNumber, const String& source,
                     const String& destination, const String& text);
