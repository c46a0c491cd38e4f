#include "app/app_hooks.h"

#include <memory>
#include <utility>

#include "clientlink/client_link.h"
#include "clientlink/file_move_tracker.h"

#include "app/deferred_moves.h"

bool ExitCodeIsClientStatus = false;

void AppFinishDeferredMoves() {
  ClientLink* link = TheClientLink();
  if (link == nullptr) return;
  std::unique_ptr<FileMoveTracker> tracker = std::move(link->fileMoveTracker);
  if (!tracker) return;
  // In the order the client announced them; a failure leaves both paths.
  for (const FileMoveItem& item : tracker->TakePending()) FinishDeferredMove(item.source, item.destination);
}
