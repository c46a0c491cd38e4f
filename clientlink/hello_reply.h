#pragma once
// The hello reply, built from plain values so that its bytes can be checked
// alone. Fields by header version v: 8 reserved zero bytes, cache folder,
// user folder, launcher protocol (4); from v 2 the use-default-settings byte;
// from v 3 flags, title and six size limits; from v 4 the stored position
// blob when there is one (flag 4).
//
// Thread rule: pure functions.
#include <cstdint>
#include <optional>

#include "foundation/string.h"

#include "clientlink/message_connection.h"
#include "clientlink/pipe_message.h"

struct HelloReplyFields {
  uint16_t version = 0;  // the hello's header version (0 under the short header)
  String cacheFolder;
  String userFolder;
  uint8_t useDefaultSettings = 0;
  String title;
  // min width, min height, max width, max height, preferred width, height.
  uint16_t sizes[6] = {500, 300, 3840, 2160, 1024, 768};
  std::optional<String> position;
};

// A configuration size as it goes into the reply: saturated to 0..65,535.
uint16_t SaturateToU16(int64_t value);

// Builds the reply with `connection`'s header form. A position blob that would
// carry the reply past 65,535 bytes with the whole title is left out; a
// title too long for the frame on its own is cut between characters.
void BuildHelloReply(const MessageConnection& connection, const HelloReplyFields& fields, PipeMessage& message);
