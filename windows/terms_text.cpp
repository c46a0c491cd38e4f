/*
 * Splits terms markup into runs, places them in a box, and finds the link under a point.
 * LayoutTextRuns must run on SplitTermsText's output before LinkAt, because LinkAt reads the rects
 * that layout sets.
 */
#include "windows/terms_text.h"

#include <wx/dc.h>

std::vector<TextRun> SplitTermsText(const wxString& text, const wxColour& termsColour, const wxColour& linkColour) {
  std::vector<TextRun> runs;
  // Example: ab["u"t] gives the plain run "ab" and the run "t" linking to u. Characters between
  // "[" and the first quote join the address.
  enum { Plain, AfterBracket, InAddress, InLinkText } state = Plain;
  wxString collected, address;
  // Each call pushes a run even when nothing was collected, for example for a leading "[" or two
  // backslashes in a row.
  auto close = [&](const wxString& url, const wxColour& colour, bool lineBreak) {
    TextRun run;
    run.text = collected;
    run.url = url;
    run.colour = colour;
    run.lineBreak = lineBreak;
    runs.push_back(run);
    collected.clear();
  };
  for (wxUniChar c : text) {
    if (c == '\\') {
      close(wxString(), termsColour, true);
    } else if (c == '[' && state == Plain) {
      close(wxString(), termsColour, false);
      state = AfterBracket;
    } else if (c == '"' && state == AfterBracket) {
      state = InAddress;
    } else if (c == '"' && state == InAddress) {
      address = collected;
      collected.clear();
      state = InLinkText;
    } else if (c == ']' && state == InLinkText) {
      close(address, linkColour, false);
      address.clear();
      state = Plain;
    } else {
      collected += c;
    }
  }
  // An unfinished link shows what was collected as plain text.
  if (!collected.empty()) close(wxString(), termsColour, false);
  return runs;
}

namespace {

// Shifts runs first..end-1 right by the room left in the box, or by half of it when centred. In a
// box 100 wide, runs 30 and 20 move 50 when right-aligned and 25 when centred.
void AlignLine(std::vector<TextRun>& runs, size_t first, size_t end, const TextBox& box) {
  if ((box.alignment & (wxALIGN_CENTRE_HORIZONTAL | wxALIGN_RIGHT)) == 0 || first >= end) return;
  int64_t sum = 0;
  for (size_t i = first; i < end; ++i) sum += runs[i].rect.width;
  if (sum >= box.width) return;  // a line as wide as the box stays put
  int32_t shift = static_cast<int32_t>(box.width - sum);
  if (box.alignment & wxALIGN_CENTRE_HORIZONTAL) shift /= 2;
  for (size_t i = first; i < end; ++i) runs[i].rect.x += shift;
}

}  // namespace

void LayoutTextRuns(std::vector<TextRun>& runs, const TextBox& box, wxDC& dc) {
  int32_t x = box.x;
  size_t lineStart = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    TextRun& run = runs[i];
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(run.text, &w, &h);
    // A run wraps only if the run before it does not already end a line. So a run wider than the
    // box gets a line to itself and is never split.
    if (i > 0 && x + w > box.x + box.width && !runs[i - 1].lineBreak && !runs[i - 1].wrapped) {
      runs[i - 1].wrapped = true;
      AlignLine(runs, lineStart, i, box);
      lineStart = i;
      x = box.x;
    }
    run.rect.x = x;
    run.rect.width = w;
    if (run.lineBreak) {
      AlignLine(runs, lineStart, i + 1, box);
      lineStart = i + 1;
      x = box.x;
    } else {
      x += w;
    }
  }
  AlignLine(runs, lineStart, runs.size(), box);

  // Lines are one ascent apart, counted from 0.
  wxFontMetrics m = dc.GetFontMetrics();
  int32_t lineEnds = 0;
  for (const TextRun& run : runs)
    if (run.lineBreak || run.wrapped) ++lineEnds;
  int32_t line = 0;
  for (TextRun& run : runs) {
    run.rect.height = m.height;
    // With one line end, ascent 10 and a box at y 0 with height 100, bottom-aligned lines sit at
    // 79 and 89, and top-aligned lines at 10 and 20.
    if (box.alignment & wxALIGN_BOTTOM)
      run.rect.y = box.y + box.height - 1 - (lineEnds - line + 1) * m.ascent;
    else
      run.rect.y = box.y + (line + 1) * m.ascent;
    if (run.lineBreak || run.wrapped) ++line;
  }
}

const TextRun* LinkAt(const std::vector<TextRun>& runs, const wxPoint& point) {
  for (const TextRun& run : runs)
    if (!run.url.empty() && run.rect.Contains(point)) return &run;
  return nullptr;
}
