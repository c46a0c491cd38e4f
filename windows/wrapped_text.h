#pragma once
// Line breaking for long grid cell texts (the change history's notes), and
// the grid cell renderer built on it.
//
// The toolkit's own wrapping renderer measures every word on its own and
// breaks a word wider than the cell by measuring what is left of it again
// for every line, so its cost grows with the number of words and with the
// square of an unbroken run; these measure each line of the text once, so a
// run without blanks costs what words cost.
//
// Thread rule: UI thread only (they measure with a device context).
#include <wx/arrstr.h>
#include <wx/generic/gridctrl.h>

class wxDC;

// The lines `text` shows in `width` pixels in the dc's font. Split at line
// feeds; a line wider than width is broken after the last blank or tab that
// still fits, and a run without one at the last character that fits (at
// least one character a line). The blank a line is broken at stays at its
// end, so the lines joined give the text again, less its line feeds. (A tab
// is measured where it stands in its whole line of text.)
wxArrayString WrapText(const wxDC& dc, const wxString& text, int width);

// The toolkit's auto-wrapping string renderer with WrapText's breaking: it
// sizes a row and draws the cell with the same lines, in the cell less a
// pixel on each side. Its best width (auto-sizing a column) is that of the
// widest line of the text, unwrapped.
class WrappingTextRenderer : public wxGridCellAutoWrapStringRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) override;
  int GetBestHeight(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int width) override;
  int GetBestWidth(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int height) override;
  wxGridCellRenderer* Clone() const override { return new WrappingTextRenderer(*this); }
};
