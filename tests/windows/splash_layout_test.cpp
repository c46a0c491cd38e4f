// The layout reader: the embedded description's values, every kind of
// rejection, and the lenient cases that are read over.
#include <cstring>

#include <gtest/gtest.h>
#include <wx/xml/xml.h>

#include "launcher/resource_store.h"

#include "windows/splash_layout.h"

#include "tests/support/wx_test_main.h"

namespace {

// Passes the string's bytes with their exact length and no terminating zero, so an empty string
// reaches the reader as a zero-length buffer, which the rejection test expects to fail.
bool Read(LauncherLayout& layout, const std::string& xml) {
  return ReadLayoutFromBytes(layout, reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
}

// A root around the given children.
std::string Doc(const std::string& body) { return "<?xml version=\"1.0\"?>\n<Main>\n" + body + "\n</Main>\n"; }

// A background with a 9-pixel shadow on each side and its alpha drawn off; reading it is expected
// to add four shadow strips to the overlays.
const char* kBackground =
    "<Background><Image name=\"client_loading_app_background\" shadowLeft=\"9\" shadowTop=\"9\" "
    "shadowRight=\"9\" shadowBottom=\"9\" alpha=\"off\"/></Background>";

// Each test decodes pictures when it asks for bitmaps or images, so SetUp registers the image
// handlers before every test.
class SplashLayout : public testing::Test {
 protected:
  void SetUp() override { RegisterImageHandlers(); }
};

// Reads the description stored in the resources under "LauncherConfig.xml", just as the splash
// does, and checks the values it yields.
TEST_F(SplashLayout, EmbeddedDescriptionGivesItsValues) {
  const std::vector<uint8_t>* bytes = LayoutResources().Get("LauncherConfig.xml");
  ASSERT_NE(bytes, nullptr);
  LauncherLayout l;
  ASSERT_TRUE(ReadLayoutFromBytes(l, bytes->data(), bytes->size()));

  EXPECT_EQ(l.background.name, "client_loading_app_background");
  EXPECT_TRUE(l.background.alphaOff);
  EXPECT_EQ(l.background.subRect.x, 9);
  // A negative sub-width counts from the right edge: the whole background is 738 wide, so x 9 and
  // width -9 leave 738 - 9 - 9 = 720 columns, and the height works the same way, 498 - 9 - 9 =
  // 480.
  EXPECT_EQ(l.background.subRect.width, -9);
  const wxBitmap& bg = l.background.GetBitmap();
  ASSERT_TRUE(bg.IsOk());
  EXPECT_EQ(bg.GetSize(), wxSize(720, 480));
  EXPECT_FALSE(bg.HasAlpha());

  // The strips are placed relative to the cut background, so they sit at -9 on the left and top
  // sides and start at 720 or 480 on the right and bottom sides. The side strips are 9 wide and
  // cover the full 498 rows of the picture.
  struct Strip {
    int x, y, w, h;
  } strips[] = {{-9, -9, 9, 498}, {0, -9, 720, 9}, {720, -9, 9, 498}, {0, 480, 720, 9}};
  // The four strips come first, in the order left, top, right, bottom, and the figure named in the
  // description follows them.
  ASSERT_EQ(l.overlays.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l.overlays[i].x, strips[i].x);
    EXPECT_EQ(l.overlays[i].y, strips[i].y);
    // The strips keep their alpha even though the background's alpha is drawn off.
    EXPECT_FALSE(l.overlays[i].alphaOff);
    const wxBitmap& b = l.overlays[i].GetBitmap();
    ASSERT_TRUE(b.IsOk());
    EXPECT_EQ(b.GetSize(), wxSize(strips[i].w, strips[i].h));
  }
  EXPECT_EQ(l.overlays[4].name, "client_loading_app_character");
  EXPECT_EQ(l.overlays[4].x, 163);
  EXPECT_EQ(l.overlays[4].y, -37);

  ASSERT_EQ(l.contents.size(), 1u);
  EXPECT_EQ(l.contents[0].name, "client_loading_app_quelt_logo");
  EXPECT_EQ(l.contents[0].x, 586);
  EXPECT_EQ(l.contents[0].y, 430);

  EXPECT_EQ(l.fontName, "QueltFont");
  EXPECT_EQ(l.fontFace, "MuseoSans-300");
  EXPECT_EQ(l.fontSize, 11);

  EXPECT_EQ(l.closeButton.x, 684);
  EXPECT_EQ(l.closeButton.y, 12);
  EXPECT_EQ(l.closeButton.activeWhileStopping, 0);
  EXPECT_EQ(l.closeButton.focus.subRect.y, 24);
  EXPECT_EQ(l.closeButton.down.GetBitmap().GetSize(), wxSize(24, 24));
  EXPECT_EQ(l.settingsButton.x, 17);
  EXPECT_EQ(l.settingsButton.y, 431);
  EXPECT_EQ(l.settingsButton.activeWhileStopping, 1);
  EXPECT_EQ(l.settingsButton.down.subRect.y, 64);
  EXPECT_EQ(l.settingsButton.up.GetBitmap().GetSize(), wxSize(32, 32));

  EXPECT_EQ(l.message.x, 145);
  EXPECT_EQ(l.message.y, 373);
  EXPECT_EQ(l.message.width, 430);
  EXPECT_EQ(l.message.height, 20);
  EXPECT_EQ(l.message.alignment, 0x900);
  EXPECT_EQ(l.message.colour, wxColour(0xa8, 0xd0, 0xd2));
  EXPECT_EQ(l.terms.alignment, 0x500);
  EXPECT_EQ(l.terms.colour, wxColour(0x81, 0x8f, 0x98));
  EXPECT_EQ(l.terms.linkColour, wxColour(0xf9, 0xda, 0x00));
  EXPECT_EQ(l.terms.width, 460);
  EXPECT_EQ(l.version.alignment, 0x400);
  EXPECT_EQ(l.version.colour, wxColour(0x40, 0x40, 0x40));

  EXPECT_EQ(l.progressBack.name, "client_loading_app_progress_back");
  EXPECT_EQ(l.progressBack.x, 143);
  EXPECT_EQ(l.progressBack.y, 393);
  EXPECT_EQ(l.progressBar.x, 155);
  EXPECT_EQ(l.progressBar.y, 405);
}

// A <note> root is read through its first child, so a layout inside one must match the same layout
// read on its own.
TEST_F(SplashLayout, NoteRootReadsItsFirstChildAsTheLayout) {
  LauncherLayout plain, wrapped;
  std::string inner = "<Main><Font name=\"n\" face=\"f\" size=\"7\"/>" + std::string(kBackground) + "</Main>";
  ASSERT_TRUE(Read(plain, inner));
  ASSERT_TRUE(Read(wrapped, "<note>" + inner + "</note>"));
  EXPECT_EQ(wrapped.fontSize, 7);
  EXPECT_EQ(wrapped.background.name, plain.background.name);
  // The wrapped layout gets the four shadow strips from kBackground.
  EXPECT_EQ(wrapped.overlays.size(), 4u);
  // A root without children, or a note without any, is a fresh layout.
  LauncherLayout empty;
  // Reading again into the same layout object keeps the defaults. The Settings button stays active
  // while stopping (1), unlike the embedded Close button (0).
  EXPECT_TRUE(Read(empty, "<Anything/>"));
  EXPECT_TRUE(Read(empty, "<note/>"));
  EXPECT_TRUE(empty.overlays.empty());
  EXPECT_EQ(empty.settingsButton.activeWhileStopping, 1);
}

// Each body is wrapped in Doc's <Main> root, and every case must make the whole read fail rather
// than skip the bad part.
TEST_F(SplashLayout, EveryKindOfRejection) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"unknown element under the root", "<Foreground/>"},
      {"text under the root", "stray words"},
      {"unknown element under Background", "<Background><Picture name=\"a\"/></Background>"},
      {"background image without name", "<Background><Image alpha=\"off\"/></Background>"},
      {"content image without position", "<Background><Content><Image name=\"a\"/></Content></Background>"},
      {"content image with a bad x",
       "<Background><Content><Image name=\"a\" x=\"1.5\" y=\"2\"/></Content></Background>"},
      {"content image without name", "<Background><Content><Image x=\"1\" y=\"2\"/></Content></Background>"},
      {"unknown element in Content", "<Background><Content><Text x=\"1\" y=\"2\"/></Content></Background>"},
      {"font without face", "<Font name=\"a\" size=\"3\"/>"},
      {"font size not a number", "<Font name=\"a\" face=\"b\" size=\"big\"/>"},
      {"unknown element under Elements", "<Elements><Slider/></Elements>"},
      {"text under Elements", "<Elements>words</Elements>"},
      {"button of another name", "<Elements><Button name=\"Help\" x=\"1\" y=\"2\"/></Elements>"},
      {"button without name", "<Elements><Button x=\"1\" y=\"2\"/></Elements>"},
      {"button without y", "<Elements><Button name=\"Close\" x=\"1\"/></Elements>"},
      {"button picture of another type",
       "<Elements><Button name=\"Close\" x=\"1\" y=\"2\"><Image type=\"hover\" name=\"a\"/></Button></Elements>"},
      {"button picture without name",
       "<Elements><Button name=\"Close\" x=\"1\" y=\"2\"><Image type=\"up\"/></Button></Elements>"},
      {"unknown element in a button", "<Elements><Button name=\"Close\" x=\"1\" y=\"2\"><Label/></Button></Elements>"},
      {"message without height", "<Elements><Progress><Message x=\"1\" y=\"2\" width=\"3\"/></Progress></Elements>"},
      {"progress picture without type",
       "<Elements><Progress><Image name=\"a\" x=\"1\" y=\"2\"/></Progress></Elements>"},
      {"progress picture of another type",
       "<Elements><Progress><Image type=\"fill\" name=\"a\" x=\"1\" y=\"2\"/></Progress></Elements>"},
      {"progress picture without position",
       "<Elements><Progress><Image type=\"bar\" name=\"a\"/></Progress></Elements>"},
      {"unknown element in Progress", "<Elements><Progress><Bar/></Progress></Elements>"},
      {"copyright with a bad width", "<Elements><Copyright x=\"1\" y=\"2\" width=\"3px\" height=\"4\"/></Elements>"},
      {"version without x", "<Elements><Version y=\"2\" width=\"3\" height=\"4\"/></Elements>"},
      {"overlay image without position", "<Overlay><Image name=\"a\"/></Overlay>"},
      {"unknown element in Overlay", "<Overlay><Shape x=\"1\" y=\"2\"/></Overlay>"},
      {"number beyond 32 bits", "<Overlay><Image name=\"a\" x=\"4294967296\" y=\"0\"/></Overlay>"},
  };
  // A fresh layout for each case, so a failure never depends on what an earlier case left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherLayout l;
    EXPECT_FALSE(Read(l, Doc(c.body)));
  }
  LauncherLayout l;
  EXPECT_FALSE(Read(l, "<Main><Font name=\"a\""));  // does not parse
  EXPECT_FALSE(Read(l, ""));
}

