#pragma once
// Judging wrapped cell text by what is drawn: varied texts (random English
// words, tabs, decomposed accents, Hebrew, Arabic, an unbroken run, a mix),
// and a renderer that draws as WrappingTextRenderer does and then judges,
// on the very device context and in the very rectangle of the paint, each
// line it drew against the room it was drawn in (by dc.GetTextExtent of
// what is drawn of it: the line less the blanks it ends with), and the
// row's height against its lines.
//
// Thread rule: UI thread only.
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dc.h>
#include <wx/grid.h>

#include "windows/wrapped_text.h"

#include "tests/support/eventually.h"

namespace wrapjudge {

struct Text {
  std::string what;
  std::string utf8;
  // Whether each broken line holds as much as the measure lets it (the
  // line's characters measure on it what they measure in the whole text);
  // tabs and joined scripts may leave a little room.
  bool full;
};

// Random picks from `words`, `count` of them, joined by `blank` (or, every
// `tabEvery` words, a tab).
inline std::string Words(std::mt19937& random, const std::vector<std::string>& words, size_t count,
                         size_t tabEvery = 0) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += tabEvery > 0 && i % tabEvery == 0 ? "\t" : " ";
    out += words[random() % words.size()];
  }
  return out;
}

// Texts of about `count` words of each kind, from `seed`.
inline std::vector<Text> VariedTexts(unsigned seed, size_t count) {
  std::mt19937 random(seed);
  const std::vector<std::string> english = {
      "the",    "launcher", "downloads", "files",  "faster", "fixed",     "a",         "crash",    "when",
      "window", "is",       "closed",    "update", "shows",  "notes",     "Vostrahel", "client",   "checks",
      "every",  "file",     "before",    "it",     "starts", "settings",  "are",       "saved",    "language",
      "menu",   "Wave",     "To",        "AV",     "office", "efficient", "LTA",       "yesterday"};
  // "été", "Größe", "ação", "naïve" with every accent a combining mark.
  const std::vector<std::string> decomposed = {"e\xcc\x81te\xcc\x81",
                                               "Gro\xcc\x88\xc3\x9f"
                                               "e",
                                               "ac\xcc\xa7"
                                               "a\xcc\x83o",
                                               "nai\xcc\x88ve",
                                               "e\xcc\x81",
                                               "cafe\xcc\x81"};
  const std::vector<std::string> hebrew = {"שלום", "עדכון", "המשחק",  "קבצים", "חדשים",
                                           "תוקן", "באג",   "בהפעלה", "המשגר", "מהר"};
  const std::vector<std::string> arabic = {"تحديث", "اللعبة", "الملفات", "جديدة",  "إصلاح",
                                           "خطأ",   "عند",    "التشغيل", "المشغل", "أسرع"};
  std::vector<Text> texts;
  texts.push_back({"English words", Words(random, english, count), true});
  texts.push_back({"English with tabs", Words(random, english, count, 3), false});
  texts.push_back({"decomposed accents", Words(random, decomposed, count), true});
  texts.push_back({"Hebrew", Words(random, hebrew, count), true});
  texts.push_back({"Arabic", Words(random, arabic, count), false});
  texts.push_back({"an unbroken run", std::string(count * 6, 'w'), true});
  texts.push_back({"decomposed, unbroken",
                   [&] {
                     std::string run;
                     for (size_t i = 0; i < count; ++i) run += decomposed[random() % decomposed.size()];
                     return run;
                   }(),
                   true});
  texts.push_back({"English and Hebrew, paragraphs",
                   Words(random, english, count / 2) + "\n" + Words(random, hebrew, count / 2) + "\n\n" +
                       Words(random, english, count / 4) + " " + Words(random, hebrew, count / 4),
                   false});
  return texts;
}

inline bool IsBlank(wxUniChar c) { return c == ' ' || c == '\t'; }

// What is drawn of a line: less the blanks it ends with.
inline wxString Shown(const wxString& line) {
  wxString shown = line;
  while (!shown.empty() && IsBlank(shown.Last())) shown.RemoveLast();
  return shown;
}

// Whether the text is one character as shown (a letter and its combining
// accents), which has a line of its own however narrow the room.
inline bool OneCharacter(const wxString& text) {
  size_t bases = 0;
  for (wxUniChar c : text) {
    const wxUint32 v = c.GetValue();
    if (!(v >= 0x300 && v <= 0x36f)) ++bases;
  }
  return bases <= 1;
}

// What the judging renderer saw, over every cell it drew.
struct Verdict {
  int cells = 0;                    // cells drawn (a cell drawn again counts again)
  int lines = 0;                    // lines drawn
  int overflowing = 0;              // lines wider than their room
  int shortRows = 0;                // cells whose room is lower than their lines
  std::map<int, int> drawnRows;     // row -> times drawn
  std::vector<std::string> faults;  // the first few, described
  void Fault(const std::string& what) {
    if (faults.size() < 10) faults.push_back(what);
  }
};

// Draws as WrappingTextRenderer, then judges what it drew: the lines of the
// cell's text at its room's width (the rectangle less a pixel on each side,
// the renderer's contract).
class JudgingRenderer : public WrappingTextRenderer {
 public:
  explicit JudgingRenderer(std::shared_ptr<Verdict> v) : verdict(std::move(v)) {}
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    WrappingTextRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    // The base set the cell's font on dc; the room is the renderer's.
    const int room = rect.width - 2, roomHeight = rect.height - 2;
    const wxArrayString lines = WrapText(dc, grid.GetCellValue(row, col), room);
    ++verdict->cells;
    ++verdict->drawnRows[row];
    for (const wxString& line : lines) {
      ++verdict->lines;
      const wxString shown = Shown(line);
      const int width = shown.empty() ? 0 : dc.GetTextExtent(shown).x;
      if (width > room && !OneCharacter(shown)) {
        ++verdict->overflowing;
        verdict->Fault("row " + std::to_string(row) + ": a line of " + std::to_string(width) + " px in " +
                       std::to_string(room) + ": " + std::string(shown.utf8_str()));
      }
    }
    const int needed = static_cast<int>(lines.size()) * dc.GetCharHeight();
    if (needed > roomHeight) {
      ++verdict->shortRows;
      verdict->Fault("row " + std::to_string(row) + ": " + std::to_string(lines.size()) + " lines (" +
                     std::to_string(needed) + " px) in a room " + std::to_string(roomHeight) + " px high, " +
                     std::to_string(room) + " px wide");
    }
  }
  wxGridCellRenderer* Clone() const override { return new JudgingRenderer(verdict); }

 private:
  std::shared_ptr<Verdict> verdict;
};

// Scrolls row `row` of `grid` into view and lets the toolkit paint until the
// judging renderer has drawn it (a fresh verdict for that row).
inline bool PaintRow(wxGrid& grid, Verdict& verdict, int row, int col) {
  verdict.drawnRows.erase(row);
  grid.MakeCellVisible(row, col);
  grid.ForceRefresh();
  return Eventually(30000, [&] {
    wxTheApp->Yield(true);
    return verdict.drawnRows.count(row) > 0;
  });
}

}  // namespace wrapjudge
