/*
 * Builds and reads protocol payloads in one byte vector around a shared cursor: builders write
 * within the room size records, readers take fields bounded by size. Integers go high byte first,
 * floats as their raw 32-bit pattern, and a failed call leaves the cursor unchanged.
 */
#include "clientlink/pipe_message.h"

#include <cstring>

void PipeMessage::Reserve(uint64_t bytes) {
  data.assign(bytes, 0);
  size = bytes;
  cursor = 0;
}

PipeMessage PipeMessage::FromBytes(const void* bytes, size_t length) {
  PipeMessage message;
  const uint8_t* begin = static_cast<const uint8_t*>(bytes);
  message.data.assign(begin, begin + length);
  message.size = length;
  return message;
}

bool PipeMessage::AppendBytes(const void* bytes, size_t length) {
  // The room test is written as length > size - cursor, which cannot overflow: size 10, cursor 8,
  // length 3 exceeds the 2 left, so nothing is written.
  if (cursor > size || length > size - cursor || cursor + length > data.size()) return false;
  if (length != 0) std::memcpy(data.data() + cursor, bytes, length);
  cursor += length;
  return true;
}

bool PipeMessage::AppendU8(uint8_t value) { return AppendBytes(&value, 1); }

bool PipeMessage::AppendU16(uint16_t value) {
  // High byte first: 258 becomes 0x01 0x02, the order ReadU16 rebuilds.
  const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  return AppendBytes(b, 2);
}

bool PipeMessage::AppendI16(int16_t value) { return AppendU16(static_cast<uint16_t>(value)); }

bool PipeMessage::AppendU32(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  return AppendBytes(b, 4);
}

bool PipeMessage::AppendU64(uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(value >> (56 - 8 * i));
  return AppendBytes(b, 8);
}

bool PipeMessage::AppendFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return AppendU32(bits);
}

bool PipeMessage::AppendString(const String& text) {
  // Text and zero byte are checked together: with 6 bytes left, "hello" fits and "hello!" is
  // refused before any byte is written.
  if (cursor > size || text.size() + 1 > size - cursor) return false;
  AppendBytes(text.data(), text.size());
  return AppendU8(0);
}

bool PipeMessage::AppendBlob(const void* bytes, size_t length) {
  // The 65,535 cap keeps the length exact in its u16 prefix; the room test counts the prefix's 2
  // bytes.
  if (length > 65535 || cursor > size || length + 2 > size - cursor) return false;
  AppendU16(static_cast<uint16_t>(length));
  return AppendBytes(bytes, length);
}

bool PipeMessage::Skip(uint64_t bytes) {
  if (bytes > Remaining()) return false;
  cursor += bytes;
  return true;
}

bool PipeMessage::ReadU8(uint8_t* value) {
  if (Remaining() < 1) return false;
  *value = data[cursor++];
  return true;
}

bool PipeMessage::ReadU16(uint16_t* value) {
  if (Remaining() < 2) return false;
  *value = uint16_t(uint16_t(data[cursor]) << 8 | data[cursor + 1]);
  cursor += 2;
  return true;
}

bool PipeMessage::ReadI16(int16_t* value) {
  uint16_t raw;
  if (!ReadU16(&raw)) return false;
  *value = static_cast<int16_t>(raw);
  return true;
}

bool PipeMessage::ReadU64(uint64_t* value) {
  if (Remaining() < 8) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | data[cursor + i];
  cursor += 8;
  *value = v;
  return true;
}

bool PipeMessage::ReadFloat(float* value) {
  if (Remaining() < 4) return false;
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 8 | data[cursor + i];
  cursor += 4;
  std::memcpy(value, &bits, 4);
  return true;
}

bool PipeMessage::ReadString(String* text) {
  const uint64_t remaining = Remaining();
  if (remaining == 0) return false;
  const uint8_t* start = data.data() + cursor;
  // Searching only the remaining payload means a zero byte past size never ends a string.
  const void* end = std::memchr(start, 0, remaining);
  if (end == nullptr) return false;  // no zero byte inside the payload
  const size_t length = static_cast<const uint8_t*>(end) - start;
  text->assign(reinterpret_cast<const char*>(start), length);
  // The + 1 steps over the zero byte; a lone zero yields an empty string.
  cursor += length + 1;
  return true;
}

bool PipeMessage::ReadBlob(String* bytes) {
  const uint64_t start = cursor;
  uint16_t length;
  if (!ReadU16(&length)) return false;
  if (length > Remaining()) {
    // Rewinds past the length just read, so a blob cut short leaves the cursor at its prefix.
    cursor = start;
    return false;
  }
  bytes->assign(reinterpret_cast<const char*>(data.data() + cursor), length);
  cursor += length;
  return true;
}
