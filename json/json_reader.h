#pragma once
// JsonReader: a tolerant JSON reader. It reads on past every problem to the
// end of the root array or object, records each problem with its line and
// column in an error or a warning list, and returns the number of errors.
// Flag bits turn some deviations from JSON into warnings; what is read is the
// same either way. Comments can be attached to the values they belong to.
//
// Positions: lines from 1; columns from 1, counting bytes of the UTF-8 input
// (a message's column is one more than the bytes taken on its line). Reading
// stops at the first NUL byte. Arrays and objects nest at most kMaxDepth
// levels; deeper input ends the read with one error.
//
// Thread rule: one thread at a time; the tree being filled belongs to it too.
#include <cstddef>
#include <string>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "json/json_value.h"

enum JsonReaderFlags {
  JSONREADER_TOLERATE_COMMENTS = 1,  // a comment is a warning, not an error
  JSONREADER_KEEP_COMMENTS = 2,      // comments are attached to values
  JSONREADER_ANY_CASE = 4,           // NULL, True, fALSE... are warnings
  JSONREADER_LAX_CLOSE = 8,          // wrong or missing closing brackets are warnings
  JSONREADER_JOIN_STRINGS = 16,      // "a" "b" joined with a warning
  JSONREADER_COMMENT_FOLLOWS = 32,   // a comment on its own line belongs to the value before it
  JSONREADER_HEX_BUFFERS = 128,      // 'hex' memory buffers are warnings
};

class JsonReader {
 public:
  static constexpr int kMaxDepth = 512;

  // errorLimit: the most messages each list takes before its cap message.
  explicit JsonReader(int flags = 0, int errorLimit = 30);
  virtual ~JsonReader();

  // Reads text (as its UTF-8 form) into *root, or only checks it when root
  // is null. Returns the number of entries in the error list, cap included.
  int Parse(const wxString& text, JsonValue* root);
  // The same from UTF-8 bytes, which are not converted first.
  int Parse(const char* bytes, size_t size, JsonValue* root);

  const wxArrayString& GetErrors() const { return m_errorList; }
  const wxArrayString& GetWarnings() const { return m_warningList; }

 private:
  int NextChar();
  int DoRead(JsonValue& parent);
  int SkipWhiteSpace();
  int SkipComment();
  void StoreComment(const JsonValue* parent);
  void StoreValue(int ch, const wxString& key, bool hasKey, JsonValue& value, JsonValue& parent);
  int ReadString(JsonValue& value);
  int ReadToken(int ch);
  int ReadValue(int ch, JsonValue& value);
  int ReadMemoryBuff(JsonValue& value);
  void AddError(const wxString& description);
  void AddError(const wxString& format, const wxString& argument);
  void AddWarning(int flag, const wxString& description);
  void AddMessage(wxArrayString& list, const char* kind, const char* cap, const wxString& description);
  wxString TokenText() const;

  int m_flags;
  int m_errorLimit;
  int m_line = 1;
  int m_column = 1;
  JsonValue* m_current = nullptr;
  JsonValue* m_lastStored = nullptr;
  JsonValue* m_next = nullptr;
  wxString m_comment;
  int m_commentLine = 0;
  wxArrayString m_errorList;
  wxArrayString m_warningList;

  const unsigned char* m_pos = nullptr;
  const unsigned char* m_end = nullptr;
  int m_depth = 0;
  bool m_stopped = false;  // nesting too deep: no more input, no more messages
  std::string m_token;     // the bare token being read, as bytes
  std::string m_bytes;     // the string being read, as bytes
  std::wstring m_wide;     // its decoded characters
};
