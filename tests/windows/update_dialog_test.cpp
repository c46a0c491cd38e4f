// The update dialog in-process under Xvfb: its texts and versions, the
// manual-download link as the HTML window reads it back (a configured link
// can add no text or link of its own), the change history from JSON written
// by python3's json module into the grid (a row for each entry shown, no
// more), histories of varied notes (English, tabs, decomposed accents,
// Hebrew, Arabic, unbroken runs) judged as the grid paints them, a huge
// history laid out in full within its bounds, one of exactly the size limit
// shown and one a byte over it refused, each ending's answer, and closing
// while the history server hangs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/html/htmlwin.h>

#include "foundation/http_global.h"
#include "foundation/thread_pool.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_store.h"
#include "launcher/download_worker.h"
#include "launcher/error_text.h"

#include "windows/update_dialog.h"
#include "windows/wrapped_text.h"

#include "tests/support/command_output.h"
#include "tests/support/content_server.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wx_test_main.h"
#include "tests/windows/wrapped_text_judge.h"

namespace {

std::string Python(const std::string& program) { return CommandOutput("python3 -c '" + program + "'"); }

// JSON text by python3's json (UTF-8, non-ASCII kept) from a Python literal.
std::string Json(const std::string& literal) {
  return Python("import json,sys; sys.stdout.buffer.write(json.dumps(" + literal +
                ", ensure_ascii=False).encode(\"utf-8\"))");
}

class UpdateDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitHttpGlobal(); }
  void TearDown() override {
    if (dialog) delete dialog;
    wxTheApp->ProcessPendingEvents();
  }
  // A dialog whose history address refuses connections (unless given).
  UpdateDialog* Make(const std::string& config, int32_t language = 0, std::string history = "") {
    store.LoadFromText(config);
    if (history.empty()) history = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/changelog.json";
    dialog = new UpdateDialog(&answer, nullptr, &store, language, nullptr, history);
    return dialog;
  }
  // The HTML link cell's address, empty when the page has none (or several: "several").
  static std::string Links(wxHtmlWindow* html) {
    std::vector<std::string> found;
    std::vector<const wxHtmlCell*> stack{html->GetInternalRepresentation()};
    while (!stack.empty()) {
      const wxHtmlCell* cell = stack.back();
      stack.pop_back();
      for (; cell; cell = cell->GetNext()) {
        if (wxHtmlLinkInfo* link = cell->GetLink()) {
          std::string href(link->GetHref().utf8_str());
          if (found.empty() || found.back() != href) found.push_back(href);
        }
        if (cell->GetFirstChild()) stack.push_back(cell->GetFirstChild());
      }
    }
    std::string all;
    for (const std::string& f : found) all += (all.empty() ? "" : "|") + f;
    return all;
  }

  Mutex mutex;
  UpdateAnswer answer{mutex};
  ConfigStore store;
  UpdateDialog* dialog = nullptr;
};

int32_t Answer(UpdateAnswer& a) {
  MutexLock lock(a.handOver);
  return a.answer;
}

TEST_F(UpdateDialogTest, VersionsTextsAndTheLinkAsConfigured) {
  const struct {
    const char* what;
    std::string link;
    std::string expected;  // as the window hands it on
  } links[] = {
      {"with a query", "https://127.0.0.1/get?os=linux&id=7", "https://127.0.0.1/get?os=linux&id=7"},
      // Separators before names that are entity names, without a semicolon.
      {"with entity names in the query", "https://127.0.0.1/get?os=linux&lang=de&copy=1&amp",
       "https://127.0.0.1/get?os=linux&lang=de&copy=1&amp"},
      {"injecting", "http://x/\"><b>INJECTED</b><a href=\"http://evil/",
       "http://x/\"><b>INJECTED</b><a href=\"http://evil/"},
      {"angle brackets", "http://x/<script>", "http://x/<script>"},
      // The server's own entities keep their meaning.
      {"an entity", "http://x/?a=1&amp;lang=2", "http://x/?a=1&lang=2"},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.what);
    UpdateDialog* d = Make("launcher_version=1305\nmsg=new_version_link=" + l.link + "\n");
    EXPECT_EQ(d->GetTitle(), Utf8ToWx(GetBuiltinText(BuiltinTextId::UpdateAvailable, 0)));
    const std::string text(d->MessageWindow()->ToText().utf8_str());
    EXPECT_NE(text.find("version is 2.2.4 and this update will install version 13.0.5."), std::string::npos) << text;
    EXPECT_EQ(text.find("INJECTED"), std::string::npos) << text;
    EXPECT_EQ(Links(d->MessageWindow()), l.expected);
    delete d;
    dialog = nullptr;
  }
  // In German, a missing link is its key, and version 0 is 0.0.0.
  UpdateDialog* d = Make("x=1\n", 1);
  EXPECT_EQ(d->GetTitle(), Utf8ToWx(GetBuiltinText(BuiltinTextId::UpdateAvailable, 1)));
  EXPECT_NE(std::string(d->MessageWindow()->ToText().utf8_str()).find("wird Version 0.0.0 installiert"),
            std::string::npos);
  EXPECT_EQ(Links(d->MessageWindow()), "new_version_link");
  EXPECT_EQ(d->FindWindow(wxID_YES)->GetLabel(), Utf8ToWx(GetBuiltinText(BuiltinTextId::Install, 1)));
  EXPECT_EQ(d->FindWindow(wxID_NO)->GetLabel(), Utf8ToWx(GetBuiltinText(BuiltinTextId::Quit, 1)));
}

