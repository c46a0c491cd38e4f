#include "platform/text_breaks.h"

#include <pango/pangocairo.h>

namespace {

// Scripts whose characters are shaped alone, each as it is on any line
// whatever its direction: nothing but kerning changes where a line cuts a
// word of them.
bool ShapedAlone(int script) {
  switch (script) {
    case PANGO_SCRIPT_COMMON:
    case PANGO_SCRIPT_INHERITED:
    case PANGO_SCRIPT_LATIN:
    case PANGO_SCRIPT_GREEK:
    case PANGO_SCRIPT_CYRILLIC:
    case PANGO_SCRIPT_ARMENIAN:
    case PANGO_SCRIPT_GEORGIAN:
    case PANGO_SCRIPT_HAN:
    case PANGO_SCRIPT_HIRAGANA:
    case PANGO_SCRIPT_KATAKANA:
    case PANGO_SCRIPT_HANGUL:
    case PANGO_SCRIPT_BOPOMOFO:
    case PANGO_SCRIPT_HEBREW: return true;
    default: return false;
  }
}

}  // namespace

bool LayOutTextCharacters(void* drawingContext, const std::string& fontDescription, const std::string& text,
                          TextCharacters& out) {
  out.advances.clear();
  out.flags.clear();
  // A NUL would end the text for the engine; a blank in its place keeps
  // every offset where it is.
  std::string input = text;
  for (char& c : input) {
    if (c == '\0') c = ' ';
  }
  if (!g_utf8_validate(input.data(), static_cast<gssize>(input.size()), nullptr)) return false;
  // The character each byte belongs to (valid UTF-8 begins with a lead byte).
  std::vector<uint32_t> charAt(input.size() + 1, 0);
  uint32_t count = 0;
  for (size_t b = 0; b < input.size(); ++b) {
    if ((static_cast<unsigned char>(input[b]) & 0xC0) != 0x80) ++count;
    charAt[b] = count - 1;
  }
  charAt[input.size()] = count;
  out.advances.assign(count, 0.0f);
  out.flags.assign(count, 0);
  if (count == 0) return true;

  // A layout of the drawing context's own, so that it measures as the
  // context's text does (its font options and transformation).
  PangoLayout* layout = nullptr;
  if (drawingContext != nullptr) {
    layout = pango_cairo_create_layout(static_cast<cairo_t*>(drawingContext));
  } else {
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    layout = pango_layout_new(context);
    g_object_unref(context);
  }
  PangoFontDescription* font = pango_font_description_from_string(fontDescription.c_str());
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, input.data(), static_cast<int>(input.size()));

  // The widths, run by run (a run is in one direction; the engine gives
  // them in the text's order).
  std::vector<int> widths;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
    for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r != nullptr; r = r->next) {
      auto* run = static_cast<PangoGlyphItem*>(r->data);
      const int n = run->item->num_chars;
      if (n <= 0) continue;
      widths.assign(static_cast<size_t>(n), 0);
      pango_glyph_item_get_logical_widths(run, input.data(), widths.data());
      const size_t first = charAt[static_cast<size_t>(run->item->offset)];
      const bool ownLine = !ShapedAlone(run->item->analysis.script);
      for (int i = 0; i < n && first + static_cast<size_t>(i) < count; ++i) {
        const size_t c = first + static_cast<size_t>(i);
        out.advances[c] = static_cast<float>(widths[static_cast<size_t>(i)]) / PANGO_SCALE;
        if (ownLine) out.flags[c] |= kWidthOfItsLine;
      }
    }
  }
  for (size_t b = 0; b < input.size(); ++b) {
    if (input[b] == '\t') out.flags[charAt[b]] |= kWidthOfItsLine;
  }
  int attrCount = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attrCount);
  for (size_t i = 0; i < count && static_cast<int>(i) < attrCount; ++i) {
    uint8_t f = out.flags[i];
    if (attrs[i].is_line_break) f |= kBreakBefore;
    if (attrs[i].is_mandatory_break) f |= kMustBreakBefore;
    if (attrs[i].is_char_break) f |= kCharacterBefore;
    out.flags[i] = f;
  }
  g_object_unref(layout);
  return true;
}
