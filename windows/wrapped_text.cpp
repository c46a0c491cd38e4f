#include "windows/wrapped_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/grid.h>

#include "platform/text_breaks.h"

namespace {

// Pixels between the text and the cell's edges on each side.
constexpr int kMargin = 1;
// A row's best height holds its lines, the margins and the grid line, and a
// pixel more, as the toolkit's renderer leaves it.
constexpr int kSpareHeight = 1;

bool IsBlank(wxUniChar c) { return c == ' ' || c == '\t'; }

// What is drawn of a line: the line less the blanks and tabs it ends with.
wxString ShownPart(const wxString& line) {
  size_t shown = line.length();
  while (shown > 0 && IsBlank(line[shown - 1])) --shown;
  return line.Left(shown);
}

// Breaks the paragraphs of one text for one device context and width. Each
// line is estimated in one pass over the engine's widths of the paragraph's
// characters, the widths the engine breaks its own lines by. A line of
// characters that the engine says keep their widths on a line of their own
// measures what those widths sum to, less at most the kerning its ends cut,
// so one that leaves room to spare for that is taken as it is; any other (a
// tab, a script of joined letters, a line up to the edge) is measured as
// it is drawn, on the device context, and broken at an earlier break in the
// rare case it is wider there. So the text is shaped about once, as the
// engine's own breaking does, plus once more for what is measured.
class LineBreaker {
 public:
  LineBreaker(const wxDC& dc, int width)
      : dc(dc),
        width(width),
        // More than the kerning of two glyphs, which grows with the font.
        slack(2 + dc.GetCharHeight() / 10),
        font(dc.GetFont().GetNativeFontInfoDesc().utf8_str()),
        context(dc.GetGraphicsContext() != nullptr ? dc.GetGraphicsContext()->GetNativeContext() : nullptr) {}

  // paragraph: without line feeds.
  void Break(const wxString& paragraph, wxArrayString& lines) {
    const size_t n = paragraph.length();
    // A short paragraph that fits is one line, measured once (one of more
    // characters than the width has pixels hardly ever fits).
    if (n == 0 || (n <= static_cast<size_t>(width) && dc.GetTextExtent(ShownPart(paragraph)).x <= width)) {
      lines.push_back(paragraph);
      return;
    }
    text = &paragraph;
    Estimate();
    for (size_t pos = 0; pos < n;) {
      const size_t end = Fit(pos, EstimatedEnd(pos));
      lines.push_back(paragraph.Mid(pos, end - pos));
      pos = end;
    }
  }

 private:
  // The engine's widths and breaks of *text, summed up: left[i] is the
  // estimated width of the characters before i.
  void Estimate() {
    const size_t n = text->length();
    const std::string utf8(text->utf8_str());
    if (!LayOutTextCharacters(context, font, utf8, chars) || chars.advances.size() != n) {
      // Text the engine cannot read: every character as wide as the font's
      // average one, a break after each blank, every line measured.
      chars.advances.assign(n, static_cast<float>(dc.GetCharWidth()));
      chars.flags.assign(n, kCharacterBefore | kWidthOfItsLine);
      for (size_t i = 1; i < n; ++i) {
        if (IsBlank((*text)[i - 1]) && !IsBlank((*text)[i])) chars.flags[i] |= kBreakBefore;
      }
    }
    left.assign(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) left[i + 1] = left[i] + chars.advances[i];
  }

  bool Breaks(size_t i) const { return (chars.flags[i] & kBreakBefore) != 0; }
  bool Splits(size_t i) const { return (chars.flags[i] & kCharacterBefore) != 0; }

  // The estimated width of what is drawn of the line text[from, end).
  double Shown(size_t from, size_t end) const {
    while (end > from && IsBlank((*text)[end - 1])) --end;
    return left[end] - left[from];
  }

  // Whether the line text[from, end) measures what its estimate says, with
  // room to spare for the kerning its ends cut.
  bool MeasuresAsEstimated(size_t from, size_t end) const {
    if (Shown(from, end) > width - slack) return false;
    for (size_t i = from; i < end; ++i) {
      if ((chars.flags[i] & kWidthOfItsLine) != 0) return false;
    }
    return true;
  }

  // The longest line from `from` that fits by the estimate: up to the last
  // break that fits, else (one word too long) the last character that fits
  // with room to spare (so that it needs no measuring, at the cost of a
  // pixel or two of a broken word) or at all, else one character; it ends
  // where a line must.
  size_t EstimatedEnd(size_t from) const {
    const size_t n = text->length();
    size_t lastBreak = 0, lastSplit = 0, lastSpareSplit = 0;
    for (size_t i = from + 1; i <= n; ++i) {
      const double shown = Shown(from, i);
      if (shown > width) break;
      if (i == n || (chars.flags[i] & kMustBreakBefore) != 0) return i;
      if (Breaks(i)) lastBreak = i;
      if (Splits(i)) {
        lastSplit = i;
        if (shown <= width - slack) lastSpareSplit = i;
      }
    }
    if (lastBreak > 0) return lastBreak;
    if (lastSpareSplit > 0) return lastSpareSplit;
    if (lastSplit > 0) return lastSplit;
    size_t end = from + 1;
    while (end < n && !Splits(end)) ++end;
    return end;
  }

