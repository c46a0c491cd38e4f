/*
 * Counts one batch of client-reported folder moves for the moving-files dialog and keeps the moves
 * not yet done. Begin opens a batch; Started, Finished and AllQueued change anything only after
 * that. The free functions build the localised error texts by filling "%s" templates.
 */
#include "clientlink/file_move_tracker.h"

#include <utility>

#include "foundation/errno_text.h"

#include "launcher/config_store.h"

void FileMoveTracker::Begin() {
  active = 1;
  finished = 0;
  closed = 0;
  moved = pending = failed = total = 0;
  pendingItems.clear();
}

bool FileMoveTracker::Started(const String& source, const String& destination) {
  if (!active) return false;
  ++pending;
  ++total;
  pendingItems.push_back({source, destination, 0});
  return true;
}

bool FileMoveTracker::Finished(int32_t result, const String& source, const String& destination) {
  if (!active) return false;
  // A failed move stays in pendingItems and in pending, so the exit retries it.
  if (result != 0) {
    ++failed;
    return true;
  }
  ++moved;
  // A success with no matching start still raises moved, so moved + failed can exceed total.
  for (auto it = pendingItems.begin(); it != pendingItems.end(); ++it) {
    if (it->source == source && it->destination == destination) {
      pendingItems.erase(it);
      --pending;
      break;
    }
  }
  return true;
}

bool FileMoveTracker::AllQueued() {
  if (!active) return false;
  finished = 1;
  return true;
}

// For example, with total 3, moved 2, failed 1 and all queued, the batch is complete.
bool FileMoveTracker::Incomplete() const { return active && (!finished || moved + failed < total); }

FileMoveTracker::DialogStep FileMoveTracker::NextDialogStep() {
  // ">=": a success with no matching start still counts, and "equal" would
  // then never close the batch.
  if (closed || (finished && moved + failed >= total)) {
    closed = 1;
    return DialogStep::Close;
  }
  return DialogStep::Update;
}

bool FileMoveTracker::HasOpenBatch() const { return active && !closed && total > 0; }

// An empty batch still gets range 1, so the gauge never has a zero range.
int32_t FileMoveTracker::GaugeRange() const { return total > 1 ? total : 1; }

int32_t FileMoveTracker::GaugeValue() const {
  const int32_t done = moved + failed;
  // Clamped because unmatched successes can push done past total: total 2 and done 3 show 2.
  return done < total ? done : total;
}

std::deque<FileMoveItem> FileMoveTracker::TakePending() {
  std::deque<FileMoveItem> items = std::move(pendingItems);
  // The moved-from deque is cleared so that it is certainly empty for the next reports.
  pendingItems.clear();
  pending = 0;
  return items;
}

String FillMoveTemplate(std::string_view text, std::initializer_list<std::string_view> values) {
  String out;
  out.reserve(text.size());
  auto value = values.begin();
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t hit = text.find("%s", pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    // With no values left, the "%s" is dropped: "%s to %s" with {"a"} gives "a to ".
    if (value != values.end()) out.append(*value++);
    pos = hit + 2;
  }
  // Text after the last "%s", or all of it when there is none, is kept unchanged.
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string_view MoveFileName(std::string_view path) {
  // For example "C:\data\f.dat" and "/a/f.dat" both give "f.dat".
  const size_t cut = path.find_last_of("/:\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

String FileMoveFailedText(const ConfigStore* store, const String& source, int32_t result) {
  String errnoText;
  String out = FillMoveTemplate(Translate(store, "kvr_cannot_move_file"), {MoveFileName(source)});
  out += "\n\n";
  // The move's result is given to FormatErrno as an error number.
  out += FormatErrno(errnoText, result);
  out += "\n\n";
  out += Translate(store, "kvr_retry_move_at_exit");
  return out;
}

String MoveErrorText(const ConfigStore* store, uint8_t kind, uint16_t errorNumber, const String& source,
                     const String& destination, const String& text) {
  if (kind == 1) {
    String errnoText;
    String out = FillMoveTemplate(Translate(store, "kvr_cannot_move_file_to_file"), {source, destination});
    out += "\n\n";
    out += FormatErrno(errnoText, errorNumber);
    return out;
  }
  if (kind == 0) return "Error: " + text;
  return String();
}
