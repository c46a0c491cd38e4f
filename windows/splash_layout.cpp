/*
 * Parses the splash's XML layout into LauncherLayout and loads its pictures from the resource
 * store. The readers walk the tree element by element; an unknown element or a missing required
 * attribute makes the whole read fail, so a rejected layout is never partly used. Pictures are
 * read by name and cut to their sub-rectangle on use: GetBitmap keeps its result, GetImage loads
 * again on each call and flattens "alpha off" pictures over black the same way GetBitmap's drawing
 * does.
 */
#include "windows/splash_layout.h"

#include <climits>

#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include "launcher/launcher_core.h"
#include "launcher/resource_store.h"

namespace {

// Comments and blank text may stand anywhere; everything else is content.
bool Skippable(const wxXmlNode* node) {
  switch (node->GetType()) {
    case wxXML_COMMENT_NODE: return true;
    case wxXML_TEXT_NODE:
    case wxXML_CDATA_SECTION_NODE: return node->GetContent().Strip(wxString::both).IsEmpty();
    default: return false;
  }
}

bool IsElement(const wxXmlNode* node, const char* name) {
  return node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == name;
}

// A whole decimal number that fits the 32-bit fields.
bool ReadInt(const wxXmlNode* node, const char* attribute, int32_t& out) {
  wxString text;
  if (!node->GetAttribute(attribute, &text)) return false;
  long value = 0;
  // Base 10 with no trailing text, and within 32 bits even where long is wider: "3000000000" is
  // rejected.
  if (!text.ToLong(&value, 10) || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool ReadTextBox(const wxXmlNode* node, TextBox& box, bool withLink) {
  // Position and size are required; alignment has defaults, and the colours keep their values when
  // absent.
  if (!ReadPosition(node, box.x, box.y) || !ReadSize(node, box.width, box.height)) return false;
  box.alignment = ReadAlignment(node);
  ReadColour(node, "colour", box.colour);
  // Only callers passing withLink read linkColour.
  if (withLink) ReadColour(node, "linkColour", box.linkColour);
  return true;
}

bool ReadBackgroundImage(const wxXmlNode* node, LauncherLayout& layout) {
  ImageElement& bg = layout.background;
  if (!node->GetAttribute("name", &bg.name)) return false;
  // The background's origin is always 0,0.
  bg.x = bg.y = 0;
  int32_t l = 0, t = 0, r = 0, b = 0;
  // A shadow needs all four attributes, and not all of them 0.
  bool shadow = ReadInt(node, "shadowLeft", l) && ReadInt(node, "shadowTop", t) && ReadInt(node, "shadowRight", r) &&
                ReadInt(node, "shadowBottom", b) && (l != 0 || t != 0 || r != 0 || b != 0);
  if (shadow) {
    // The shadow is cut off the background and drawn around it as strips
    // that keep their transparency.
    bg.subRect = {l, t, -r, -b};
    // Only its size is read here: the decoded picture, which the splash's
    // shape is composed from anyway, not a bitmap nobody draws.
    const wxImage whole = LoadImageResource(LayoutResources(), bg.name.utf8_str());
    // A picture that does not load gives width and height 0.
    int32_t w = whole.IsOk() ? whole.GetWidth() : 0, h = whole.IsOk() ? whole.GetHeight() : 0;
    // Each strip is an overlay from the same picture, placed relative to the cut background, so
    // the left and top strips sit at negative positions.
    auto strip = [&](int32_t x, int32_t y, SubRect rect) {
      ImageElement e;
      e.name = bg.name;
      e.x = x;
      e.y = y;
      e.subRect = rect;
      layout.overlays.push_back(e);
    };
    if (l != 0) strip(-l, -t, {0, 0, l, h});
    if (t != 0) strip(0, -t, {l, 0, w - l - r, t});
    // With the numbers above, the right strip is placed at x 370 and takes picture columns 380 to
    // 400.
    if (r != 0) strip(w - l - r, -t, {w - r, 0, r, h});
    if (b != 0) strip(0, h - t - b, {l, h - b, w - l - r, b});
  }
  wxString alpha;
  // Only the exact text "off" turns alpha off; any other value turns it on again.
  if (node->GetAttribute("alpha", &alpha)) bg.alphaOff = alpha == "off";
  return true;
}

bool ReadBackground(const wxXmlNode* node, LauncherLayout& layout) {
  // Only Image and Content are allowed; anything else fails the read.
  for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
    if (Skippable(c)) continue;
    if (IsElement(c, "Image")) {
      if (!ReadBackgroundImage(c, layout)) return false;
    } else if (IsElement(c, "Content")) {
      if (!ReadImageList(c, layout.contents)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ReadFont(const wxXmlNode* node, LauncherLayout& layout) {
  // All three attributes are required.
  return node->GetAttribute("name", &layout.fontName) && node->GetAttribute("face", &layout.fontFace) &&
         ReadInt(node, "size", layout.fontSize);
}

bool ReadButton(const wxXmlNode* node, LauncherLayout& layout) {
  wxString name;
  if (!node->GetAttribute("name", &name)) return false;
  SplashButton* button = nullptr;
  // Only these two button names are known; any other name fails the read.
  if (name == "Close")
    button = &layout.closeButton;
  else if (name == "Settings")
    button = &layout.settingsButton;
  else
    return false;
  // Missing x or y fails the read, while present but not a number only leaves the button out.
  if (!node->HasAttribute("x") || !node->HasAttribute("y")) return false;
  int32_t x = 0, y = 0;
  if (!ReadPosition(node, x, y)) return true;  // not numbers: the button is left out
  button->x = x;
  button->y = y;
  for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
    if (Skippable(c)) continue;
    if (!IsElement(c, "Image")) return false;
    wxString type;
    // An Image without a type is skipped; an unknown type fails the read.
    if (!c->GetAttribute("type", &type)) continue;
    ImageElement* picture = nullptr;
    if (type == "up")
      picture = &button->up;
    else if (type == "focus")
      picture = &button->focus;
    else if (type == "down")
      picture = &button->down;
    else
      return false;
    if (!ReadImageAttributes(c, *picture)) return false;
  }
  return true;
}

bool ReadProgress(const wxXmlNode* node, LauncherLayout& layout) {
  for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
    if (Skippable(c)) continue;
    // Message and the two bar pictures; each picture also needs its position.
    if (IsElement(c, "Message")) {
      if (!ReadTextBox(c, layout.message, false)) return false;
    } else if (IsElement(c, "Image")) {
      wxString type;
      if (!c->GetAttribute("type", &type)) return false;
      ImageElement* picture = nullptr;
      if (type == "back")
        picture = &layout.progressBack;
      else if (type == "bar")
        picture = &layout.progressBar;
      else
        return false;
      if (!ReadImageAttributes(c, *picture) || !ReadPosition(c, picture->x, picture->y)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ReadElements(const wxXmlNode* node, LauncherLayout& layout) {
  for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
    if (Skippable(c)) continue;
    bool ok = false;
    // Anything other than these four elements leaves ok false and fails the read.
    if (IsElement(c, "Button"))
      ok = ReadButton(c, layout);
    else if (IsElement(c, "Progress"))
      ok = ReadProgress(c, layout);
    else if (IsElement(c, "Copyright"))
      ok = ReadTextBox(c, layout.terms, true);
    else if (IsElement(c, "Version"))
      ok = ReadTextBox(c, layout.version, false);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ResourceStore& LayoutResources() {
  // The launcher core's store when there is one; otherwise one store filled with the embedded
  // resources at first use and kept for the process.
  if (LauncherCore* core = TheLauncherCore()) return core->resources;
  static ResourceStore* standalone = [] {
    auto* store = new ResourceStore;  // lives for the whole process
    RegisterEmbeddedResources(*store);
    return store;
  }();
  return *standalone;
}

namespace {

// The part of a pw x ph picture the sub-rectangle names (the whole picture
// when it names none). False when it does not lie inside the picture: the
// toolkit asserts on such a rectangle.
bool CutRectangle(const SubRect& subRect, int32_t pw, int32_t ph, wxRect& out) {
  out = wxRect(0, 0, pw, ph);
  // A zero width or height names the whole picture.
  if (subRect.width == 0 || subRect.height == 0) return true;
  // Widths beyond the picture are clamped to it. A negative width w becomes pw - x + w: with pw =
  // 400, x = 10, w = -20 that is 370.
  int32_t w = subRect.width < pw ? subRect.width : pw;
  if (w < 0) w = pw - subRect.x + w;
  int32_t h = subRect.height < ph ? subRect.height : ph;
  if (h < 0) h = ph - subRect.y + h;
  if (subRect.x < 0 || subRect.y < 0 || w <= 0 || h <= 0 || subRect.x + w > pw || subRect.y + h > ph) return false;
  out = wxRect(subRect.x, subRect.y, w, h);
  return true;
}

}  // namespace

const wxBitmap& ImageElement::GetBitmap() {
  // A result once made is kept; any failure returns the empty bitmap, and the next call tries
  // again.
  if (bitmap.IsOk()) return bitmap;
  wxBitmap picture = LoadBitmapResource(LayoutResources(), name.utf8_str());
  if (!picture.IsOk()) return bitmap;
  wxRect cut;
  if (!CutRectangle(subRect, picture.GetWidth(), picture.GetHeight(), cut)) return bitmap;
  wxBitmap result = picture;
  if (cut.GetSize() != picture.GetSize()) {
    result = picture.GetSubBitmap(cut);
    if (!result.IsOk()) return bitmap;
  }
  // Drawn over black into a 24-bit bitmap, which drops the alpha.
  if (alphaOff && result.HasAlpha()) {
    wxBitmap opaque(result.GetWidth(), result.GetHeight(), 24);
    wxMemoryDC dc(opaque);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.DrawBitmap(result, 0, 0, false);
    // The bitmap is released from the DC before it is used.
    dc.SelectObject(wxNullBitmap);
    result = opaque;
  }
  bitmap = result;
  return bitmap;
}

wxImage ImageElement::GetImage() const {
  // Not cached: each call loads and cuts the picture again.
  const wxImage picture = LoadImageResource(LayoutResources(), name.utf8_str());
  if (!picture.IsOk()) return wxImage();
  wxRect cut;
  if (!CutRectangle(subRect, picture.GetWidth(), picture.GetHeight(), cut)) return wxImage();
  if (!alphaOff || !picture.HasAlpha()) return cut.GetSize() == picture.GetSize() ? picture : picture.GetSubImage(cut);
  // Over black, rounded as the drawing library premultiplies (what
  // GetBitmap's drawing gives).
  wxImage opaque = picture.GetSubImage(cut);
  unsigned char* rgb = opaque.GetData();
  const unsigned char* a = opaque.GetAlpha();
  const size_t n = static_cast<size_t>(opaque.GetWidth()) * opaque.GetHeight();
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Computes v * a / 255 rounded. For example, v = 255, a = 128: t = 32768, (128 + 32768) >> 8
      // = 128.
      const unsigned t = rgb[i * 3 + c] * a[i] + 0x80;
      rgb[i * 3 + c] = static_cast<unsigned char>(((t >> 8) + t) >> 8);
    }
  }
  // The result is opaque, like GetBitmap's 24-bit bitmap.
  opaque.ClearAlpha();
  return opaque;
}

ImageElement& SplashButton::PictureForState() {
  // 1 is focus, 2 is down; any other state shows the up picture.
  if (state == 1) return focus;
  if (state == 2) return down;
  return up;
}

bool ReadImageAttributes(const wxXmlNode* node, ImageElement& image) {
  if (!node->GetAttribute("name", &image.name)) return false;
  SubRect r;
  // The sub-rectangle is taken only when all four numbers are present; otherwise image keeps the
  // one it had.
  if (ReadInt(node, "subImageX", r.x) && ReadInt(node, "subImageY", r.y) && ReadInt(node, "subImageWidth", r.width) &&
      ReadInt(node, "subImageHeight", r.height))
    image.subRect = r;
  wxString alpha;
  if (node->GetAttribute("alpha", &alpha)) image.alphaOff = alpha == "off";
  return true;
}

bool ReadImageList(const wxXmlNode* node, std::vector<ImageElement>& list) {
  for (const wxXmlNode* c = node->GetChildren(); c; c = c->GetNext()) {
    if (Skippable(c)) continue;
    if (!IsElement(c, "Image")) return false;
    ImageElement e;
    // Each item needs a position and a name.
    if (!ReadPosition(c, e.x, e.y) || !ReadImageAttributes(c, e)) return false;
    list.push_back(e);
  }
  return true;
}

bool ReadPosition(const wxXmlNode* node, int32_t& x, int32_t& y) {
  int32_t a = 0, b = 0;
  // Both values parse or neither output is changed.
  if (!ReadInt(node, "x", a) || !ReadInt(node, "y", b)) return false;
  x = a;
  y = b;
  return true;
}

bool ReadSize(const wxXmlNode* node, int32_t& width, int32_t& height) {
  int32_t a = 0, b = 0;
  if (!ReadInt(node, "width", a) || !ReadInt(node, "height", b)) return false;
  width = a;
  height = b;
  return true;
}

void ReadColour(const wxXmlNode* node, const char* attribute, wxColour& colour) {
  wxString text;
  if (!node->GetAttribute(attribute, &text)) return;
  wxColour parsed;
  // An absent attribute keeps the colour; text that does not parse leaves the colour invalid.
  colour = parsed.Set(text) ? parsed : wxColour();
}

int32_t ReadAlignment(const wxXmlNode* node) {
  // Defaults when an attribute is absent: vertically centred, left aligned.
  int32_t vertical = wxALIGN_CENTRE_VERTICAL, horizontal = wxALIGN_LEFT;
  wxString text;
  if (node->GetAttribute("valign", &text)) {
    if (text == "centre")
      vertical = wxALIGN_CENTRE_VERTICAL;
    else if (text == "bottom")
      vertical = wxALIGN_BOTTOM;
    else
      vertical = wxALIGN_TOP;  // "top" and anything unknown
  }
  if (node->GetAttribute("halign", &text)) {
    if (text == "centre")
      horizontal = wxALIGN_CENTRE_HORIZONTAL;
    else if (text == "right")
      horizontal = wxALIGN_RIGHT;
    else
      horizontal = wxALIGN_LEFT;
  }
  return vertical | horizontal;
}

bool ReadLayout(LauncherLayout& layout, const wxXmlDocument& document) {
  const wxXmlNode* root = document.GetRoot();
  if (root == nullptr) return false;
  // A "note" root wraps the layout: its first child is read as the layout root, and an empty
  // "note" leaves the layout as it was.
  if (root->GetName() == "note") {
    root = root->GetChildren();
    if (root == nullptr) return true;  // nothing inside: a fresh layout
  }
  for (const wxXmlNode* c = root->GetChildren(); c; c = c->GetNext()) {
    if (Skippable(c)) continue;
    bool ok = false;
    if (IsElement(c, "Background"))
      ok = ReadBackground(c, layout);
    else if (IsElement(c, "Font"))
      ok = ReadFont(c, layout);
    else if (IsElement(c, "Elements"))
      ok = ReadElements(c, layout);
    else if (IsElement(c, "Overlay"))
      ok = ReadImageList(c, layout.overlays);
    // An unknown top-level element fails the read, as does any failed section.
    if (!ok) return false;
  }
  return true;
}

bool ReadLayoutFromBytes(LauncherLayout& layout, const uint8_t* data, size_t size) {
  wxMemoryInputStream in(data, size);
  wxXmlDocument document;
  // A document that does not parse must not pop up a log window.
  bool previous = wxLog::EnableLogging(false);
  bool parsed = document.Load(in, "UTF-8", 0);
  wxLog::EnableLogging(previous);
  // A document that does not parse is reported just like a rejected layout.
  return parsed && ReadLayout(layout, document);
}
