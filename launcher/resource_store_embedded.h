#pragma once
// The table of embedded files that the build generates (tools/embed_resources
// writes it from resources/splash/): each file as one complete zlib stream,
// in the order the application registers them.
//
// Thread rule: constant data, readable from any thread.
#include <cstddef>
#include <cstdint>

struct EmbeddedFile {
  const char* name;
  const uint8_t* stream;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;
