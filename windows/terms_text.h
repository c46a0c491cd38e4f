#pragma once
// The splash's terms text: the configuration's "tandc" text split into runs
// of plain text and links, placed in the terms box, and the link under a
// point.
//
// Markup: a backslash breaks the line; "[" followed directly by an address in
// double quotes, the link text and "]" makes a link.
//
// Thread rule: plain functions on caller-owned data; the splash guards its
// runs with its runs mutex.
#include <cstdint>
#include <vector>

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "windows/splash_layout.h"

class wxDC;

struct TextRun {
  wxString text;
  wxString url;            // empty for plain text
  wxRect rect;             // layout coordinates
  bool lineBreak = false;  // a line break follows this run
  bool wrapped = false;    // the next run did not fit on this line
  wxColour colour{255, 255, 255, 255};
};

// The runs of text in order, positions not yet set.
std::vector<TextRun> SplitTermsText(const wxString& text, const wxColour& termsColour, const wxColour& linkColour);

// Sets every run's rect and the wrapped flags for the box; dc measures with
// the font the runs are drawn in.
void LayoutTextRuns(std::vector<TextRun>& runs, const TextBox& box, wxDC& dc);

// The first link run whose rect contains point (layout coordinates), or null.
const TextRun* LinkAt(const std::vector<TextRun>& runs, const wxPoint& point);
