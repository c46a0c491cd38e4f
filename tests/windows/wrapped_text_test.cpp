// Line breaking of long cell texts under Xvfb, judged by the measure the
// lines are drawn with (dc.GetTextExtent of what is drawn of each line) on
// varied texts at many widths; rows of a real grid judged as they are
// painted (each line drawn against its room, the row's height against its
// lines); the renderer's best size.
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/settings.h>

#include "windows/wrapped_text.h"

#include "tests/support/wx_test_main.h"
#include "tests/windows/wrapped_text_judge.h"

namespace {

using wrapjudge::OneCharacter;
using wrapjudge::Shown;

std::string Repeated(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The next piece after a broken line: the word it did not take (up to the
// next blank), or the character (with its accents) when it broke a word.
wxString NextPiece(const wxString& line, const wxString& text, size_t pos) {
  size_t next = pos;
  if (wrapjudge::IsBlank(line.Last())) {
    while (next < text.length() && !wrapjudge::IsBlank(text[next]) && text[next] != '\n') ++next;
  } else {
    ++next;
    while (next < text.length() && text[next].GetValue() >= 0x300 && text[next].GetValue() <= 0x36f) ++next;
  }
  return text.Mid(pos, next - pos);
}

TEST(WrapText, EveryLineFitsByTheMeasureItIsDrawnWith) {
  wxBitmap bitmap(10, 10);
  wxMemoryDC dc(bitmap);
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  // A broken word may leave the room an unmeasured line keeps to spare.
  const int spare = 2 + dc.GetCharHeight() / 10;
  std::vector<wrapjudge::Text> cases = wrapjudge::VariedTexts(7, 120);
  cases.push_back({"empty", "", true});
  cases.push_back({"a short note", "Fixed a crash", true});
  cases.push_back({"line feeds and an empty line", "one\n\nthree", true});
  cases.push_back({"a run after a word", "word " + Repeated("y", 700) + " end", true});
  cases.push_back({"runs of blanks", Repeated("a    b   ", 80), true});
  cases.push_back({"precomposed accents", Repeated("Größe été ação Ünïcödé ", 30), true});
  for (const auto& c : cases) {
    const wxString text = wxString::FromUTF8(c.utf8);
    ASSERT_EQ(text.empty(), c.utf8.empty()) << c.what << " is not UTF-8";
    int overflowing = 0, roomy = 0, lineCount = 0;
    for (int width = 1; width <= 520; width += width < 40 ? 3 : 11) {
      SCOPED_TRACE(c.what + " at " + std::to_string(width));
      const wxArrayString lines = WrapText(dc, text, width);
      // The lines joined give the text, its line feeds where lines end.
      wxString joined;
      size_t feeds = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        joined += lines[i];
        if (i + 1 < lines.size() && text.length() > joined.length() && text[joined.length()] == '\n') {
          joined += '\n';
          ++feeds;
        }
      }
      ASSERT_EQ(joined, text);
      EXPECT_EQ(feeds, static_cast<size_t>(text.Freq('\n')));
      size_t pos = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        const wxString& line = lines[i];
        ++lineCount;
        pos += line.length();
        const bool broken = pos < text.length() && text[pos] != '\n';
        EXPECT_FALSE(line.empty() && broken) << "an empty line " << i;
        // Each fits, but for one character wider than the room.
        const wxString shown = Shown(line);
        const int drawn = shown.empty() ? 0 : dc.GetTextExtent(shown).x;
        if (drawn > width && !OneCharacter(shown)) {
          if (++overflowing <= 5) ADD_FAILURE() << "line " << i << " is drawn " << drawn << " px wide: " << line;
        }
        // And, but where tabs and joined letters measure otherwise on the
        // line, it holds as much as fits: with the next word (or character,
        // less the spare pixels of a broken word) it would not have fitted.
        if (broken && c.full && width >= 40 && !line.empty()) {
          const wxString longer = Shown(line + NextPiece(line, text, pos));
          const int limit = wrapjudge::IsBlank(line.Last()) ? width : width - spare;
          if (dc.GetTextExtent(longer).x <= limit) {
            if (++roomy <= 5) ADD_FAILURE() << "line " << i << " could hold more: " << line;
          }
        }
        if (pos < text.length() && text[pos] == '\n') ++pos;
      }
    }
    EXPECT_EQ(overflowing, 0) << c.what << ", of " << lineCount << " lines";
    EXPECT_EQ(roomy, 0) << c.what << ", of " << lineCount << " lines";
  }
}

// A real grid, painted: every line each cell draws fits the room it is
// drawn in, by the paint's own device context, and every row is as tall as
// the lines drawn in it, for notes of every kind at several column widths
// (two a pixel apart: the width a row is sized for is the width it is drawn
// at).
TEST(WrappingTextRenderer, RowsHoldTheLinesDrawnInThem) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "grid", wxDefaultPosition, wxSize(1000, 900));
  auto* grid = new wxGrid(frame, wxID_ANY);
  std::vector<wxString> notes;
  for (unsigned seed = 1; notes.size() < 48; ++seed) {
    std::mt19937 random(seed);
    for (const auto& t : wrapjudge::VariedTexts(seed, 8 + random() % 40)) notes.push_back(wxString::FromUTF8(t.utf8));
  }
  const int rowsAtOnce = 8;
  grid->CreateGrid(rowsAtOnce, 1);
  grid->SetRowLabelSize(0);
  auto verdict = std::make_shared<wrapjudge::Verdict>();
  for (int r = 0; r < rowsAtOnce; ++r) grid->SetCellRenderer(r, 0, new wrapjudge::JudgingRenderer(verdict));
  frame->Show();
  int drawn = 0;
  for (int width : {180, 398, 399, 437}) {
    grid->SetColSize(0, width);
    for (size_t first = 0; first < notes.size(); first += rowsAtOnce) {
      for (int r = 0; r < rowsAtOnce; ++r) grid->SetCellValue(r, 0, notes[(first + r) % notes.size()]);
      grid->AutoSizeRows(true);
      // Each row scrolled into view and painted.
      for (int r = 0; r < rowsAtOnce; ++r)
        ASSERT_TRUE(wrapjudge::PaintRow(*grid, *verdict, r, 0)) << "row " << r << " was not painted";
      drawn += rowsAtOnce;
    }
  }
  EXPECT_EQ(verdict->overflowing, 0);
  EXPECT_EQ(verdict->shortRows, 0);
  for (const std::string& fault : verdict->faults) ADD_FAILURE() << fault;
  EXPECT_GE(verdict->lines, drawn);
  frame->Destroy();
}

