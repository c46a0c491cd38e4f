#include "windows/wrapped_text.h"

#include <algorithm>

#include <wx/dc.h>
#include <wx/grid.h>

namespace {

// Pixels between the text and the cell's edges: one on each side where the
// cell is drawn, and two above and below in its best height, as the
// toolkit's renderer leaves them.
constexpr int kSideMargin = 1;
constexpr int kHeightMargin = 4;

bool IsBlank(wxUniChar c) { return c == ' ' || c == '\t'; }

// Breaks one line without line feeds into lines.
void BreakLine(const wxDC& dc, const wxString& line, int width, wxArrayString& lines) {
  wxArrayInt widths;  // widths[i]: of line's first i + 1 characters
  if (line.empty() || !dc.GetPartialTextExtents(line, widths) || widths.size() < line.length()) {
    lines.push_back(line);
    return;
  }
  const size_t n = line.length();
  size_t start = 0;
  while (start < n) {
    const int base = start > 0 ? widths[start - 1] : 0;
    size_t end = start;  // line[start, end) fits
    size_t afterBlank = 0;  // just after the last blank that fits, 0: none
    for (; end < n && widths[end] - base <= width; ++end) {
      if (IsBlank(line[end])) afterBlank = end + 1;
    }
    if (end == n) {
      lines.push_back(line.substr(start));
      return;
    }
    size_t next;
    if (IsBlank(line[end])) {
      next = end + 1;  // the blank that does not fit ends this line
    } else if (afterBlank > start) {
      next = afterBlank;
    } else {
      next = std::max(end, start + 1);
    }
    lines.push_back(line.substr(start, next - start));
    start = next;
  }
}

}  // namespace

wxArrayString WrapText(const wxDC& dc, const wxString& text, int width) {
  wxArrayString lines;
  size_t from = 0;
  for (;;) {
    const size_t feed = text.find('\n', from);
    const wxString line = text.substr(from, feed == wxString::npos ? wxString::npos : feed - from);
    if (width > 0) {
      BreakLine(dc, line, width, lines);
    } else {
      lines.push_back(line);  // a hidden column: nothing to break for
    }
    if (feed == wxString::npos) return lines;
    from = feed + 1;
  }
}

void WrappingTextRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
                                bool isSelected) {
  wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
  SetTextColoursAndFont(grid, attr, dc, isSelected);
  int horizontal = 0, vertical = 0;
  attr.GetAlignment(&horizontal, &vertical);
  wxRect text = rect;
  text.Deflate(kSideMargin);
  grid.DrawTextRectangle(dc, WrapText(dc, grid.GetCellValue(row, col), text.width), text, horizontal, vertical);
}

int WrappingTextRenderer::GetBestHeight(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int width) {
  dc.SetFont(attr.GetFont());
  const size_t lines = WrapText(dc, grid.GetCellValue(row, col), width - 2 * kSideMargin).size();
  return static_cast<int>(lines) * dc.GetCharHeight() + kHeightMargin;
}

int WrappingTextRenderer::GetBestWidth(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int) {
  dc.SetFont(attr.GetFont());
  int widest = 0;
  for (const wxString& line : WrapText(dc, grid.GetCellValue(row, col), 0)) {
    widest = std::max(widest, dc.GetTextExtent(line).x);
  }
  return widest + 2 * kSideMargin;
}

wxSize WrappingTextRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) {
  // Unwrapped: as many lines as the text has.
  const size_t lines = WrapText(dc, grid.GetCellValue(row, col), 0).size();
  const int width = GetBestWidth(grid, attr, dc, row, col, 0);
  return wxSize(width, static_cast<int>(lines) * dc.GetCharHeight() + kHeightMargin);
}
