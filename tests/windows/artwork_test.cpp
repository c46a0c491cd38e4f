// The committed splash artwork is exactly what its generator paints: running
// tools/make_artwork/make_artwork.py again reproduces the layout byte for byte
// and every picture's header and pixels (compared inflated, so another zlib
// build's compressed bytes do not matter). The background alone takes most
// of a minute to paint and is left out.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <zlib.h>

#include "foundation/string.h"

namespace {

String Read(const String& path) {
  std::ifstream in(path, std::ios::binary);
  return String(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// IHDR followed by the inflated IDAT data of a PNG; empty when it is none.
String PngPayload(const String& png) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  String header, packed;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(png.data() + pos);
    const size_t length = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
    if (pos + 12 + length > png.size()) return {};
    const String type = png.substr(pos + 4, 4), data = png.substr(pos + 8, length);
    if (type == "IHDR") header = data;
    if (type == "IDAT") packed += data;
    pos += 12 + length;
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return {};
  zs.next_in = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  String pixels;
  char chunk[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    pixels.append(chunk, sizeof chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? header + pixels : String();
}

TEST(SplashArtwork, GeneratorReproducesTheCommittedFiles) {
  char dir[] = "/tmp/artwork_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const String src = String(LAUNCHER_SOURCE_DIR);
  const String command = "python3 '" + src + "/tools/make_artwork/make_artwork.py' '" + dir +
                         "' layout close options bar back logo character icon";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name :
       {"LauncherConfig.xml", "client_loading_app_btn_close.png", "client_loading_app_btn_options.png",
        "client_loading_app_progress_bar.png", "client_loading_app_progress_back.png",
        "client_loading_app_quelt_logo.png", "client_loading_app_character.png", "vostrahel-launcher-48.png",
        "vostrahel-launcher-128.png", "vostrahel-launcher-256.png"}) {
    SCOPED_TRACE(name);
    const String made = Read(String(dir) + "/" + name), committed = Read(src + "/resources/splash/" + name);
    ASSERT_FALSE(made.empty());
    if (String(name).ends_with(".png")) {
      const String payload = PngPayload(made);
      ASSERT_FALSE(payload.empty());
      EXPECT_TRUE(payload == PngPayload(committed)) << "regenerate with tools/make_artwork";
    } else {
      EXPECT_TRUE(made == committed) << "regenerate with tools/make_artwork";
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