// The best size holds the text unwrapped: its widest line, and a line for
// each of its own.
TEST(WrappingTextRenderer, BestSizeHoldsTheTextUnwrapped) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "grid");
  auto* grid = new wxGrid(frame, wxID_ANY);
  grid->CreateGrid(3, 1);
  const wxString texts[] = {"short", wxString::FromUTF8(Repeated("some words ", 100)),
                            wxString::FromUTF8(Repeated("z", 900) + "\n" + Repeated("w ", 10))};
  for (int r = 0; r < 3; ++r) {
    grid->SetCellRenderer(r, 0, new WrappingTextRenderer);
    grid->SetCellValue(r, 0, texts[r]);
  }
  wxClientDC dc(grid->GetGridWindow());
  dc.SetFont(grid->GetDefaultCellFont());
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    wxGridCellAttr* attr = grid->GetOrCreateCellAttr(r, 0);
    wxGridCellRenderer* renderer = attr->GetRenderer(grid, r, 0);
    const wxSize best = renderer->GetBestSize(*grid, *attr, dc, r, 0);
    int widest = 0;
    for (const wxString& line : wxSplit(texts[r], '\n', '\0'))
      widest = std::max(widest, dc.GetTextExtent(Shown(line)).x);
    // The room Draw gets in a column of that width holds the widest line.
    EXPECT_GE(best.x - 3, widest);
    EXPECT_EQ(best.y / dc.GetCharHeight(), static_cast<int>(texts[r].Freq('\n')) + 1);
    renderer->DecRef();
    attr->DecRef();
  }
  frame->Destroy();
}

}  // namespace

int main(int argc, char** argv) { return RunWxTests(argc, argv); }
