/*
 * Reads JSON text, with some tolerated extensions, into a JsonValue tree in one pass over UTF-8
 * bytes. Parse resets all state, skips to the first '{' or '[', and hands over to DoRead, which
 * reads one container per call and recurses for nested ones. Each member or item is built in a
 * working value and moved into its parent by StoreValue at ',' or a closer. The pointers
 * m_current, m_next and m_lastStored tell StoreComment where a comment belongs. An extension is a
 * warning when its flag is set, otherwise an error.
 */
#include "json/json_reader.h"

#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json/utf8.h"

namespace {

const char kCommentWarning[] = "Comments may be tolerated in JSON text but they are not part of JSON syntax";

// Numbers read the same in every locale.
locale_t CLocale() {
  // The locale is created once and kept for the process, so strtod_l reads "1.5" the same under a
  // locale with a decimal comma.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// These characters end a bare token in ReadToken. A quote, an apostrophe and '/' are not among
// them, so in 12"a" the quotes become part of the token.
bool IsDelimiter(int c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\b':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
  }
}

// The line a comment is matched against. A working value whose payload
// moved into its parent has none; it stands for an emptied value, whose
// line is -1 (a value without a payload reports 0, which is also what
// m_commentLine holds before the first comment).
int LineOf(const JsonValue& value) { return value.RefData() ? value.GetLineNo() : -1; }

// Memory-buffer digits: '0'-'9', else the character minus 55 in 8 bits.
unsigned HexDigit(int c) {
  // Only upper-case digits map into 0..15: 'A' gives 65 - 55 = 10. 'a' gives 42, and any byte
  // below '0' wraps to a value above 15, so ReadMemoryBuff counts both as invalid.
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned char>(c - 55);
}

}  // namespace

// errorLimit caps the error list and the warning list separately (AddMessage).
JsonReader::JsonReader(int flags, int errorLimit) : m_flags(flags), m_errorLimit(errorLimit) {}

JsonReader::~JsonReader() = default;

int JsonReader::Parse(const wxString& text, JsonValue* root) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  // A null conversion buffer is parsed as empty input.
  return Parse(utf8.data(), utf8.data() ? utf8.length() : 0, root);
}

int JsonReader::Parse(const char* bytes, size_t size, JsonValue* root) {
  // Every call starts from a clean state, so one reader can parse several texts in turn.
  m_line = 1;
  m_column = 1;
  m_errorList.Clear();
  m_warningList.Clear();
  m_depth = 0;
  m_stopped = false;
  m_pos = reinterpret_cast<const unsigned char*>(bytes);
  m_end = m_pos + (bytes ? size : 0);
  // The input ends at its first NUL byte, if it has one.
  if (const void* nul = bytes ? std::memchr(bytes, 0, size) : nullptr) m_end = static_cast<const unsigned char*>(nul);

  JsonValue scratch;
  // Without a root, the tree is built in a local value and discarded, so only the error count
  // comes back.
  if (!root) root = &scratch;
  m_next = root;
  // Line -1 never equals a comment's line, so a comment read before the first bracket cannot
  // become inline to the root.
  root->SetLineNo(-1);
  m_current = nullptr;
  m_lastStored = nullptr;

  int ch = NextChar();
  // Everything before the first '{' or '[' is skipped without a message, except comments, which
  // are stored. Reaching the end of input first is reported as an error.
  while (ch != '{' && ch != '[') {
    if (ch < 0) {
      AddError("Cannot find a start object/array character");
      m_next = nullptr;
      return static_cast<int>(m_errorList.GetCount());
    }
    if (ch == '/') {
      ch = SkipComment();
      StoreComment(nullptr);
    } else {
      ch = NextChar();
    }
  }
  root->SetType(ch == '{' ? JSONTYPE_OBJECT : JSONTYPE_ARRAY);
  // The depth counts open containers, with the root as 1. DoRead compares it with kMaxDepth before
  // entering each nested container.
  m_depth = 1;
  DoRead(*root);
  // These pointers refer into the tree or into the local scratch value, so they are cleared before
  // returning.
  m_current = m_lastStored = m_next = nullptr;
  return static_cast<int>(m_errorList.GetCount());
}

