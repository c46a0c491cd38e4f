/*
 * Writes and reads the client protocol's message header in whichever form the connection uses, and
 * cuts UTF-8 text to a byte limit. BeginMessage and ReadHeader both consult UsesShortHeader, so
 * once ReadHeader lowers protocolVersion during the handshake, every later message in both
 * directions uses the one-byte form.
 */
#include "clientlink/message_connection.h"

MessageConnection::MessageConnection(const String& name, bool createsFifo) : PipeConnection(name, createsFifo) {}

void MessageConnection::BeginMessage(PipeMessage& message, ClientMessageType type, uint16_t version,
                                     uint64_t payloadSize) const {
  if (UsesShortHeader()) {
    // A payload of 50 bytes reserves 51 here and 54 under the long header.
    message.Reserve(payloadSize + 1);
    message.AppendU8(static_cast<uint8_t>(type));
  } else {
    message.Reserve(payloadSize + 4);
    message.AppendU16(static_cast<uint16_t>(type));
    message.AppendU16(version);
  }
}

bool MessageConnection::ReadHeader(PipeMessage& message, bool awaitingHello, uint16_t* type, uint16_t* version) {
  // A client speaking the short header sends a hello of 1 to 3 bytes.
  if (awaitingHello && message.size < 4) protocolVersion = 1;
  *version = 0;
  if (UsesShortHeader()) {
    uint8_t shortType;
    if (!message.ReadU8(&shortType)) return false;
    *type = shortType;
    return true;
  }
  return message.ReadU16(type) && message.ReadU16(version);
}

void ShortenUtf8(String& text, uint64_t maxBytes) {
  if (text.size() <= maxBytes) return;
  size_t cut = static_cast<size_t>(maxBytes);
  // Back off over continuation bytes to the start of the cut character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}
