#pragma once
// MessageConnection: a PipeConnection that speaks the client protocol's
// message header. Two forms: the long header (protocol 3 and above: type and
// version as big-endian u16 each) and the short header (below 3: the type as
// one byte, no version). The link starts with the long header and switches
// to the short one for good when a message shorter than 4 bytes arrives while
// the client's hello is awaited.
//
// Thread rule: protocolVersion is written by the reader thread during the
// handshake and read by every sender; it is atomic.
#include <atomic>
#include <cstdint>

#include "clientlink/pipe_connection.h"
#include "clientlink/pipe_message.h"

class MessageConnection : public PipeConnection {
 public:
  static constexpr int32_t kLauncherProtocol = 4;

  MessageConnection(const String& name, bool createsFifo);

  // Starts `message`: reserves header + payloadSize bytes and writes the
  // header in the form in use. The caller appends exactly payloadSize bytes.
  void BeginMessage(PipeMessage& message, ClientMessageType type, uint16_t version, uint64_t payloadSize) const;
  // Reads the header of a received message. `awaitingHello` allows the switch
  // to the short header. False when the payload is shorter than its header.
  bool ReadHeader(PipeMessage& message, bool awaitingHello, uint16_t* type, uint16_t* version);
  bool UsesShortHeader() const { return protocolVersion.load() < 3; }
  // Bytes of the header in the form in use.
  uint64_t HeaderSize() const { return UsesShortHeader() ? 1 : 4; }

  std::atomic<int32_t> protocolVersion{kLauncherProtocol};
};

// Cuts `text` to at most maxBytes bytes, never inside a UTF-8 character, so
// that a message carrying it fits one frame.
void ShortenUtf8(String& text, uint64_t maxBytes);