int JsonReader::NextChar() {
  if (m_pos == m_end) return -1;
  int c = *m_pos++;
  // CR LF is returned as one '\n'. A lone CR is returned as '\r' without starting a new line, and
  // a CR as the last byte reads as the end of input.
  if (c == '\r') {
    m_column = 1;
    if (m_pos == m_end) return -1;
    if (*m_pos == '\n') c = *m_pos++;
  }
  if (c == '\n') {
    ++m_line;
    m_column = 1;
  } else {
    ++m_column;
  }
  return c;
}

// Reads the members or items of parent up to its closer or the end of input, and returns the
// character after them. After '}' that character is read here; after ']' the function returns 0,
// which the caller's loop treats as "read the next character". key and hasKey hold a name until
// the ',' or closer that stores the pair.
int JsonReader::DoRead(JsonValue& parent) {
  JsonValue value(JSONTYPE_INVALID);
  wxString key;
  bool hasKey = false;  // "" is a key too
  // Until something is read, a BEFORE comment goes to the working value. parent is m_current, so a
  // comment on the opening line is inline to the container.
  m_next = &value;
  m_current = &parent;
  parent.SetLineNo(m_line);
  m_lastStored = nullptr;
  const bool inObject = parent.IsObject();

  int ch = 0;
  while (ch >= 0) {
    switch (ch) {
      case 0: ch = NextChar(); break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\b': ch = SkipWhiteSpace(); break;
      case '/':
        ch = SkipComment();
        StoreComment(&parent);
        break;
      case '{':
      case '[': {
        const bool object = ch == '{';
        if (inObject) {
          if (!hasKey)
            AddError(object ? "'{' is not allowed here ('name' is missing"
                            : "'[' is not allowed here ('name' is missing");
          if (value.IsValid()) AddError(object ? "'{' cannot follow a 'value'" : "'[' cannot follow a 'value' text");
        } else if (value.IsValid()) {
          AddError(object ? "'{' cannot follow a 'value' in JSON array" : "'[' cannot follow a 'value'");
        }
        // At the limit, the input is consumed and m_stopped silences AddMessage. The outer DoRead
        // calls then unwind and store what they hold without further messages, and this nested
        // container is not stored.
        if (m_depth >= kMaxDepth) {
          // One message, then nothing more: the tree read so far stays.
          AddError(wxString::Format("Arrays and objects are nested more than %d levels deep", kMaxDepth));
          m_stopped = true;
          m_pos = m_end;
          ch = -1;
          break;
        }
        value.SetType(object ? JSONTYPE_OBJECT : JSONTYPE_ARRAY);
        ++m_depth;
        ch = DoRead(value);
        --m_depth;
        break;
      }
      case '}':
      case ']': {
        // A mismatched closer still ends the current container; with JSONREADER_LAX_CLOSE it is
        // only a warning.
        const bool object = ch == '}';
        if (object && !parent.IsObject())
          AddWarning(JSONREADER_LAX_CLOSE, "Trying to close an array using the '}' (close-object) char");
        if (!object && !parent.IsArray())
          AddWarning(JSONREADER_LAX_CLOSE, "Trying to close an object using the ']' (close-array) char");
        StoreValue(ch, key, hasKey, value, parent);
        m_current = &parent;
        m_next = nullptr;
        parent.SetLineNo(m_line);
        return object ? NextChar() : 0;
      }
      case ',':
        StoreValue(ch, key, hasKey, value, parent);
        key.clear();
        hasKey = false;
        ch = NextChar();
        break;
      case '"':
        ch = ReadString(value);
        m_current = &value;
        m_next = nullptr;
        break;
      case '\'':
        ch = ReadMemoryBuff(value);
        m_current = &value;
        m_next = nullptr;
        break;
      case ':':
        m_current = &value;
        value.SetLineNo(m_line);
        m_next = nullptr;
        // Only a string read inside an object becomes the key, and the working value is then
        // emptied to take the member's value. In each error case the value stays and the ':' has
        // no other effect.
        if (!inObject) {
          AddError("':' can only used in object's values");
        } else if (!value.IsString()) {
          AddError("':' follows a value which is not of type 'string'");
        } else if (hasKey) {
          AddError("':' not allowed where a 'name' string was already available");
        } else {
          key = value.AsString();
          hasKey = true;
          value.SetType(JSONTYPE_INVALID);
        }
        ch = NextChar();
        break;
      default:
        m_current = &value;
        value.SetLineNo(m_line);
        m_next = nullptr;
        ch = ReadValue(ch, value);
        break;
    }
  }
  // This point is reached only at the end of input. An unclosed container is stored as read so
  // far.
  if (parent.IsArray())
    AddWarning(JSONREADER_LAX_CLOSE, "']' missing at end of file");
  else if (parent.IsObject())
    AddWarning(JSONREADER_LAX_CLOSE, "'}' missing at end of file");
  StoreValue(ch, key, hasKey, value, parent);
  return ch;
}

