#pragma once
// The splash window's layout: the records read from the XML layout
// description ("LauncherConfig.xml") and the reader that fills them.
//
// Positions are pixels relative to the content corner (the top-left corner of
// the background picture without its shadow border) and may be negative.
//
// Thread rule: UI thread only (the layout is read once when the splash is
// created and then owned by the splash).
#include <cstdint>
#include <functional>
#include <vector>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/image.h>
#include <wx/string.h>

class ResourceStore;
class wxXmlDocument;
class wxXmlNode;

struct SubRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// One picture of the layout; its bitmap is made on first use.
struct ImageElement {
  wxString name;    // resource name without ".png"
  SubRect subRect;  // all 0 = the whole picture; negative sizes count from the far edge
  bool alphaOff = false;
  wxBitmap bitmap;  // invalid until GetBitmap succeeds
  int32_t x = 0, y = 0;

  // The picture (cut and without alpha as the fields say), loaded from the
  // layout's resource store and kept. Invalid when the resource is missing or
  // the sub-rectangle does not lie inside the picture; then the next call
  // tries again.
  const wxBitmap& GetBitmap();
  // The same picture as an image, pixel for pixel (for the window's shape,
  // which is composed as an image): made from the decoded file, without a
  // bitmap and not kept. Invalid where GetBitmap's would be.
  wxImage GetImage() const;
};

struct TextBox {
  int32_t x = 0, y = 0, width = 0, height = 0;
  wxColour colour;        // invalid until set
  int32_t alignment = 0;  // wxALIGN_* flags
  wxColour linkColour;    // terms box only
};

struct SplashButton {
  int32_t x = 0, y = 0;
  int32_t state = 0;  // 0 normal, 1 hover, 2 pressed
  std::function<void()> onClick;
  ImageElement up, focus, down;
  int32_t activeWhileStopping = 0;  // 1: reacts also while the launcher stops

  ImageElement& PictureForState();
};

struct LauncherLayout {
  LauncherLayout() { settingsButton.activeWhileStopping = 1; }

  ImageElement background;
  SplashButton closeButton;
  SplashButton settingsButton;
  TextBox message;
  TextBox terms;
  TextBox version;
  ImageElement progressBack;
  ImageElement progressBar;
  std::vector<ImageElement> overlays;  // shadow strips, then Overlay pictures
  std::vector<ImageElement> contents;
  wxString fontName, fontFace;
  int32_t fontSize = 0;
};

// The store pictures are loaded from: the application's resource store, or,
// without an application object (tools, tests), a process-wide store holding
// the embedded files. UI thread.
ResourceStore& LayoutResources();

// Fills layout from a parsed layout description. False: the layout is rejected
// (it may be partly filled and must be discarded). A root without children is
// accepted and leaves a fresh layout.
bool ReadLayout(LauncherLayout& layout, const wxXmlDocument& document);

// Parses the UTF-8 bytes of a layout description and reads it. False when the
// document does not parse or the layout is rejected.
bool ReadLayoutFromBytes(LauncherLayout& layout, const uint8_t* data, size_t size);

// The single readers, shared by the splash and its tests.
bool ReadImageAttributes(const wxXmlNode* node, ImageElement& image);
bool ReadImageList(const wxXmlNode* node, std::vector<ImageElement>& list);
bool ReadPosition(const wxXmlNode* node, int32_t& x, int32_t& y);
bool ReadSize(const wxXmlNode* node, int32_t& width, int32_t& height);
void ReadColour(const wxXmlNode* node, const char* attribute, wxColour& colour);
int32_t ReadAlignment(const wxXmlNode* node);