// Comments are skipped at every level. An untyped picture inside a button is passed over, and the
// next picture with a type still fills that state.
TEST_F(SplashLayout, LenientCasesAreReadOver) {
  LauncherLayout l;
  ASSERT_TRUE(
      Read(l, Doc("<!-- c --><Elements><!-- c -->"
                  "<Button name=\"Close\" x=\"12px\" y=\"3\"><Image type=\"up\" name=\"zzz\"/></Button>"
                  "<Button name=\"Settings\" x=\"5\" y=\"6\"><!-- c -->"
                  "<Image name=\"ignored\"/>"
                  "<Image type=\"up\" name=\"client_loading_app_btn_options\" alpha=\"OFF\"/>"
                  "</Button>"
                  "<Version x=\"1\" y=\"2\" width=\"3\" height=\"4\" valign=\"botom\" colour=\"nonsense\"/>"
                  "<Copyright x=\"1\" y=\"2\" width=\"3\" height=\"4\" halign=\"right\" linkColour=\"#010203\"/>"
                  "</Elements>")));
  // The Close button with a unit after its x is left out whole.
  EXPECT_EQ(l.closeButton.x, 0);
  // The Close button was dropped as a whole, so its picture named "zzz" was never stored either.
  EXPECT_EQ(l.closeButton.up.name, "");
  EXPECT_EQ(l.settingsButton.x, 5);
  EXPECT_EQ(l.settingsButton.up.name, "client_loading_app_btn_options");
  EXPECT_FALSE(l.settingsButton.up.alphaOff);  // the comparison is case-sensitive
  // Only the up state was given, so focus keeps its empty name.
  EXPECT_EQ(l.settingsButton.focus.name, "");
  EXPECT_EQ(l.version.alignment, 0);  // a misspelt valign is top
  // An unreadable colour is left as an invalid wxColour, and the read still succeeds.
  EXPECT_FALSE(l.version.colour.IsOk());
  EXPECT_EQ(l.terms.alignment, 0x800 | 0x200);  // missing valign is centre
  // A "#rrggbb" link colour is read as hexadecimal pairs: "#010203" gives red 1, green 2, blue 3.
  EXPECT_EQ(l.terms.linkColour, wxColour(1, 2, 3));
}

