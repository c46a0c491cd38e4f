#pragma once
// Pure text composition for error boxes: no windows, no globals.
// Thread rule: any thread.
#include <initializer_list>
#include <string_view>

#include <wx/string.h>

#include "foundation/string.h"

#include "launcher/error_record.h"

class ConfigStore;

// Replaces the "%s" placeholders of text, left to right, by the values in
// order, in one pass: inserted values are never scanned again, and nothing
// else in text is a directive ("%d", "%%", "%" stay as they are). Surplus
// placeholders are left as "%s"; surplus values are ignored.
String ReplacePlaceholders(std::string_view text, std::initializer_list<std::string_view> values);

// The category in parentheses: " (%u)" / " (%u,%d)", hexadecimal " (%x)" /
// " (%x,%d)" for codes from 0xC0000000 up (without the leading text).
String FormatErrorCode(uint32_t code, int32_t value);

// The whole message of an error box: the (looked-up) text of the key and the
// code, then "\n\n" and the system's text of the error number when set, then
// "\n\n" and "kvr_check_security" with the path in place of "%s" when a path
// is set. store may be null (no configuration yet: keys are shown as such).
String ComposeErrorText(const ErrorRecord& record, const ConfigStore* store);

// UTF-8 to wxString; bytes that are not valid UTF-8 become U+FFFD instead of
// the toolkit's empty result (a path on Linux can hold any bytes).
wxString Utf8ToWx(std::string_view text);
