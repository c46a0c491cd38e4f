// Splitting the terms text into runs and placing them in the terms box.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>

#include "windows/terms_text.h"

#include "tests/support/wx_test_main.h"

namespace {

const wxColour kTerms(0x81, 0x8f, 0x98), kLink(0xf9, 0xda, 0x00);

struct Want {
  const char* text;
  const char* url;
  bool lineBreak;
};

void ExpectRuns(const std::vector<TextRun>& runs, const std::vector<Want>& want) {
  ASSERT_EQ(runs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].text, wxString::FromUTF8(want[i].text));
    EXPECT_EQ(runs[i].url, wxString::FromUTF8(want[i].url));
    EXPECT_EQ(runs[i].lineBreak, want[i].lineBreak);
    EXPECT_EQ(runs[i].colour, want[i].url[0] ? kLink : kTerms);
  }
}

TEST(SplitTermsText, RunsOfPlainTextAndLinks) {
  struct Case {
    const char* text;
    std::vector<Want> runs;
  } cases[] = {
      {"", {}},
      {"One plain sentence.", {{"One plain sentence.", "", false}}},
      {"First line\\second line", {{"First line", "", true}, {"second line", "", false}}},
      {"Read the [\"https://a.test/t\"terms] now",
       {{"Read the ", "", false}, {"terms", "https://a.test/t", false}, {" now", "", false}}},
      {"[\"https://a.test/\"Start]", {{"", "", false}, {"Start", "https://a.test/", false}}},
      // A blank between the bracket and the quote starts the address.
      {"x [ \"https://a.test/\"y]", {{"x ", "", false}, {"y", " https://a.test/", false}}},
      // A backslash inside the link text closes a plain run and breaks the line.
      {"[\"https://a.test/\"ab\\cd]", {{"", "", false}, {"ab", "", true}, {"cd", "https://a.test/", false}}},
      // A link without its closing bracket shows what was collected as plain text.
      {"see [\"https://a.test/\"more", {{"see ", "", false}, {"more", "", false}}},
      // Outside a link, quotes and closing brackets are text.
      {"say \"hi\" ]", {{"say \"hi\" ]", "", false}}},
      {"a\nb", {{"a\nb", "", false}}},
      {"\xc3\xa9t\xc3\xa9 [\"https://a.test/\"\xc3\xa0]",
       {{"\xc3\xa9t\xc3\xa9 ", "", false}, {"\xc3\xa0", "https://a.test/", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectRuns(SplitTermsText(wxString::FromUTF8(c.text), kTerms, kLink), c.runs);
  }
}

class LayoutTextRunsTest : public testing::Test {
 protected:
  void SetUp() override {
    canvas = wxBitmap(10, 10, 24);
    dc.SelectObject(canvas);
    dc.SetFont(*wxNORMAL_FONT);
    metrics = dc.GetFontMetrics();
  }
  void TearDown() override { dc.SelectObject(wxNullBitmap); }
  int Width(const char* text) {
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(text, &w, &h);
    return w;
  }
  std::vector<TextRun> Lay(const char* text, const TextBox& box) {
    std::vector<TextRun> runs = SplitTermsText(text, kTerms, kLink);
    LayoutTextRuns(runs, box, dc);
    return runs;
  }

  wxBitmap canvas;
  wxMemoryDC dc;
  wxFontMetrics metrics;
};

TEST_F(LayoutTextRunsTest, HorizontalAlignmentAndWrapping) {
  const int w = Width("abc");
  TextBox box;
  box.x = 10;
  box.y = 20;
  box.width = w + 100;
  box.height = 40;
  for (auto [alignment, shift] : {std::pair{0, 0}, {wxALIGN_CENTRE_HORIZONTAL, 50}, {wxALIGN_RIGHT, 100}}) {
    SCOPED_TRACE(alignment);
    box.alignment = alignment;
    std::vector<TextRun> runs = Lay("abc", box);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rect.x, 10 + shift);
    EXPECT_EQ(runs[0].rect.width, w);
    EXPECT_EQ(runs[0].rect.height, metrics.height);
    EXPECT_EQ(runs[0].rect.y, 20 + metrics.ascent);  // top: one ascent down
  }

  // A run that would pass the right edge starts a new line; the line before
  // is aligned on its own.
  const int first = Width("Read ");
  const int link = Width("Terms");
  box.width = first + link - 1;
  box.alignment = wxALIGN_CENTRE_HORIZONTAL;
  std::vector<TextRun> runs = Lay("Read [\"https://a.test/\"Terms]", box);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].wrapped);
  EXPECT_EQ(runs[0].rect.x, 10 + (box.width - first) / 2);
  EXPECT_EQ(runs[1].rect.x, 10 + (box.width - link) / 2);
  EXPECT_EQ(runs[1].rect.y, runs[0].rect.y + metrics.ascent);

  // A single run wider than the box is not split and overflows, unshifted.
  box.width = w / 2;
  runs = Lay("abc", box);
  EXPECT_EQ(runs[0].rect.x, 10);
  EXPECT_FALSE(runs[0].wrapped);
}

TEST_F(LayoutTextRunsTest, BottomAlignmentStacksLinesUpFromTheBottomEdge) {
  TextBox box;
  box.x = 0;
  box.y = 100;
  box.width = 1000;
  box.height = 42;
  box.alignment = wxALIGN_BOTTOM | wxALIGN_CENTRE_HORIZONTAL;
  std::vector<TextRun> runs = Lay("one\\two\\three", box);
  ASSERT_EQ(runs.size(), 3u);
  const int a = metrics.ascent;
  // Two line ends: lines 0, 1, 2 at bottom - 1 - (3, 2, 1) ascents.
  EXPECT_EQ(runs[2].rect.y, 100 + 42 - 1 - a);
  EXPECT_EQ(runs[1].rect.y, 100 + 42 - 1 - 2 * a);
  EXPECT_EQ(runs[0].rect.y, 100 + 42 - 1 - 3 * a);
  // Each line centred on its own.
  EXPECT_EQ(runs[0].rect.x, (1000 - Width("one")) / 2);
  EXPECT_EQ(runs[2].rect.x, (1000 - Width("three")) / 2);
}

TEST_F(LayoutTextRunsTest, LinkAtFindsOnlyLinkRuns) {
  TextBox box;
  box.width = 1000;
  box.height = 50;
  std::vector<TextRun> runs = Lay("Read [\"https://a.test/t\"Terms] now", box);
  ASSERT_EQ(runs.size(), 3u);
  const wxRect r = runs[1].rect;
  const TextRun* hit = LinkAt(runs, wxPoint(r.x + 1, r.y + 1));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->url, "https://a.test/t");
  EXPECT_EQ(LinkAt(runs, wxPoint(r.x - 2, r.y + 1)), nullptr);  // the plain run before it
  EXPECT_EQ(LinkAt(runs, wxPoint(r.GetRight() + 2, r.y + 1)), nullptr);
  EXPECT_EQ(LinkAt(runs, wxPoint(r.x + 1, r.GetBottom() + 1)), nullptr);
}

}  // namespace

int main(int argc, char** argv) { return RunWxTests(argc, argv); }
