/*
 * Writes a JsonValue tree as compact JSON text, recursing by stored type. JsonDump starts with an
 * empty string and AppendValue appends each value, recursing into array items and object members.
 * AppendString writes every key and string value with JSON escapes. Object members are written
 * through a sorted vector of pointers, so the member map itself is never reordered.
 */
#include "json/json_dump.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "json/utf8.h"

namespace {

void AppendString(std::string& out, const wxString& s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (wxUniChar ch : s) {
    const auto c = static_cast<uint32_t>(ch.GetValue());
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      // Control characters, and halves a caller stored, stay readable JSON.
      const uint32_t u = c > 0x10FFFF ? 0xFFFD : c;
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
}

void AppendValue(std::string& out, const JsonValue& v) {
  // 64 bytes exceed the longest shortest-form text of any int64, uint64 or double, so to_chars
  // never runs out of room here.
  char buf[64];
  switch (v.GetStoredType()) {
    case JSONTYPE_INT: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt64());
      out.append(buf, r.ptr);
      break;
    }
    case JSONTYPE_UINT: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsUInt64());
      out.append(buf, r.ptr);
      break;
    }
    case JSONTYPE_DOUBLE: {
      const double d = v.AsDouble();
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
      out += text;
      // The shortest form of 100.0 is "100", which would read back as an integer, so ".0" is
      // added; "0.5" and "1e+20" are left as they are.
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
      break;
    }
    case JSONTYPE_STRING:
    case JSONTYPE_CSTRING: AppendString(out, v.AsString()); break;
    case JSONTYPE_BOOL: out += v.AsBool() ? "true" : "false"; break;
    case JSONTYPE_ARRAY: {
      out += '[';
      const JsonItemArray& items = *v.AsArray();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        AppendValue(out, items[i]);
      }
      out += ']';
      break;
    }
    case JSONTYPE_OBJECT: {
      out += '{';
      // An object without a member map prints as {}.
      if (const JsonMemberMap* members = v.AsMap()) {
        std::vector<const JsonMemberMap::value_type*> sorted;
        sorted.reserve(members->size());
        for (const auto& m : *members) sorted.push_back(&m);
        // wchar_t holds code points here, so this is code-point order.
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first.compare(b->first) < 0; });
        bool first = true;
        for (const auto* m : sorted) {
          if (!first) out += ',';
          first = false;
          AppendString(out, m->first);
          out += ':';
          AppendValue(out, m->second);
        }
      }
      out += '}';
      break;
    }
    case JSONTYPE_MEMORYBUFF: {
      static const char kHex[] = "0123456789ABCDEF";
      const wxMemoryBuffer bytes = v.AsMemoryBuff();
      const auto* p = static_cast<const unsigned char*>(bytes.GetData());
      out += '"';
      for (size_t i = 0; i < bytes.GetDataLen(); ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 0xF];
      }
      out += '"';
      break;
    }
    default:  // null, invalid, and the reported-only types
      out += "null";
      break;
  }
}

}  // namespace

std::string JsonDump(const JsonValue& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}