  // The line from `from` up to `end` that fits the width by the device
  // context's measure of what is drawn of it: the estimated line when it
  // does (nearly always), else the line up to the last earlier break whose
  // estimate is as much shorter as the line is too wide (at least the break
  // before), again until one fits or it is one word broken down to one
  // character. Each try is shorter than the one before.
  size_t Fit(size_t from, size_t end) const {
    if (MeasuresAsEstimated(from, end)) return end;
    for (;;) {
      const int over = dc.GetTextExtent(ShownPart(text->Mid(from, end - from))).x - width;
      if (over <= 0) return end;
      const double target = Shown(from, end) - over;
      size_t shorter = 0;
      for (auto at : {&LineBreaker::Breaks, &LineBreaker::Splits}) {
        size_t previous = 0;
        for (size_t i = end - 1; i > from; --i) {
          if (!(this->*at)(i)) continue;
          if (previous == 0) previous = i;
          if (Shown(from, i) <= target) {
            previous = i;
            break;
          }
        }
        if (previous > 0) {
          shorter = previous;
          break;
        }
      }
      if (shorter == 0) return end;  // one character, as shown, wider than the width
      end = shorter;
    }
  }

  const wxDC& dc;
  const int width;
  const int slack;                 // pixels an unmeasured line leaves to spare
  const std::string font;          // the dc's, as the engine names it
  void* const context;             // the dc's native graphics context, or null
  const wxString* text = nullptr;  // the paragraph being broken
  TextCharacters chars;
  std::vector<double> left;
};

// The rectangle the grid hands Draw for the cell when its column is `width`
// pixels wide: the grid's own cell rectangle (its grid lines left out), with
// the column's width taken as given.
wxRect CellRectAt(const wxGrid& grid, int row, int col, int width) {
  wxRect cell = grid.CellToRect(row, col);
  cell.width += width - grid.GetColSize(col);
  return cell;
}

// The room a cell's text is drawn in: the cell's rectangle (as the grid
// hands it to the renderer, less its grid lines) less the margins. The one
// place that says how wide the lines are, for Draw and the row's height.
wxRect TextRoom(const wxRect& cell) { return wxRect(cell).Deflate(kMargin); }

// One line of a cell's text as it is drawn: its shown part, the point it is
// drawn at (its top left) and its width by the dc.
struct DrawnLine {
  wxString text;
  wxPoint at;
  int width = 0;
};

// The lines of `text` as they are drawn in `cell` with the dc's font,
// aligned in the room as the cell is.
std::vector<DrawnLine> LayOutCellText(const wxDC& dc, const wxString& text, const wxRect& cell, int horizontal,
                                      int vertical) {
  const wxRect room = TextRoom(cell);
  const wxArrayString wrapped = WrapText(dc, text, room.width);
  const int lineHeight = dc.GetCharHeight();
  const int height = static_cast<int>(wrapped.size()) * lineHeight;
  int y = room.y;
  if (vertical & wxALIGN_BOTTOM) {
    y = room.GetBottom() + 1 - height;
  } else if (vertical & wxALIGN_CENTRE_VERTICAL) {
    y = room.y + (room.height - height) / 2;
  }
  std::vector<DrawnLine> lines;
  lines.reserve(wrapped.size());
  for (const wxString& line : wrapped) {
    DrawnLine drawn;
    drawn.text = ShownPart(line);
    drawn.width = drawn.text.empty() ? 0 : dc.GetTextExtent(drawn.text).x;
    int x = room.x;
    if (horizontal & wxALIGN_RIGHT) {
      x = room.GetRight() + 1 - drawn.width;
    } else if (horizontal & wxALIGN_CENTRE_HORIZONTAL) {
      x = room.x + (room.width - drawn.width) / 2;
    }
    drawn.at = wxPoint(x, y);
    lines.push_back(std::move(drawn));
    y += lineHeight;
  }
  return lines;
}

}  // namespace

wxArrayString WrapText(const wxDC& dc, const wxString& text, int width) {
  wxArrayString lines;
  LineBreaker breaker(dc, width);
  size_t from = 0;
  for (;;) {
    const size_t feed = text.find('\n', from);
    const wxString line = text.substr(from, feed == wxString::npos ? wxString::npos : feed - from);
    if (width > 0) {
      breaker.Break(line, lines);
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
  wxDCClipper clip(dc, TextRoom(rect));
  for (const DrawnLine& line : LayOutCellText(dc, grid.GetCellValue(row, col), rect, horizontal, vertical)) {
    if (!line.text.empty()) dc.DrawText(line.text, line.at);
  }
}

int WrappingTextRenderer::GetBestHeight(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int width) {
  dc.SetFont(attr.GetFont());
  // The lines Draw shows when the column is this wide, in the room it gets.
  const wxRect cell = CellRectAt(grid, row, col, width);
  const size_t lines = WrapText(dc, grid.GetCellValue(row, col), TextRoom(cell).width).size();
  // The row's height less the cell's, the grid line below it.
  const int gridLine = grid.GetRowSize(row) - grid.CellToRect(row, col).height;
  return static_cast<int>(lines) * dc.GetCharHeight() + 2 * kMargin + gridLine + kSpareHeight;
}

int WrappingTextRenderer::GetBestWidth(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col, int) {
  dc.SetFont(attr.GetFont());
  int widest = 0;
  for (const wxString& line : WrapText(dc, grid.GetCellValue(row, col), 0)) {
    widest = std::max(widest, dc.GetTextExtent(ShownPart(line)).x);
  }
  // The column's width less the room's: the margins and the grid line.
  const int column = grid.GetColSize(col);
  return widest + column - TextRoom(CellRectAt(grid, row, col, column)).width;
}

wxSize WrappingTextRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) {
  // Unwrapped: as many lines as the text has.
  const int width = GetBestWidth(grid, attr, dc, row, col, 0);
  const size_t lines = WrapText(dc, grid.GetCellValue(row, col), 0).size();
  const int gridLine = grid.GetRowSize(row) - grid.CellToRect(row, col).height;
  return wxSize(width, static_cast<int>(lines) * dc.GetCharHeight() + 2 * kMargin + gridLine + kSpareHeight);
}