int JsonReader::SkipWhiteSpace() {
  int c;
  // '\r' and '\b' end this loop and return through DoRead's switch, which calls this again.
  do c = NextChar();
  while (c == ' ' || c == '\n' || c == '\t');
  return c;
}

int JsonReader::SkipComment() {
  int c = NextChar();
  if (c < 0) return -1;
  if (c == '/' || c == '*') {
    AddWarning(JSONREADER_TOLERATE_COMMENTS, kCommentWarning);
    m_commentLine = m_line;
    std::string text = c == '/' ? "//" : "/*";
    if (c == '/') {
      for (c = NextChar(); c >= 0 && c != '\n' && c != '\r'; c = NextChar()) text += static_cast<char>(c);
    } else {
      // The opening asterisk counts: "/*/" is a whole comment.
      for (int prev = '*';; prev = c) {
        c = NextChar();
        if (c < 0) break;
        text += static_cast<char>(c);
        if (c == '/' && prev == '*') {
          c = NextChar();
          break;
        }
      }
    }
    m_comment = wxString::FromUTF8(text.data(), text.size());
    return c;
  }
  // For any other character after '/', the reader skips ahead to the end of the line or to a '*'
  // followed by '/'.
  AddError("Strange '/' (did you want to insert a comment?)");
  while (c >= 0 && c != '\n' && !(c == '*' && m_pos != m_end && *m_pos == '/')) c = NextChar();
  return NextChar();
}

// The first match wins. A comment is inline to the current value, the next value or the last
// stored one, whichever has the comment's line. Otherwise, with JSONREADER_COMMENT_FOLLOWS, it
// goes AFTER the current or last stored value; without that flag it goes BEFORE the next value.
// parent is the container being read, or null before the root.
void JsonReader::StoreComment(const JsonValue* parent) {
  if (!(m_flags & JSONREADER_KEEP_COMMENTS)) {
    m_comment.clear();
    return;
  }
  if (m_current && LineOf(*m_current) == m_commentLine) {
    m_current->AddComment(m_comment, JSONCOMMENT_INLINE);
  } else if (m_next && LineOf(*m_next) == m_commentLine) {
    m_next->AddComment(m_comment, JSONCOMMENT_INLINE);
  } else if (m_lastStored && LineOf(*m_lastStored) == m_commentLine) {
    m_lastStored->AddComment(m_comment, JSONCOMMENT_INLINE);
  } else if (m_flags & JSONREADER_COMMENT_FOLLOWS) {
    if (m_current) {
      // Neither the container itself nor an empty working value can take a trailing comment.
      if (m_current == parent || !m_current->IsValid())
        AddError("Cannot find a value for storing the comment (flag AFTER)");
      else
        m_current->AddComment(m_comment, JSONCOMMENT_AFTER);
    } else if (m_lastStored) {
      m_lastStored->AddComment(m_comment, JSONCOMMENT_AFTER);
    } else {
      AddError("Cannot find a value for storing the comment (flag AFTER)");
    }
  } else if (m_next) {
    m_next->AddComment(m_comment, JSONCOMMENT_BEFORE);
  } else {
    AddError("Cannot find a value for storing the comment (flag BEFORE)");
  }
  m_comment.clear();
}