// In each variant one side is missing, all four are zero, or one is not a number. Each of these
// cuts no strips and leaves the background uncut.
TEST_F(SplashLayout, ShadowNeedsAllFourNonZeroIntegers) {
  const char* variants[] = {
      "shadowLeft=\"9\" shadowTop=\"9\" shadowRight=\"9\"",
      "shadowLeft=\"0\" shadowTop=\"0\" shadowRight=\"0\" shadowBottom=\"0\"",
      "shadowLeft=\"9\" shadowTop=\"9\" shadowRight=\"9\" shadowBottom=\"x\"",
  };
  for (const char* v : variants) {
    SCOPED_TRACE(v);
    LauncherLayout l;
    ASSERT_TRUE(Read(
        l, Doc(std::string("<Background><Image name=\"client_loading_app_background\" ") + v + "/></Background>")));
    EXPECT_TRUE(l.overlays.empty());
    // 738 x 498 is the background picture's full size.
    EXPECT_EQ(l.background.GetBitmap().GetSize(), wxSize(738, 498));
  }
  // Strips never inherit the background's "off".
  LauncherLayout l;
  // Here only the left and bottom shadows are non-zero. Each non-zero side gives one strip, so two
  // strips are expected.
  ASSERT_TRUE(Read(l, Doc("<Background><Image name=\"client_loading_app_background\" shadowLeft=\"4\" "
                          "shadowTop=\"0\" shadowRight=\"0\" shadowBottom=\"2\" alpha=\"off\"/></Background>")));
  ASSERT_EQ(l.overlays.size(), 2u);
  // The left strip is 4 columns wide and spans the full 498 rows.
  EXPECT_EQ(l.overlays[0].GetBitmap().GetSize(), wxSize(4, 498));
  // The bottom strip starts at 498 - top 0 - bottom 2 = 496, the same rule that gives 480 for the
  // embedded 9-pixel shadows.
  EXPECT_EQ(l.overlays[1].y, 496);
  EXPECT_TRUE(l.overlays[1].GetBitmap().HasAlpha());
  // A zero right shadow gives a zero sub-width, which means the whole picture.
  EXPECT_EQ(l.background.GetBitmap().GetSize(), wxSize(738, 498));
}

