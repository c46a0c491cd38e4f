#pragma once
// ShapedFrame: a borderless frame whose window shape follows the alpha
// channel of a 32-bit picture of the whole frame.
//
// Thread rule: UI thread only.
#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>

class ShapedFrame : public wxFrame {
 public:
  ~ShapedFrame() override;

  // Alpha below this leaves a pixel outside the window.
  static constexpr unsigned char kShapeAlphaThreshold = 96;

  // Blends picture into the shape picture at position (the shape is made
  // anew, fully transparent, when its size differs from the frame's). With
  // apply, the window shape is set from it.
  bool DrawIntoShape(const wxBitmap& picture, const wxPoint& position, bool apply);
  // The same for a picture at hand as an image (no conversion).
  bool DrawIntoShape(const wxImage& picture, const wxPoint& position, bool apply);
  // Sizes the frame to picture and makes the window shape from its alpha.
  bool SetShapeFromBitmap(const wxImage& picture);

  bool created = false;
  // The picture of the whole frame the shape is made from, with alpha. Kept
  // as an image: its alpha is read and blended through the image accessors.
  wxImage shape;
};

// Source-over blend of src (with or without alpha) into dst (with alpha) at
// position; the parts outside dst are cut off. Exposed for the tests.
void BlendImageInto(wxImage& dst, const wxImage& src, const wxPoint& position);
