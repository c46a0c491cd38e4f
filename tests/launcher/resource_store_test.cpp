// The embedded files: each a zlib stream inflated once on first use; damaged
// streams fail cleanly and stay retryable.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "launcher/resource_store.h"
#include "launcher/resource_store_embedded.h"

#include "tests/support/wx_test_main.h"

namespace {

// Reads a file below the splash resources folder whole, as raw bytes; a path that cannot be opened
// yields an empty vector, so a comparison against it fails instead of stopping the test.
std::vector<uint8_t> SourceFile(const String& relative) {
  std::ifstream in(String(LAUNCHER_SOURCE_DIR) + "/resources/splash/" + relative, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Linear search of the embedded table by exact name, null when nothing matches; the tests below
// borrow real streams from it to damage or re-register.
const EmbeddedFile* Embedded(const String& name) {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i)
    if (name == kEmbeddedFiles[i].name) return &kEmbeddedFiles[i];
  return nullptr;
}

TEST(ResourceStore, NineFilesEachALevelNineStreamOfItsSource) {
  const char* names[] = {"LauncherConfig.xml",
                         "client_loading_app_background.png",
                         "client_loading_app_btn_close.png",
                         "client_loading_app_btn_options.png",
                         "client_loading_app_character.png",
                         "client_loading_app_quelt_logo.png",
                         "client_loading_app_progress_back.png",
                         "client_loading_app_progress_bar.png",
                         "museosans_300.otf"};
  // The loops below index names with a literal 9, so this count must hold first.
  ASSERT_EQ(kEmbeddedFileCount, 9u);
  ResourceStore store;
  RegisterEmbeddedResources(store);
  EXPECT_EQ(store.Count(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(kEmbeddedFiles[i].name, names[i]);  // registration order
    ASSERT_GE(kEmbeddedFiles[i].size, 2u);
    // 0x78 then 0xDA is the zlib header for a 32 KiB window at the highest compression level.
    EXPECT_EQ(kEmbeddedFiles[i].stream[0], 0x78);
    EXPECT_EQ(kEmbeddedFiles[i].stream[1], 0xDA);
    // Registering only records the compressed stream; nothing is inflated yet.
    EXPECT_FALSE(store.IsInflated(names[i]));
  }
  // The bound i + 1 < 9 stops before the last entry, the font, so eight files are inflated while
  // the font is left untouched.
  for (size_t i = 0; i + 1 < 9; ++i) {
    SCOPED_TRACE(names[i]);
    const std::vector<uint8_t>* bytes = store.Get(names[i]);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, SourceFile(names[i]));
  }
  // Nothing asks for the font, so it stays compressed.
  EXPECT_FALSE(store.IsInflated("museosans_300.otf"));
  const std::vector<uint8_t>* font = store.Get("museosans_300.otf");
  ASSERT_NE(font, nullptr);
  // The font's embedded name differs from its source: its bytes match a file under fonts/ with
  // another name.
  EXPECT_EQ(*font, SourceFile("fonts/Cantarell-Light.otf"));
}

TEST(ResourceStore, SecondGetReturnsTheSameBytesWithoutInflatingAgain) {
  ResourceStore store;
  RegisterEmbeddedResources(store);
  const std::vector<uint8_t>* first = store.Get("LauncherConfig.xml");
  ASSERT_NE(first, nullptr);
  // The data pointer is kept to show that the second Get hands back the same vector and storage
  // rather than inflating into a new buffer.
  const uint8_t* data = first->data();
  const std::vector<uint8_t>* second = store.Get("LauncherConfig.xml");
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->data(), data);
  ASSERT_GE(first->size(), 3u);
  // EF BB BF is the UTF-8 byte order mark; the loop then checks that every LF follows a CR, so the
  // CRLF line ends survive compression.
  EXPECT_EQ((*first)[0], 0xEF);
  EXPECT_EQ((*first)[1], 0xBB);
  EXPECT_EQ((*first)[2], 0xBF);
  for (size_t i = 0; i < first->size(); ++i) {
    if ((*first)[i] == '\n') {
      ASSERT_TRUE(i > 0 && (*first)[i - 1] == '\r') << "bare LF at " << i;
    }
  }
}

TEST(ResourceStore, UnknownNamesAreNullAndAddNothing) {
  ResourceStore store;
  RegisterEmbeddedResources(store);
  // Lookup is exact and case-sensitive, with no trimming, and a miss registers nothing, so the
  // count stays at nine.
  for (const char* name : {"LauncherConfig", "", "launcherconfig.xml", "LauncherConfig.xml "})
    EXPECT_EQ(store.Get(name), nullptr) << "'" << name << "'";
  EXPECT_EQ(store.Get(nullptr), nullptr);
  EXPECT_EQ(store.Count(), 9u);
}

TEST(ResourceStore, DamagedStreamsFailAndStayRetryable) {
  const EmbeddedFile* layout = Embedded("LauncherConfig.xml");
  ASSERT_NE(layout, nullptr);
  std::vector<uint8_t> corrupt(layout->stream, layout->stream + layout->size);
  // Flipping two bytes in the middle damages the deflate body. With a second byte of 0x00, 0x7800
  // = 30720 leaves 30 after division by 31, so the zlib header check fails.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  std::vector<uint8_t> badHeader(layout->stream, layout->stream + layout->size);
  badHeader[1] = 0x00;  // header check fails
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"cut short", std::vector<uint8_t>(layout->stream, layout->stream + layout->size / 2)},
      {"only the header", std::vector<uint8_t>(layout->stream, layout->stream + 2)},
      {"empty", {}},
      {"corrupt body", corrupt},
      {"bad header", badHeader},
      {"checksum cut off", std::vector<uint8_t>(layout->stream, layout->stream + layout->size - 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceStore store;
    // Each case gets a fresh store, and the case's bytes outlive it within the iteration.
    store.Register("broken.xml", c.bytes.data(), c.bytes.size());
    EXPECT_EQ(store.Get("broken.xml"), nullptr);
    EXPECT_FALSE(store.IsInflated("broken.xml"));
    // A failed inflate is not remembered as a result: the second Get tries again and fails the
    // same way.
    EXPECT_EQ(store.Get("broken.xml"), nullptr);  // tried again, same result
    // The compressed copy is kept: the intact stream registered under the
    // same name inflates afterwards.
    store.Register("broken.xml", layout->stream, layout->size);
    // Registering under the same name replaces the damaged stream, so the next Get inflates
    // successfully.
    EXPECT_NE(store.Get("broken.xml"), nullptr);
  }
}

TEST(ResourceStore, PicturesDecodeWithTheirSizesAndChannels) {
  // The image handlers must be registered before any PNG bytes can be decoded into a bitmap.
  RegisterImageHandlers();
  ResourceStore store;
  RegisterEmbeddedResources(store);
  struct Picture {
    const char* name;
    int width, height;
    bool alpha;
  } pictures[] = {
      {"client_loading_app_background", 738, 498, true},   {"client_loading_app_btn_close", 24, 72, true},
      {"client_loading_app_btn_options", 32, 96, false},   {"client_loading_app_character", 392, 277, true},
      {"client_loading_app_quelt_logo", 119, 36, true},    {"client_loading_app_progress_back", 434, 32, true},
      {"client_loading_app_progress_bar", 412, 10, false},
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    // The loader appends ".png" to the name, then decodes the inflated bytes.
    wxBitmap bitmap = LoadBitmapResource(store, p.name);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetWidth(), p.width);
    EXPECT_EQ(bitmap.GetHeight(), p.height);
    EXPECT_EQ(bitmap.ConvertToImage().HasAlpha(), p.alpha);
  }
  // The extension is added by the loader: a name that carries it already is
  // looked for with a second one.
  EXPECT_FALSE(LoadBitmapResource(store, "client_loading_app_background.png").IsOk());
  // "LauncherConfig.png" is not registered, so the bitmap is invalid.
  EXPECT_FALSE(LoadBitmapResource(store, "LauncherConfig").IsOk());
  // Bytes that are not a PNG give an invalid bitmap, quietly.
  const EmbeddedFile* layout = Embedded("LauncherConfig.xml");
  // Under this name the store inflates to XML, not a PNG, so decoding fails without an error being
  // raised.
  store.Register("not_a_picture.png", layout->stream, layout->size);
  EXPECT_FALSE(LoadBitmapResource(store, "not_a_picture").IsOk());
}