// Runs each rectangle against the 24 x 72 Close button picture and checks both the bitmap and the
// image that result.
TEST_F(SplashLayout, SubImageSizes) {
  // The close button picture is 24 x 72.
  struct Case {
    // In x, y, width, height order. A zero in width or height means the whole picture, and a
    // negative value counts back from the far edge. For example, y 10 with height -10 leaves 72 -
    // 10 - 10 = 52 rows.
    SubRect rect;
    bool ok;
    wxSize size;
  } cases[] = {
      {{0, 0, 0, 0}, true, {24, 72}},    // whole picture
      {{0, 0, 24, 0}, true, {24, 72}},   // a zero height means whole
      {{2, 0, -5, 24}, true, {17, 24}},  // negative width counts from the right edge
      {{0, 10, 24, -10}, true, {24, 52}}, {{0, 0, 100, 24}, true, {24, 24}},  // cut to the picture's width
      {{3, 0, 100, 24}, false, {}},                                           // then outside the picture
      {{0, 60, 24, 24}, false, {}},       {{-1, 0, 10, 10}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << "," << c.rect.width << "," << c.rect.height);
    ImageElement e;
    e.name = "client_loading_app_btn_close";
    e.subRect = c.rect;
    const wxBitmap& b = e.GetBitmap();
    // The bitmap and the image must succeed or fail together for the same rectangle.
    EXPECT_EQ(b.IsOk(), c.ok);
    EXPECT_EQ(e.GetImage().IsOk(), c.ok);
    if (c.ok) {
      EXPECT_EQ(b.GetSize(), c.size);
      EXPECT_EQ(e.GetImage().GetSize(), c.size);
    }
  }
  // A name that matches no resource gives neither a bitmap nor an image.
  ImageElement missing;
  missing.name = "no_such_picture";
  EXPECT_FALSE(missing.GetBitmap().IsOk());
  EXPECT_FALSE(missing.GetImage().IsOk());
}