// Moves the working value into parent and resets the comment pointers, so the next comment goes
// before the next value or onto the one just stored. An empty value without a key is silent before
// a closer, so "[]", "{}" and the trailing comma in "[1,]" store nothing; at ',' or at the end of
// input it is an error.
void JsonReader::StoreValue(int ch, const wxString& key, bool hasKey, JsonValue& value, JsonValue& parent) {
  m_next = &value;
  m_current = nullptr;
  m_lastStored = nullptr;
  const bool valid = value.IsValid();
  if (!valid && !hasKey) {
    if (ch != '}' && ch != ']') AddError("key or value is missing for JSON value");
  } else if (parent.IsObject()) {
    if (!valid) {
      AddError("cannot store the value: 'value' is missing for JSON object type");
    } else if (!hasKey) {
      AddError("cannot store the value: 'key' is missing for JSON object type");
    } else {
      // The working value moves into its parent: nothing is copied.
      JsonValue& member = parent.Insert(key, std::move(value));
      m_lastStored = &member;
      // The stored value takes the line of the ',' or closer, so a comment later on that line is
      // inline to it through m_lastStored.
      member.SetLineNo(m_line);
    }
  } else if (parent.IsArray()) {
    // An array item is appended even when it is empty or has a key; the key is dropped.
    if (!valid) AddError("cannot store the item: 'value' is missing for JSON array type");
    if (hasKey) AddError("cannot store the item: 'key' ('%s') is not permitted in JSON array type", key);
    JsonValue& item = parent.Append(std::move(value));
    m_lastStored = &item;
    item.SetLineNo(m_line);
  }
  // The working value starts again with no content and no comments (and,
  // for comment placement, on line -1: LineOf).
  value.UnRef();
}

int JsonReader::ReadString(JsonValue& value) {
  m_bytes.clear();
  bool closed = false;
  uint32_t pendingHigh = 0;  // an escaped high surrogate waiting for its low half
  auto flushHalf = [&] {
    if (pendingHigh) AppendUtf8(m_bytes, 0xFFFD);
    pendingHigh = 0;
  };
  for (;;) {
    // Plain bytes in bulk: they only move the column.
    const unsigned char* run = m_pos;
    while (run != m_end && *run != '"' && *run != '\\' && *run != '\n' && *run != '\r') ++run;
    // Line breaks are left out of the run so that NextChar counts them.
    if (run != m_pos) {
      flushHalf();
      m_bytes.append(reinterpret_cast<const char*>(m_pos), static_cast<size_t>(run - m_pos));
      m_column += static_cast<int>(run - m_pos);
      m_pos = run;
    }
    int c = NextChar();
    if (c < 0) break;
    if (c == '"') {
      closed = true;
      break;
    }
    if (c != '\\') {
      flushHalf();
      m_bytes += static_cast<char>(c);
      continue;
    }
    c = NextChar();
    if (c < 0) break;  // ends unclosed: the stream is marked invalid below
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/': plain = static_cast<char>(c); break;
      case 'b': plain = 8; break;
      case 'f': plain = 12; break;
      case 'n': plain = 10; break;
      case 'r': plain = 13; break;
      case 't': plain = 9; break;
      case 'u': {
        char hex[5] = {};
        int n = 0;
        for (; n < 4; ++n) {
          const int h = NextChar();
          if (h < 0) break;
          hex[n] = static_cast<char>(h);
        }
        if (n < 4) goto unclosed;
        unsigned long number = 0;
        // %lx reads a hex prefix of the four characters, so "12zz" gives 0x12. A leading '-' makes
        // the code negative after the casts, and a negative code appends nothing.
        if (std::sscanf(hex, "%lx", &number) != 1) {
          AddError("Invalid Unicode Escaped Sequence");
          break;
        }
        const auto code = static_cast<int32_t>(static_cast<uint32_t>(number));
        if (code >= 0xD800 && code <= 0xDBFF) {
          flushHalf();
          pendingHigh = static_cast<uint32_t>(code);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          // A pair makes one code point; a lone half is U+FFFD.
          AppendUtf8(m_bytes, pendingHigh
                                  ? 0x10000 + ((pendingHigh - 0xD800) << 10) + (static_cast<uint32_t>(code) - 0xDC00)
                                  : 0xFFFD);
          pendingHigh = 0;
        } else {
          flushHalf();
          if (code >= 0) AppendUtf8(m_bytes, static_cast<uint32_t>(code));
        }
        break;
      }
      default: AddError(wxString("Unknow escaped character '\\") + wxUniChar(static_cast<unsigned>(c)) + "'"); break;
    }
    if (plain) {
      flushHalf();
      m_bytes += plain;
    }
  }
