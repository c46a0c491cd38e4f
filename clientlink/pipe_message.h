#pragma once
// PipeMessage: one message of the client protocol, and ClientMessageType, the
// numbered message types.
//
// Byte rules of every payload: integers big-endian, floats IEEE 754 single
// precision big-endian, strings ended by one zero byte, blobs a big-endian
// u16 length followed by that many bytes, no padding. Only the transport's
// frame length (pipe_endpoint.h) is in host order.
//
// Thread rule: a PipeMessage is a plain value used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/string.h"

enum class ClientMessageType : uint16_t {
  Hello = 0,
  HelloReply = 1,
  IgnoredEightBytes = 2,
  ClientWindowShown = 3,
  LoggedIn = 4,
  LoggedOut = 5,
  IgnoredOneByte = 9,
  CloseRequest = 11,
  StopWatchdog = 12,
  LoadProgress = 13,
  FoldersChanged = 14,
  MoveError = 15,
  MoveBegin = 16,
  FileMoveStarted = 17,
  FileMoveFinished = 18,
  AllMovesQueued = 19,
  QueryDataSizes = 20,
  DataSizes = 21,
  ClientStatus = 22,
  ClientFlagEvent = 24,
  WindowPosition = 26,
  ShowOptions = 27,
  MenuTexts = 28,
  OpenTerms = 29,
  OpenPrivacy = 30,
  LauncherWindowGone = 31,
  QuitRequest = 32,
};

// The largest payload one frame can carry.
constexpr uint64_t kMaxPipePayload = 65535;

struct PipeMessage {
  // Received: the payload length. Being built: the room reserved.
  uint64_t size = 0;
  std::vector<uint8_t> data;
  // Received: the read position. Being built: the bytes written so far
  // (what PipeEndpoint::Send sends).
  uint64_t cursor = 0;

  // Makes room for `bytes` zero bytes and rewinds the cursor.
  void Reserve(uint64_t bytes);
  // A received message holding exactly these bytes, read position 0.
  static PipeMessage FromBytes(const void* bytes, size_t length);

  // Builders: write at the cursor and advance it. Each returns false and
  // writes nothing when the reserved room would be exceeded.
  bool AppendU8(uint8_t value);
  bool AppendU16(uint16_t value);
  bool AppendI16(int16_t value);
  bool AppendU32(uint32_t value);
  bool AppendU64(uint64_t value);
  bool AppendFloat(float value);
  bool AppendString(const String& text);  // with its zero byte
  bool AppendBytes(const void* bytes, size_t length);
  bool AppendBlob(const void* bytes, size_t length);  // u16 length + bytes; false above 65,535

  // Readers: take a field at the cursor and advance past it. Each is bounded
  // by `size`: when the field does not fit, it returns false and the cursor
  // stays where it was.
  bool ReadU8(uint8_t* value);
  bool ReadU16(uint16_t* value);
  bool ReadI16(int16_t* value);
  bool ReadU64(uint64_t* value);
  bool ReadFloat(float* value);
  bool ReadString(String* text);  // up to its zero byte, which is skipped
  bool ReadBlob(String* bytes);
  bool Skip(uint64_t bytes);
  uint64_t Remaining() const { return cursor <= size ? size - cursor : 0; }
};
