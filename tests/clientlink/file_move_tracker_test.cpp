// The folder-move counters and pending list, the dialog's close decision and
// gauge, and the texts of the move error boxes (the system's error texts
// judged by python3's os.strerror).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientlink/file_move_tracker.h"

#include "tests/support/command_output.h"

namespace {

// One tracker call in a table row: the kind letter picks the method, and only 'F' passes result,
// which rows leave at 0 unless they test a failure code such as 13.
struct Report {
  char kind;  // B begin, S started, F finished, Q all queued
  std::string source;
  std::string destination;
  int result = 0;
};

// One table row: a name for the trace, the reports fed in order, then the expected counters, the
// pending sources in start order, Incomplete(), whether the batch closed, and the gauge's range
// and value.
struct Sequence {
  const char* name;
  std::vector<Report> reports;
  int moved, pending, failed, total;
  std::vector<std::string> pendingSources;
  bool incomplete;
  bool closed;
  int range, value;
};

// Each row runs on its own tracker. The gauge is not plain counting: before any begin, total is 0
// but the range is 1, and with two results for one start the value stays 1 while moved is 2.
TEST(FileMoveTracker, SequencesOfReports) {
  // clang-format off
  const std::vector<Sequence> table = {
      {"three moved after all queued",
       {{'B', "", ""}, {'S', "a", "A"}, {'S', "b", "B"}, {'S', "c", "C"}, {'Q', "", ""}, {'F', "a", "A"}, {'F', "b", "B"},
        {'F', "c", "C"}},
       3, 0, 0, 3, {}, false, true, 3, 3},
      {"three started, one finished",
       {{'B', "", ""}, {'S', "a", "A"}, {'S', "b", "B"}, {'S', "c", "C"}, {'F', "b", "B"}},
       1, 2, 0, 3, {"a", "c"}, true, false, 3, 1},
      {"a failure stays pending",
       {{'B', "", ""}, {'S', "a", "A"}, {'S', "b", "B"}, {'F', "a", "A", 13}, {'F', "b", "B"}, {'Q', "", ""}},
       1, 1, 1, 2, {"a"}, false, true, 2, 2},
      {"same source, two destinations",
       {{'B', "", ""}, {'S', "s", "X"}, {'S', "s", "Y"}, {'F', "s", "Y"}},
       1, 1, 0, 2, {"s"}, true, false, 2, 1},
      {"a second begin discards the first batch",
       {{'B', "", ""}, {'S', "a", "A"}, {'F', "a", "A", 5}, {'B', "", ""}, {'S', "b", "B"}},
       0, 1, 0, 1, {"b"}, true, false, 1, 0},
      {"reports before any begin are ignored",
       {{'S', "a", "A"}, {'F', "a", "A", 2}, {'Q', "", ""}},
       0, 0, 0, 0, {}, false, false, 1, 0},
      {"an unmatched success after all queued closes the batch",
       {{'B', "", ""}, {'S', "a", "A"}, {'S', "b", "B"}, {'Q', "", ""}, {'F', "a", "A"}, {'F', "zz", "ZZ"}},
       2, 1, 0, 2, {"b"}, false, true, 2, 2},
      {"more results than starts",
       {{'B', "", ""}, {'S', "a", "A"}, {'F', "q", "Q"}, {'F', "r", "R"}},
       2, 1, 0, 1, {"a"}, true, false, 1, 1},
  };
  // clang-format on
  for (const Sequence& s : table) {
    SCOPED_TRACE(s.name);
    // A fresh tracker per row keeps one sequence's batch from leaking into the next.
    FileMoveTracker t;
    for (const Report& r : s.reports) {
      switch (r.kind) {
        case 'B': t.Begin(); break;
        case 'S': t.Started(r.source, r.destination); break;
        case 'F': t.Finished(r.result, r.source, r.destination); break;
        // Letters outside these four call nothing, but the dialog is still asked.
        case 'Q': t.AllQueued(); break;
      }
      // The dialog is asked after every report but a begin.
      if (r.kind != 'B' && t.active) t.NextDialogStep();
    }
    // Counters are checked only after the whole sequence, so intermediate states are not covered
    // here.
    EXPECT_EQ(t.moved, s.moved);
    EXPECT_EQ(t.pending, s.pending);
    EXPECT_EQ(t.failed, s.failed);
    EXPECT_EQ(t.total, s.total);
    std::vector<std::string> sources;
    // Only the sources are compared; destinations are not, so the two-destination row shows one
    // pending "s" item.
    for (const FileMoveItem& item : t.pendingItems) sources.push_back(item.source);
    EXPECT_EQ(sources, s.pendingSources);
    EXPECT_EQ(t.Incomplete(), s.incomplete);
    // closed is compared through != 0, so any nonzero value counts as closed.
    EXPECT_EQ(t.closed != 0, s.closed);
    EXPECT_EQ(t.GaugeRange(), s.range);
    EXPECT_EQ(t.GaugeValue(), s.value);
  }
}

// After AllQueued and a failed Finished the batch closes; a late Started still joins the pending
// list, and the step stays Close.
TEST(FileMoveTracker, AClosedBatchStaysClosedAndKeepsItsFailures) {
  FileMoveTracker t;
  t.Begin();
  t.Started("/x/a", "/y/a");
  t.AllQueued();
  t.Finished(28, "/x/a", "/y/a");
  EXPECT_EQ(t.NextDialogStep(), FileMoveTracker::DialogStep::Close);
  t.Started("/x/b", "/y/b");  // a late report only closes
  EXPECT_EQ(t.NextDialogStep(), FileMoveTracker::DialogStep::Close);
  // TakePending hands back the items in start order, failed one first, and leaves pendingItems
  // empty.
  std::deque<FileMoveItem> items = t.TakePending();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].source, "/x/a");
  EXPECT_EQ(items[1].source, "/x/b");
  EXPECT_TRUE(t.pendingItems.empty());
}

