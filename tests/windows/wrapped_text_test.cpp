// Line breaking of long cell texts under Xvfb, judged by the toolkit's own
// measurement of each line: words, unbroken runs, line feeds, runs of
// blanks and non-ASCII text at a few widths; the renderer's row height and best size.
#include <gtest/gtest.h>

#include <string>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/settings.h>

#include "tests/support/wx_test_main.h"
#include "windows/wrapped_text.h"

namespace {

std::string Repeated(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

bool IsBlank(wxUniChar c) { return c == ' ' || c == '\t'; }

TEST(WrapText, LinesFitTheWidthAndGiveTheTextBack) {
  wxBitmap bitmap(10, 10);
  wxMemoryDC dc(bitmap);
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  const struct {
    const char* what;
    std::string text;  // UTF-8
    size_t lines;      // 0: more than one, counted by the widths
  } cases[] = {
      {"empty", "", 1},
      {"a short note", "Fixed a crash", 1},
      {"line feeds and an empty line", "one\n\nthree", 3},
      {"words", Repeated("several words ", 60), 0},
      {"an unbroken run", Repeated("x", 1000), 0},
      {"a run after a word", "word " + Repeated("y", 700) + " end", 0},
      {"runs of blanks", Repeated("a    b   ", 80), 0},
      {"non-ASCII", Repeated("Größe été ação Ünïcödé ", 30), 0},
      {"non-ASCII unbroken", Repeated("é", 600), 0},
  };
  for (int width : {1, 40, 200, 437}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
      const wxString text = wxString::FromUTF8(c.text);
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
      EXPECT_EQ(joined, text);
      EXPECT_EQ(feeds, static_cast<size_t>(text.Freq('\n')));
      if (c.lines != 0 && width >= 200) {
        EXPECT_EQ(lines.size(), c.lines);
      }
      size_t pos = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        const wxString& line = lines[i];
        pos += line.length();
        // Each fits, but for a line of one character (or of a blank that
        // ends it, which shows nothing).
        wxString shown = line;
        while (!shown.empty() && IsBlank(shown.Last())) shown.RemoveLast();
        if (shown.length() > 1) {
          EXPECT_LE(dc.GetTextExtent(shown).x, width) << "line " << i << ": " << line;
        }
        // And is as long as it can be: a line broken short of its line's
        // end would not have fitted with the next word or character.
        const bool broken = pos < text.length() && text[pos] != '\n';
        if (broken && width >= 40) {
          size_t next = pos;
          if (IsBlank(line.Last())) {
            while (next < text.length() && !IsBlank(text[next]) && text[next] != '\n') ++next;
          } else {
            ++next;
          }
          const wxString longer = line + text.Mid(pos, next - pos);
          EXPECT_GT(dc.GetTextExtent(longer).x, width) << "line " << i << " could hold more: " << line;
          // A line ends at a blank unless it holds none.
          if (line.find(' ') != wxString::npos || line.find('\t') != wxString::npos) {
            EXPECT_TRUE(IsBlank(line.Last())) << "line " << i << ": " << line;
          }
        }
        if (pos < text.length() && text[pos] == '\n') ++pos;
      }
    }
  }
}

// In a grid: a row is as tall as the lines of its cell at the column's
// width, and the best size holds the text unwrapped.
TEST(WrappingTextRenderer, SizesTheRowForItsLines) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "grid");
  auto* grid = new wxGrid(frame, wxID_ANY);
  grid->CreateGrid(3, 1);
  grid->SetColSize(0, 300);
  const wxString texts[] = {"short", wxString::FromUTF8(Repeated("some words ", 100)),
                            wxString::FromUTF8(Repeated("z", 900) + "\n" + Repeated("w ", 10))};
  for (int r = 0; r < 3; ++r) {
    grid->SetCellRenderer(r, 0, new WrappingTextRenderer);
    grid->SetCellValue(r, 0, texts[r]);
  }
  grid->AutoSizeRows(true);
  wxClientDC dc(grid->GetGridWindow());
  dc.SetFont(grid->GetDefaultCellFont());
  const int lineHeight = dc.GetCharHeight();
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    const size_t lines = WrapText(dc, texts[r], 300 - 2).size();
    EXPECT_GE(grid->GetRowSize(r), static_cast<int>(lines) * lineHeight);
    EXPECT_LT(grid->GetRowSize(r), static_cast<int>(lines + 1) * lineHeight);
    wxGridCellAttr* attr = grid->GetOrCreateCellAttr(r, 0);
    wxGridCellRenderer* renderer = attr->GetRenderer(grid, r, 0);
    const wxSize best = renderer->GetBestSize(*grid, *attr, dc, r, 0);
    int widest = 0;
    for (const wxString& line : wxSplit(texts[r], '\n', '\0')) widest = std::max(widest, dc.GetTextExtent(line).x);
    EXPECT_GE(best.x, widest);
    EXPECT_EQ(best.y / lineHeight, static_cast<int>(texts[r].Freq('\n')) + 1);
    renderer->DecRef();
    attr->DecRef();
  }
  frame->Destroy();
}

}  // namespace

int main(int argc, char** argv) { return RunWxTests(argc, argv); }