// The window's shape is composed from the pictures as images: each is the
// drawn bitmap pixel for pixel, channels and all (the cut shadow strips keep
// their alpha, the background drawn over black has none), also for a
// background whose alpha is drawn off although it has partly transparent
// pixels (its shadow left on).
TEST_F(SplashLayout, ImagesAreTheDrawnPicturesPixelForPixel) {
  // Gathers every picture the embedded layout refers to: the background, the progress parts, the
  // overlays, the content pictures and all three states of both buttons.
  const std::vector<uint8_t>* bytes = LayoutResources().Get("LauncherConfig.xml");
  ASSERT_NE(bytes, nullptr);
  LauncherLayout layout;
  ASSERT_TRUE(ReadLayoutFromBytes(layout, bytes->data(), bytes->size()));
  std::vector<ImageElement*> elements = {&layout.background, &layout.progressBack, &layout.progressBar};
  for (ImageElement& e : layout.overlays) elements.push_back(&e);
  for (ImageElement& e : layout.contents) elements.push_back(&e);
  for (SplashButton* b : {&layout.closeButton, &layout.settingsButton})
    for (ImageElement* e : {&b->up, &b->focus, &b->down}) elements.push_back(e);
  // The uncut background with alpha drawn off. This is the case in the comment above where partly
  // transparent pixels must still come out without alpha.
  ImageElement wholeOpaque;
  wholeOpaque.name = "client_loading_app_background";
  wholeOpaque.alphaOff = true;
  elements.push_back(&wholeOpaque);
  ASSERT_EQ(layout.overlays.size(), 5u);  // four shadow strips and the figure
  for (ImageElement* e : elements) {
    SCOPED_TRACE(testing::Message() << e->name << " at " << e->subRect.x << "," << e->subRect.y);
    // ConvertToImage turns the drawn bitmap back into an image, so it can be compared with
    // GetImage pixel for pixel.
    const wxImage drawn = e->GetBitmap().ConvertToImage();
    const wxImage image = e->GetImage();
    ASSERT_TRUE(drawn.IsOk());
    ASSERT_TRUE(image.IsOk());
    ASSERT_EQ(image.GetSize(), drawn.GetSize());
    // A wxImage keeps three RGB bytes per pixel and a separate alpha plane of one byte per pixel.
    // The two compares below use those sizes.
    const size_t n = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    EXPECT_EQ(0, std::memcmp(image.GetData(), drawn.GetData(), n * 3));
    // The alpha planes are compared only once both sides agree on whether they have one.
    ASSERT_EQ(image.HasAlpha(), drawn.HasAlpha());
    if (image.HasAlpha()) EXPECT_EQ(0, std::memcmp(image.GetAlpha(), drawn.GetAlpha(), n));
  }
}

}  // namespace

// Runs the tests through the shared wx test entry point instead of gtest's own main.
int main(int argc, char** argv) { return RunWxTests(argc, argv); }