// Runs python3 once per call, so the test needs python3 on the PATH; end="" drops the newline so
// the text compares exactly.
std::string Strerror(int number) {
  return CommandOutput("python3 -c 'import os; print(os.strerror(" + std::to_string(number) + "), end=\"\")'");
}

TEST(FileMoveTracker, ErrorTexts) {
  // Without a configuration the keys stand for their texts.
  EXPECT_EQ(FileMoveFailedText(nullptr, "/a/b/data.bin", 13),
            "kvr_cannot_move_file\n\n" + Strerror(13) + "\n\nkvr_retry_move_at_exit");
  // Kind 1 gives its key and the system text; kind 0 gives "Error: " with the supplied text; kind
  // 7 gives an empty string.
  EXPECT_EQ(MoveErrorText(nullptr, 1, 28, "/s", "/d", ""), "kvr_cannot_move_file_to_file\n\n" + Strerror(28));
  EXPECT_EQ(MoveErrorText(nullptr, 0, 0, "", "", "disk gone"), "Error: disk gone");
  EXPECT_EQ(MoveErrorText(nullptr, 7, 28, "/s", "/d", "x"), "");

  // The name is what follows the last '/', '\\' or ':', so a trailing slash leaves it empty.
  struct Case {
    const char* path;
    const char* name;
  } names[] = {{"/a/b/data.bin", "data.bin"},
               {"C:data.bin", "data.bin"},
               {"a\\b\\c.pak", "c.pak"},
               {"plain", "plain"},
               {"/a/b/", ""}};
  // The path is streamed so a failing case names its input.
  for (const Case& c : names) EXPECT_EQ(MoveFileName(c.path), c.name) << c.path;

  // Only "%s" is filled; a surplus one becomes empty, other directives stay.
  EXPECT_EQ(FillMoveTemplate("Cannot move %s to %s (%d%%)", {"a"}), "Cannot move a to  (%d%%)");
  // A filled-in "%s" is not scanned again, and with two placeholders the third value "y" is
  // dropped.
  EXPECT_EQ(FillMoveTemplate("%s%s", {"%s", "x", "y"}), "%sx");
  // A lone '%' at the end is kept as it stands.
  EXPECT_EQ(FillMoveTemplate("no placeholder %", {"a"}), "no placeholder %");
}

}  // namespace