unclosed:
  flushHalf();
  if (!closed) m_bytes += '\xff';  // an unterminated string never passes the check

  // Text that is not valid UTF-8 still yields a string, the placeholder, along with the error.
  const bool valid = DecodeUtf8(m_bytes, m_wide);
  if (!valid) AddError("String value: the UTF-8 stream is invalid");
  wxString text = valid ? wxString(m_wide.data(), m_wide.size()) : wxString("<UTF-8 stream not valid>");
  // A second string right after the first, as in "ab" "cd", is joined onto it. After any other
  // kind of value it is an error and is dropped.
  if (!value.IsValid()) {
    value.AssignString(text);
  } else if (value.IsString()) {
    AddWarning(JSONREADER_JOIN_STRINGS, "Multiline strings are not allowed by JSON syntax");
    value.Cat(text);
  } else {
    AddError("String value '%s' cannot follow another value", text);
  }
  value.SetLineNo(m_line);
  return closed ? NextChar() : -1;
}

// Gathers bytes into m_token up to the next delimiter or the end of input, and returns the
// character that stopped it.
int JsonReader::ReadToken(int ch) {
  m_token.clear();
  while (ch >= 0 && !IsDelimiter(ch)) {
    m_token += static_cast<char>(ch);
    ch = NextChar();
  }
  return ch;
}

wxString JsonReader::TokenText() const {
  // A byte from 128 up goes through the toolkit's 8-bit conversion.
  wxString s;
  for (char b : m_token) s += static_cast<unsigned char>(b) < 128 ? wxUniChar(static_cast<unsigned>(b)) : wxUniChar(b);
  return s;
}

// DoRead calls this only from its default case, whose character is never a delimiter, so m_token
// holds at least one byte and m_token[0] is defined.
int JsonReader::ReadValue(int ch, JsonValue& value) {
  const int next = ReadToken(ch);
  if (value.IsValid()) {
    AddError("Value '%s' cannot follow a value: ',' or ':' missing?", TokenText());
    return next;
  }
  struct Literal {
    const char* text;
    const char* warning;
  };
  static const Literal kLiterals[] = {
      {"null", "the 'null' literal must be lowercase"},
      {"true", "the 'true' literal must be lowercase"},
      {"false", "the 'false' literal must be lowercase"},
  };
  for (const Literal& lit : kLiterals) {
    // A literal matches exactly or, with a warning, in any mix of case at the same length: "NULL"
    // reads as null and "True" as true.
    const bool exact = m_token == lit.text;
    if (!exact &&
        (m_token.size() != std::strlen(lit.text) || strncasecmp(m_token.c_str(), lit.text, m_token.size()) != 0))
      continue;
    if (!exact) AddWarning(JSONREADER_ANY_CASE, lit.warning);
    if (lit.text[0] == 'n')
      value.SetType(JSONTYPE_NULL);
    else
      value = lit.text[0] == 't';
    return next;
  }

  const char first = m_token[0];
  const bool digit = first >= '0' && first <= '9';
  if (!digit && first != '-' && first != '+') {
    AddError("Literal '%s' is incorrect (did you forget quotes?)", TokenText());
    return next;
  }
  uint64_t magnitude = 0;
  char sign = 0;
  // A '-' token down to -2^63 becomes an int64, and a digit-led token up to 2^63 - 1 becomes an
  // int64. Any other '+' or digit-led token becomes a uint64, so "+5" and 18446744073709551615 are
  // unsigned. Tokens that Strtoull rejects, and '-' tokens below -2^63, are tried as doubles.
  if (JsonValue::Strtoull(m_token.data(), m_token.size(), &magnitude, &sign)) {
    constexpr uint64_t kInt64Max = 9223372036854775807ull;
    if (first == '-' && magnitude <= kInt64Max + 1) {
      // Negated as unsigned: -2^63 has no positive counterpart.
      value = static_cast<int64_t>(0 - magnitude);
      return next;
    }
    if (digit && magnitude <= kInt64Max) {
      value = static_cast<int64_t>(magnitude);
      return next;
    }
    if (first != '-') {
      value = magnitude;
      return next;
    }
  }
  // strtod_l sets errno only on failure, hence the reset. The whole token must be consumed, and a
  // result out of range (ERANGE) is rejected.
  errno = 0;
  char* end = nullptr;
  const double d = strtod_l(m_token.c_str(), &end, CLocale());
  if (end == m_token.c_str() + m_token.size() && errno != ERANGE) {
    value = d;
  } else {
    AddError("Literal '%s' is incorrect (did you forget quotes?)", TokenText());
  }
  return next;
}

