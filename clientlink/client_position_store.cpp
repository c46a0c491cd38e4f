/*
 * Holds the stored client position as Base64 text plus up to four values from the old window
 * group, all under one mutex. Blob decodes the text, or else packs the old values big-endian.
 * Store replaces the text and marks it unsaved, and TakeUnsaved hands that text out once for the
 * UI thread's write-back.
 */
#include "clientlink/client_position_store.h"

#include "foundation/base64.h"
#include "foundation/byte_buffer.h"

#include "clientlink/client_link_host.h"

namespace {

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '*' || c == '-';
}

// The bytes the text really holds: the decoder's buffer is sized for the whole
// text (padding included), so it is cut back to what the digits before the
// first non-digit encode.
String DecodeExactly(const String& text) {
  ByteBuffer buffer;
  Base64Decode(text, buffer);
  size_t digits = 0;
  while (digits < text.size() && IsBase64Digit(text[digits])) ++digits;
  // Each 4 digits give 3 bytes, and a tail of 2 or 3 digits gives 1 or 2 more; a lone tail digit
  // gives none. For example "AAE=" stops at '=' after 3 digits, which gives 0*3+2 = 2 bytes.
  size_t length = digits / 4 * 3;
  if (digits % 4 == 2) length += 1;
  if (digits % 4 == 3) length += 2;
  // The length never exceeds what the decoder actually produced.
  if (length > buffer.Size()) length = buffer.Size();
  return String(reinterpret_cast<const char*>(buffer.Data()), length);
}

void AppendBigEndian32(String& out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // Most significant byte first, after the cast to unsigned, so negative values keep their bit
  // pattern; four values make the 16-byte blob.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

}  // namespace

void ClientPositionStore::Load(ClientLinkHost& host) {
  String stored;
  // A failed read leaves the text empty, so Blob falls back to the old values.
  if (!host.ReadSettingText("client_position", &stored)) stored.clear();
  std::optional<std::array<int32_t, 4>> old;
  int32_t values[4];
  if (host.ReadLegacyWindowFrame(values)) old = std::array<int32_t, 4>{values[0], values[1], values[2], values[3]};
  Set(stored, old);
}

void ClientPositionStore::Set(const String& base64Text, std::optional<std::array<int32_t, 4>> legacyValues) {
  MutexLock lock(mutex);
  text = base64Text;
  legacy = legacyValues;
  // Freshly loaded text matches the store, so there is nothing to write back.
  unsaved = false;
}

std::optional<String> ClientPositionStore::Blob() const {
  MutexLock lock(mutex);
  if (!text.empty()) {
    String blob = DecodeExactly(text);
    // Text that decodes to no bytes also falls back to the old values.
    if (!blob.empty()) return blob;
  }
  if (!legacy) return std::nullopt;
  String blob;
  for (int32_t value : *legacy) AppendBigEndian32(blob, value);
  return blob;
}

String ClientPositionStore::Store(const String& blob) {
  String encoded;
  // The encoding is done before the lock is taken, so the mutex guards only the swap of the text.
  Base64Encode(encoded, blob.data(), blob.size(), GetBase64Codec().standard);
  MutexLock lock(mutex);
  text = encoded;
  unsaved = true;
  return encoded;
}

bool ClientPositionStore::TakeUnsaved(String* base64Text) {
  MutexLock lock(mutex);
  if (!unsaved) return false;
  unsaved = false;
  *base64Text = text;
  return true;
}
