#pragma once
// A paragraph's characters as the desktop's text engine lays them out (the
// engine the toolkit measures and draws text with, Pango on Linux): how wide
// each one is on a single line and where the script lets a line break. It
// knows the scripts' word boundaries, keeps an accent with its letter and
// gives right-to-left text its widths in the text's own order, so a line
// breaker can estimate lines in one pass over the text (the widths the
// engine itself breaks its lines by).
//
// Thread rule: UI thread only (the drawing context is a window's or a
// bitmap's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextCharacters {
  // Per character (code point) of the text, in the text's order:
  // advances[i], the pixels character i takes on the line (a character
  // shown as one with its neighbours, a letter with its accents, shares
  // their width), and flags[i], what may happen before it.
  std::vector<float> advances;
  std::vector<uint8_t> flags;
};

// flags: a line may begin at this character (after a blank or another of
// the script's word boundaries) ...
constexpr uint8_t kBreakBefore = 1;
// ... a line must begin here (after a line or paragraph separator) ...
constexpr uint8_t kMustBreakBefore = 2;
// ... a word too long for a line may be broken before this character: it
// begins a character as shown, never an accent of the one before.
constexpr uint8_t kCharacterBefore = 4;
// This character's width may be another on a line of its own: a tab (its
// stop is counted from the line's start) or a character of a script whose
// letters take their shapes from their neighbours (Arabic, Devanagari,
// Thai, ...). A line's direction, found again for it, changes no width.
// Elsewhere a line measures what its characters' widths here sum to, less
// at most the kerning of the two glyphs its ends cut apart.
constexpr uint8_t kWidthOfItsLine = 8;

// Lays `text` (UTF-8, one paragraph) out on one line in the font named by
// `fontDescription` (the toolkit's native description of it), as measured
// on `drawingContext` (a device context's native graphics context, a cairo
// context on Linux; null: the screen's). The widths are the line's own: a
// tab's is measured where it stands in the whole text. False, and `out`
// empty, for text the engine cannot read (not UTF-8).
bool LayOutTextCharacters(void* drawingContext, const std::string& fontDescription, const std::string& text,
                          TextCharacters& out);