// The splash cuts five pictures out of the background and three out of each
// button file: every file is decoded once, and a name registered anew is
// decoded anew.
TEST(ResourceStore, EachPictureIsDecodedOnce) {
  RegisterImageHandlers();
  ResourceStore store;
  RegisterEmbeddedResources(store);
  const wxBitmap first = LoadBitmapResource(store, "client_loading_app_btn_close");
  ASSERT_TRUE(first.IsOk());
  // IsSameAs holds because the second load returns the cached bitmap rather than decoding again.
  EXPECT_TRUE(LoadBitmapResource(store, "client_loading_app_btn_close").IsSameAs(first));
  const EmbeddedFile* bar = Embedded("client_loading_app_progress_bar.png");
  // Re-registering the name with the progress bar's stream drops the cached bitmap; its width of
  // 412 proves the new bytes were decoded.
  store.Register("client_loading_app_btn_close.png", bar->stream, bar->size);
  const wxBitmap second = LoadBitmapResource(store, "client_loading_app_btn_close");
  ASSERT_TRUE(second.IsOk());
  EXPECT_FALSE(second.IsSameAs(first));
  EXPECT_EQ(second.GetWidth(), 412);
}

}  // namespace

// The shared wx test runner starts the framework and runs every test here.
int main(int argc, char** argv) { return RunWxTests(argc, argv); }
