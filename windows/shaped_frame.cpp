/*
 * Builds a frame's picture by blending pictures into one image with alpha, then turns that alpha
 * into the window's region, one row span at a time. DrawIntoShape keeps the picture in shape
 * between calls, so several pictures can be blended in turn and the region applied with the last
 * call.
 */
#include "windows/shaped_frame.h"

#include <algorithm>

#include <wx/region.h>

ShapedFrame::~ShapedFrame() = default;

void BlendImageInto(wxImage& dst, const wxImage& src, const wxPoint& position) {
  // A missing picture on either side leaves dst unchanged.
  if (!dst.IsOk() || !src.IsOk()) return;
  if (!dst.HasAlpha()) dst.InitAlpha();
  const int dw = dst.GetWidth(), dh = dst.GetHeight();
  // The overlap of src and dst. For example, src 50 wide at x = -10 over dst 30 wide covers x 0 to
  // 30; src columns 10 to 39 are used.
  const int x0 = std::max(0, position.x), y0 = std::max(0, position.y);
  const int x1 = std::min(dw, position.x + src.GetWidth()), y1 = std::min(dh, position.y + src.GetHeight());
  const bool srcAlpha = src.HasAlpha();
  unsigned char* drgb = dst.GetData();
  unsigned char* da = dst.GetAlpha();
  const unsigned char* srgb = src.GetData();
  const unsigned char* sa = srcAlpha ? src.GetAlpha() : nullptr;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t s = static_cast<size_t>(y - position.y) * src.GetWidth() + (x - position.x);
      const size_t d = static_cast<size_t>(y) * dw + x;
      // A picture without alpha counts as fully opaque.
      const unsigned a = sa ? sa[s] : 255;
      if (a == 0) continue;
      const unsigned b = da[d];
      if (a == 255 || b == 0) {
        // What the blend below gives in these two cases, without its
        // divisions: most of a frame's pixels are one of them.
        for (int c = 0; c < 3; ++c) drgb[d * 3 + c] = srgb[s * 3 + c];
        da[d] = static_cast<unsigned char>(a);
        continue;
      }
      // out = src * a + dst * b * (1 - a), normalised by the resulting alpha.
      const unsigned outA = a + b * (255 - a) / 255;
      for (int c = 0; c < 3; ++c) {
        const unsigned sv = srgb[s * 3 + c], dv = drgb[d * 3 + c];
        drgb[d * 3 + c] = static_cast<unsigned char>((sv * a * 255 + dv * b * (255 - a)) / (outA * 255));
      }
      da[d] = static_cast<unsigned char>(outA);
    }
  }
}

bool ShapedFrame::DrawIntoShape(const wxBitmap& picture, const wxPoint& position, bool apply) {
  return DrawIntoShape(picture.IsOk() ? picture.ConvertToImage() : wxImage(), position, apply);
}

bool ShapedFrame::DrawIntoShape(const wxImage& picture, const wxPoint& position, bool apply) {
  const wxSize size = GetSize();
  if (!shape.IsOk() || shape.GetSize() != size) {
    // A size change (also the first call) starts the picture again, fully transparent.
    shape = wxImage(size, true);  // black
    shape.InitAlpha();
    std::fill_n(shape.GetAlpha(), static_cast<size_t>(size.x) * size.y, 0);
  }
  if (picture.IsOk()) BlendImageInto(shape, picture, position);
  // Without apply only the picture changes; the window keeps its region.
  if (apply) return SetShapeFromBitmap(shape);
  return true;
}

bool ShapedFrame::SetShapeFromBitmap(const wxImage& picture) {
  SetSize(picture.GetWidth(), picture.GetHeight());
  // A frame without the shaped style is only resized.
  if (!HasFlag(wxFRAME_SHAPED)) return true;
  // The region is the pixels with enough alpha, collected as row spans.
  wxRegion region;
  const int w = picture.GetWidth(), h = picture.GetHeight();
  const unsigned char* alpha = picture.HasAlpha() ? picture.GetAlpha() : nullptr;
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && alpha && alpha[static_cast<size_t>(y) * w + x] < kShapeAlphaThreshold) ++x;
      int start = x;
      while (x < w && (!alpha || alpha[static_cast<size_t>(y) * w + x] >= kShapeAlphaThreshold)) ++x;
      // Each span is one pixel high.
      if (x > start) region.Union(start, y, x - start, 1);
    }
  }
  // An empty region clears the shape.
  SetShape(region);
  return true;
}
