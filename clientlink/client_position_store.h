#pragma once
// ClientPositionStore: the link's copy of the stored client window position.
// The settings store belongs to the UI thread, so the pipe reader never
// touches it: the copy is filled on the UI thread before the pipe threads
// start, read and changed by the reader under its mutex, and written back to
// the settings store on the UI thread.
//
// Thread rule: thread-safe (one mutex guards every member).
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/mutex.h"

#include "foundation/string.h"

class ClientLinkHost;

class ClientPositionStore {
 public:
  // UI thread: reads "client_position" and the old window group.
  void Load(ClientLinkHost& host);
  // The blob to send in the hello reply: the decoded bytes of
  // "client_position", else the 16-byte blob migrated from the old values,
  // else none.
  std::optional<String> Blob() const;
  // Stores a new blob; returns its Base64 text for the write-back.
  String Store(const String& blob);
  // The text to write back to the settings store when it changed since the
  // last call (or since Load); false when there is nothing new.
  bool TakeUnsaved(String* base64Text);
  // Direct set-up (tests and Load).
  void Set(const String& base64Text, std::optional<std::array<int32_t, 4>> legacy);

 private:
  mutable Mutex mutex;
  String text GUARDED_BY(mutex);
  std::optional<std::array<int32_t, 4>> legacy GUARDED_BY(mutex);
  bool unsaved GUARDED_BY(mutex) = false;
};