// The grid has a row for each entry shown and no more: an element skipped
// leaves no row behind.
TEST_F(UpdateDialogTest, ChangeHistoryFillsTheGrid) {
  struct Row {
    std::string label, date, notes;
  };
  const struct Case {
    const char* what;
    std::string json;
    bool shown;
    std::vector<Row> filled;
  } cases[] = {
      {"three entries, a number among them",
       Json("[{\"version\": \"2.2.5\", \"date\": \"2026-01-02\", \"changes\": [\"Größe\", \"été\", \"three\"]}, 7, "
            "{\"version\": 13, \"date\": \"2025-12-31\", \"changes\": []}]"),
       true,
       {{"2.2.5", "2026-01-02", "Größe\nété\nthree"}, {"13", "2025-12-31", ""}}},
      {"no changes array, no date or version",
       Json("[{\"version\": \"1\", \"changes\": \"x\"}, {\"changes\": [1, True]}]"),
       true,
       {{"true", "true", "1\ntrue"}}},
      {"empty root array", "[]", true, {}},
      {"root object", Json("{\"version\": \"1\"}"), false, {}},
      {"a JSON error", "[{\"version\": }]", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDialog* d = Make("launcher_version=225\n");
    EXPECT_EQ(d->FillChangeHistory(c.json.data(), c.json.size()), c.shown);
    wxGrid* grid = d->HistoryGrid();
    ASSERT_EQ(grid->GetNumberRows(), static_cast<int>(c.filled.size()));
    EXPECT_EQ(grid->GetNumberCols(), c.shown ? 2 : 0);
    if (c.shown) {
      EXPECT_EQ(grid->GetColLabelValue(0), Utf8ToWx(GetBuiltinText(BuiltinTextId::Date, 0)));
      EXPECT_EQ(grid->GetColLabelValue(1), Utf8ToWx(GetBuiltinText(BuiltinTextId::Comments, 0)));
    }
    for (size_t r = 0; r < c.filled.size(); ++r) {
      const int row = static_cast<int>(r);
      EXPECT_EQ(std::string(grid->GetRowLabelValue(row).utf8_str()), c.filled[r].label);
      EXPECT_EQ(std::string(grid->GetCellValue(row, 0).utf8_str()), c.filled[r].date);
      EXPECT_EQ(std::string(grid->GetCellValue(row, 1).utf8_str()), c.filled[r].notes);
    }
    if (c.filled.size() == 2 && c.filled[0].notes.find('\n') != std::string::npos) {
      // Three lines of notes make the row taller than the one without.
      EXPECT_GT(grid->GetRowSize(0), grid->GetRowSize(1));
    }
    delete d;
    dialog = nullptr;
  }
}

TEST_F(UpdateDialogTest, EveryEndingAnswersAndTheFirstAnswerWins) {
  const struct {
    const char* what;
    int32_t expected;
  } endings[] = {{"install", UpdateAnswer::kInstall},
                 {"quit", UpdateAnswer::kDecline},
                 {"close", UpdateAnswer::kDecline},
                 {"parent deleted", UpdateAnswer::kDecline}};
  for (const auto& e : endings) {
    SCOPED_TRACE(e.what);
    {
      MutexLock lock(mutex);
      answer.answer = UpdateAnswer::kNoAnswer;
    }
    const std::string what = e.what;
    if (what == "parent deleted") {
      // The toolkit deletes a child dialog with its parent, without Destroy.
      auto* parent = new wxFrame(nullptr, wxID_ANY, "parent");
      store.LoadFromText("launcher_version=225\n");
      new UpdateDialog(&answer, parent, &store, 0, nullptr,
                       "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/c");
      delete parent;
    } else {
      UpdateDialog* d = Make("launcher_version=225\n");
      d->Show();
      if (what == "close") {
        d->Close();
      } else {
        wxCommandEvent click(wxEVT_BUTTON, what == "install" ? wxID_YES : wxID_NO);
        click.SetEventObject(d->FindWindow(click.GetId()));
        d->ProcessWindowEvent(click);
        d->ProcessWindowEvent(click);  // a second click before the deferred delete
      }
      dialog = nullptr;  // destroyed by the toolkit
      wxTheApp->ProcessPendingEvents();
      wxTheApp->ProcessIdle();
    }
    EXPECT_EQ(Answer(answer), e.expected);
  }
  // An answer stored first stays when the dialog is destroyed.
  {
    MutexLock lock(mutex);
    answer.answer = UpdateAnswer::kNoAnswer;
  }
  answer.Give(UpdateAnswer::kInstall);
  delete Make("launcher_version=225\n");
  dialog = nullptr;
  EXPECT_EQ(Answer(answer), UpdateAnswer::kInstall);
}

TEST_F(UpdateDialogTest, ClosingWhileTheHistoryServerHangsIsQuick) {
  ContentServer server;
  ASSERT_TRUE(
      server.StartWithRoutes("{\"routes\": {\"/downloads/changelog.json\": {\"delay\": 60, \"body\": \"[]\"}}}"));
  UpdateDialog* d = Make("launcher_version=225\n", 0, server.Url("/downloads/changelog.json"));
  d->Show();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.CountRequests("/downloads/changelog.json") == 0 && std::chrono::steady_clock::now() < until) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
  ASSERT_EQ(server.CountRequests("/downloads/changelog.json"), 1);
  // The timer keeps polling the silent server; the grid stays empty.
  for (int i = 0; i < 10; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(20);
  }
  EXPECT_EQ(d->HistoryGrid()->GetNumberCols(), 0);
  const auto start = std::chrono::steady_clock::now();
  delete d;
  dialog = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// The row labels are as wide as " 88.8.8 " in the label window's own font
// (the grid's label font is bold and wider), and the notes take the rest of
// the 531 pixels.
TEST_F(UpdateDialogTest, RowLabelWidthIsMeasuredInTheLabelWindowsFont) {
  UpdateDialog* d = Make("launcher_version=225\n");
  const std::string json =
      Json("[{\"version\": \"2.2.5\", \"date\": \"2026-01-02\", \"changes\": [\"one\", \"two\"]}]");
  ASSERT_TRUE(d->FillChangeHistory(json.data(), json.size()));
  d->Show();
  wxTheApp->Yield(true);
  wxGrid* grid = d->HistoryGrid();
  wxWindow* labels = grid->GetGridRowLabelWindow();
  const int plain = labels->GetTextExtent(" 88.8.8 ").x;
  int bold = 0;
  {
    wxClientDC dc(labels);
    dc.SetFont(grid->GetLabelFont());
    bold = dc.GetTextExtent(" 88.8.8 ").x;
  }
  ASSERT_NE(plain, bold) << "the two fonts measure alike here";
  EXPECT_EQ(grid->GetRowLabelSize(), plain);
  EXPECT_EQ(labels->GetSize().x, plain);
  EXPECT_EQ(grid->GetColSize(1), 531 - grid->GetColSize(0) - plain);
}

TEST_F(UpdateDialogTest, TheHistoryIsDownloadedAndShown) {
  ContentServer server;
  const std::string history = Json("[{\"version\": \"2.2.5\", \"date\": \"today\", \"changes\": [\"été\"]}]");
  std::string escaped;
  for (unsigned char ch : history) {
    if (ch == '"' || ch == '\\') escaped += '\\';
    escaped += static_cast<char>(ch);
  }
  ASSERT_TRUE(server.StartWithRoutes("{\"routes\": {\"/downloads/changelog.json\": {\"body\": \"" + escaped + "\"}}}"));
  UpdateDialog* d = Make("launcher_version=225\n", 0, server.Url("/downloads/changelog.json"));
  d->Show();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (d->HistoryGrid()->GetNumberRows() == 0 && std::chrono::steady_clock::now() < until) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
  ASSERT_EQ(d->HistoryGrid()->GetNumberRows(), 1);
  EXPECT_EQ(std::string(d->HistoryGrid()->GetCellValue(0, 1).utf8_str()), "été");
}

// Histories of 40 entries of varied notes, written by python3's json: every
// line the grid paints fits the room it is drawn in, by the paint's own
// measure, and every row holds the lines drawn in it.
TEST_F(UpdateDialogTest, VariedHistoriesAreDrawnWithinTheirRows) {
  for (unsigned seed : {3u, 11u}) {
    SCOPED_TRACE(seed);
    // Entries split by \x1e, their notes by \x1f (a note's own line feed
    // starts a note), the notes of one kind each.
    std::mt19937 random(seed);
    std::string entries;
    for (int e = 0; e < 40; ++e) {
      const auto texts = wrapjudge::VariedTexts(seed * 100 + e, 4 + random() % 30);
      std::string notes;
      for (int k = 0; k < 1 + static_cast<int>(random() % 3); ++k) {
        std::string note = texts[random() % texts.size()].utf8;
        for (char& c : note) {
          if (c == '\n') c = '\x1f';
        }
        notes += (k ? "\x1f" : "") + note;
      }
      entries += (e ? "\x1e" : "") + notes;
    }
    const std::string path = ::testing::TempDir() + "/notes-" + std::to_string(seed);
    ASSERT_TRUE(WriteTestFile(path, entries));
    const std::string json = Python(
        "import json,sys; e=open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\x1e\"); "
        "sys.stdout.buffer.write(json.dumps([{\"version\": \"2.%d.%d\" % (i // 10, i % 10), \"date\": "
        "\"2026-12-16\", \"changes\": n.split(\"\\x1f\")} for i, n in enumerate(e)], "
        "ensure_ascii=False).encode(\"utf-8\"))' '" +
        path);
    UpdateDialog* d = Make("launcher_version=225\n");
    ASSERT_TRUE(d->FillChangeHistory(json.data(), json.size()));
    wxGrid* grid = d->HistoryGrid();
    ASSERT_EQ(grid->GetNumberRows(), 40);
    auto verdict = std::make_shared<wrapjudge::Verdict>();
    for (int r = 0; r < 40; ++r) grid->SetCellRenderer(r, 1, new wrapjudge::JudgingRenderer(verdict));
    d->Show();
    for (int r = 0; r < 40; ++r)
      ASSERT_TRUE(wrapjudge::PaintRow(*grid, *verdict, r, 1)) << "row " << r << " was not painted";
    EXPECT_EQ(verdict->overflowing, 0);
    EXPECT_EQ(verdict->shortRows, 0);
    for (const std::string& fault : verdict->faults) ADD_FAILURE() << fault;
    delete d;
    dialog = nullptr;
  }
}

// Every entry the row bound admits is laid out, its notes cut to 1,000
// characters each and 4,000 together, and every row is as tall as the lines
// its notes are drawn in, be they words or unbroken runs.
TEST_F(UpdateDialogTest, AHugeHistoryIsLaidOutWithinItsBounds) {
  auto repeated = [](const std::string& piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  auto array = [&](const std::string& item, size_t n) { return "[" + repeated(item + ",", n - 1) + item + "]"; };
  auto entry = [&](const std::string& note, size_t notes) {
    return "{\"version\": \"2.2.5\", \"date\": \"2026-12-16\", \"changes\": " + array("\"" + note + "\"", notes) + "}";
  };
  const std::string spaced = repeated("wordsss ", 125), unbroken = repeated("x", 1000);
  const struct {
    const char* what;
    std::string json;
    int rows;            // of the grid, each with notes
    size_t longestCell;  // characters of the longest notes cell
  } cases[] = {
      {"many rows", array("{\"version\": \"1\", \"changes\": [\"x\"]}", 6000), 500, 1},
      {"many numbers", array("1", 100000), 0, 0},
      {"one long note", "[{\"changes\": [\"" + repeated("word ", 20000) + "\"]}]", 1, 1000},
      {"one long word", "[{\"changes\": [\"" + repeated("x", 100000) + "\"]}]", 1, 1000},
      {"many notes", "[{\"changes\": " + array("\"a note\"", 20000) + "}]", 1, 4000},
      {"a hundred versions of five 100-character notes", array(entry(repeated("a note ", 14) + "ab", 5), 100), 100,
       504},
      {"many long notes", array("{\"changes\": [\"" + repeated("word ", 400) + "\"]}", 200), 200, 1000},
      {"many long words", array("{\"changes\": [\"" + repeated("x", 2000) + "\"]}", 100), 100, 1000},
      {"the most the bounds admit, in words", array(entry(spaced, 4), 500), 500, 4000},
      {"the most the bounds admit, unbroken", array(entry(unbroken, 4), 500), 500, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDialog* d = Make("launcher_version=225\n");
    EXPECT_TRUE(d->FillChangeHistory(c.json.data(), c.json.size()));
    wxGrid* grid = d->HistoryGrid();
    EXPECT_EQ(grid->GetNumberRows(), c.rows);
    wxClientDC dc(grid->GetGridWindow());
    dc.SetFont(grid->GetDefaultCellFont());
    int filled = 0, tooShort = 0;
    size_t longest = 0;
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      const wxString notes = grid->GetCellValue(r, 1);
      if (notes.empty()) continue;
      ++filled;
      longest = std::max(longest, notes.length());
      // The lines drawn in the room the grid gives the cell (less a pixel
      // on each side) fit in it.
      const wxRect cell = grid->CellToRect(r, 1);
      const int lines = static_cast<int>(WrapText(dc, notes, cell.width - 2).size());
      if (cell.height - 2 < lines * dc.GetCharHeight()) ++tooShort;
    }
    EXPECT_EQ(filled, c.rows);
    EXPECT_EQ(tooShort, 0);
    EXPECT_EQ(longest, c.longestCell);
    delete d;
    dialog = nullptr;
  }
}

// The download takes a history of up to 262,144 bytes: one of exactly that
// many is shown, every entry in its row; one byte more, a larger one
// announced, or an endless one end their transfer, and the grid stays empty.
TEST_F(UpdateDialogTest, AHistoryUpToTheLimitIsShownAndOneOverItStaysEmpty) {
  ContentServer server;
  // 500 entries of a spaced note, the last note lengthened to make the text
  // exactly `bytes` long, by python3's json.
  const std::string write =
      "import json,sys\n"
      "def text(pad):\n"
      "  e=[{\"version\": \"2.%d.%d\" % (i // 10 % 10, i % 10), \"date\": \"2026-12-16\", \"changes\": [\"note \" * 90]} for i in range(500)]\n"
      "  e[-1][\"changes\"][0] += \"x\" * pad\n"
      "  return json.dumps(e)\n"
      "for bytes, path in zip(map(int, sys.argv[1::2]), sys.argv[2::2]):\n"
      "  t = text(0); t = text(bytes - len(t)); assert len(t.encode()) == bytes\n"
      "  open(path, \"w\").write(t)\n";
  const std::string dir = server.TempDir();
  int status = -1;
  CommandOutput("python3 -c '" + write + "' 262144 " + dir + "/limit.json 262145 " + dir + "/over.json", &status);
  ASSERT_EQ(status, 0);
  std::string big = "[";
  while (big.size() < (1u << 20)) big += "{\"changes\":[\"x\"]},";
  big += "{\"changes\":[\"x\"]}]";
  ASSERT_TRUE(WriteTestFile(dir + "/big.json", big));
  ASSERT_TRUE(server.StartWithRoutes(
      "{\"routes\": {\"/limit\": {\"body_file\": \"" + dir + "/limit.json\"}, \"/over\": " + "{\"body_file\": \"" +
      dir + "/over.json\"}, \"/announced\": {\"body_file\": \"" + dir +
      "/big.json\"}, \"/endless\": {\"body\": \"{\\\"changes\\\":[1]},\", \"endless\": true}}}"));
  const struct {
    const char* path;
    int rows;  // 0: refused, no columns either
  } cases[] = {{"/limit", 500}, {"/over", 0}, {"/announced", 0}, {"/endless", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    UpdateDialog* d = Make("launcher_version=225\n", 0, server.Url(c.path));
    d->Show();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (d->HistoryRequestPending() && std::chrono::steady_clock::now() < until) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
    ASSERT_FALSE(d->HistoryRequestPending());
    // The look the timer makes next (when it has not made it yet).
    d->PollChangeHistory();
    wxGrid* grid = d->HistoryGrid();
    EXPECT_EQ(grid->GetNumberCols(), c.rows > 0 ? 2 : 0);
    ASSERT_EQ(grid->GetNumberRows(), c.rows);
    int filled = 0;
    for (int r = 0; r < c.rows; ++r) {
      filled += grid->GetRowLabelValue(r) == wxString::Format("2.%d.%d", r / 10 % 10, r % 10) &&
                grid->GetCellValue(r, 0) == "2026-12-16" && grid->GetCellValue(r, 1).StartsWith("note note");
    }
    EXPECT_EQ(filled, c.rows);
    delete d;
    dialog = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) { return RunWxTests(argc, argv); }
