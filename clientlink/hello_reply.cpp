#include "clientlink/hello_reply.h"

uint16_t SaturateToU16(int64_t value) {
  if (value < 0) return 0;
  if (value > 65535) return 65535;
  return static_cast<uint16_t>(value);
}

void BuildHelloReply(const MessageConnection& connection, const HelloReplyFields& fields, PipeMessage& message) {
  const uint16_t v = fields.version;
  const uint64_t header = connection.HeaderSize();
  uint64_t size = 8 + fields.cacheFolder.size() + 1 + fields.userFolder.size() + 1 + 2;
  if (v >= 2) size += 1;
  if (v >= 3) size += 15;  // the title's zero byte, the flags and the six sizes
  // The stored position goes only where it fits one frame beside the whole
  // title; the title is cut only when it alone is too long for the frame.
  const uint64_t titleSize = v >= 3 ? fields.title.size() : 0;
  const bool withBlob = v >= 4 && fields.position.has_value() &&
                        header + size + titleSize + 2 + fields.position->size() <= kMaxPipePayload;
  if (withBlob) size += 2 + fields.position->size();
  String title = fields.title;
  if (v >= 3) {
    ShortenUtf8(title, header + size < kMaxPipePayload ? kMaxPipePayload - header - size : 0);
    size += title.size();
  }

  connection.BeginMessage(message, ClientMessageType::HelloReply, v, size);
  const uint8_t reserved[8] = {};
  message.AppendBytes(reserved, sizeof reserved);
  message.AppendString(fields.cacheFolder);
  message.AppendString(fields.userFolder);
  message.AppendU16(MessageConnection::kLauncherProtocol);
  if (v >= 2) message.AppendU8(fields.useDefaultSettings);
  if (v >= 3) {
    message.AppendU16(withBlob ? 7 : 3);
    message.AppendString(title);
    for (uint16_t size16 : fields.sizes) message.AppendU16(size16);
  }
  if (withBlob) message.AppendBlob(fields.position->data(), fields.position->size());
}
