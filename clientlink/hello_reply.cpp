#include "clientlink/hello_reply.h"

uint16_t SaturateToU16(int64_t value) {
  if (value < 0) return 0;
  if (value > 65535) return 65535;
  return static_cast<uint16_t>(value);
}

void BuildHelloReply(const MessageConnection& connection, const HelloReplyFields& fields,
                     PipeMessage& message) {
  const uint16_t v = fields.version;
  const uint64_t header = connection.HeaderSize();
  uint64_t size = 8 + fields.cacheFolder.size() + 1 + fields.userFolder.size() + 1 + 2;
  if (v >= 2) size += 1;
  if (v >= 3) size += 15;  // the title's zero byte, the flags and the six sizes
  bool withBlob = v >= 4 && fields.position.has_value();
  // A reply that would not fit one frame goes without the stored position,
  // and then with as much of the title as fits.
  if (withBlob && header + size + 2 + fields.position->size() > kMaxPipePayload) withBlob = false;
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
