#pragma once
// Line breaking for long grid cell texts (the change history's notes), and
// the grid cell renderer built on it.
//
// The lines are estimated from the widths and breaks of the text engine the
// toolkit draws with (platform/text_breaks.h), which knows every script's
// words, keeps an accent with its letter and gives right-to-left text its
// widths in the text's order; a line whose characters may measure otherwise
// on a line of their own (a tab, joined letters) or that comes close to the
// edge is measured as it is drawn, on the device context it is drawn on, and
// broken earlier in the rare case it is wider there. One pass over the text,
// so the cost grows with its length alone, be it words or a run without
// blanks (the toolkit's own wrapping renderer measures every word on its
// own, and a run wider than the cell again for every line).
//
// Thread rule: UI thread only (they measure with a device context).
#include <wx/arrstr.h>
#include <wx/generic/gridctrl.h>

class wxDC;

// The lines `text` shows in `width` pixels in the dc's font. Split at line
// feeds; a longer line is broken after the last word that fits, and a word
// wider than the width between two of its characters. The blanks a line is
// broken at stay at its end (they show nothing), so the lines joined give
// the text again, less its line feeds. Each line, less the blanks and tabs
// it ends with, measures at most width by dc.GetTextExtent, but for one
// character (with its accents) wider than width, which has a line of its own.
// A width below 1 (a hidden column) breaks at line feeds only.
wxArrayString WrapText(const wxDC& dc, const wxString& text, int width);

// The toolkit's auto-wrapping string renderer with WrapText's breaking. It
// draws the lines in the room of the cell it is handed (the cell less a
// pixel on each side), one dc.GetCharHeight() apart, each less the blanks it
// ends with, aligned as the cell is; and it sizes a row to hold them: its
// best height for a column width is that of the lines the cell shows at that
// width, in the very room Draw gets for it. Its best width (auto-sizing a
// column) holds the widest line of the text, unwrapped.
class WrappingTextRenderer : public wxGridCellAutoWrapStringRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) override;
  int GetBestHeight(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int width) override;
  int GetBestWidth(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int height) override;
  wxGridCellRenderer* Clone() const override { return new WrappingTextRenderer(*this); }
};