// Reads a single-quoted hex buffer: each pair of upper-case digits becomes one byte. A pair
// holding any other character is counted and skipped, and the count is reported once. A buffer
// right after another buffer is appended to it.
int JsonReader::ReadMemoryBuff(JsonValue& value) {
  AddWarning(JSONREADER_HEX_BUFFERS, "the 'memory buffer' type is not valid JSON text");
  wxMemoryBuffer bytes;
  int invalid = 0;
  bool closed = false;
  for (;;) {
    const int a = NextChar();
    if (a < 0) break;
    if (a == '\'') {
      closed = true;
      break;
    }
    const int b = NextChar();
    if (b < 0) break;  // a half pair is dropped
    const unsigned hi = HexDigit(a), lo = HexDigit(b);
    if (hi > 15 || lo > 15) {
      ++invalid;
      continue;
    }
    bytes.AppendByte(static_cast<char>(hi * 16 + lo));
  }
  if (invalid) AddError(wxString::Format("the 'memory buffer' type contains %d invalid digits", invalid));
  if (!value.IsValid())
    value = bytes;
  else if (value.IsMemoryBuff())
    value.Cat(bytes);
  else
    AddError("Memory buffer value cannot follow another value");
  value.SetLineNo(m_line);
  return closed ? NextChar() : -1;
}

// After the depth stop nothing is added. Otherwise up to m_errorLimit messages are kept, each
// prefixed with kind, line and column, then the cap text once, then nothing more. With a limit of
// 2, the list ends as two messages and the cap.
void JsonReader::AddMessage(wxArrayString& list, const char* kind, const char* cap, const wxString& description) {
  if (m_stopped) return;
  const int count = static_cast<int>(list.GetCount());
  // The description is appended, not formatted in: a string argument may
  // hold an escaped NUL, which a format's %s would stop at.
  if (count < m_errorLimit)
    list.Add(wxString::Format("%s: line %d, col %d - ", kind, m_line, m_column) + description);
  else if (count == m_errorLimit)
    list.Add(cap);
}

void JsonReader::AddError(const wxString& description) {
  AddMessage(m_errorList, "Error", "ERROR: too many error messages - ignoring further errors", description);
}

// Only the first "%s" of format is replaced.
void JsonReader::AddError(const wxString& format, const wxString& argument) {
  // The argument is text from the input: it fills the format, never is one.
  wxString description(format);
  description.Replace("%s", argument, false);
  AddError(description);
}

// A tolerated extension is a warning only when its flag is in m_flags; otherwise the same text is
// added as an error.
void JsonReader::AddWarning(int flag, const wxString& description) {
  if (!(m_flags & flag)) {
    AddError(description);
    return;
  }
  AddMessage(m_warningList, "Warning", "Error: too many warning messages - ignoring further warnings", description);
}
