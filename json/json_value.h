#pragma once
// JsonValue: a JSON value as a small handle on a shared, reference-counted
// payload. Copying a handle shares the payload; every change first makes the
// payload exclusive (copy-on-write), so copies never see each other's writes.
// A copy is one level deep: nested arrays and objects stay shared until they
// are themselves written to.
//
// Containers are made on first use, so a scalar costs one payload and no
// empty array or member map. Array elements and object members are handles of
// their own that keep their addresses while the container grows.
//
// Thread rule: one thread at a time. Reference counts are plain integers, so
// a value and every copy of it belong to the same thread.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/string.h>

enum JsonValueKind {
  JSONTYPE_INVALID = 0,  // no content yet
  JSONTYPE_NULL = 1,
  JSONTYPE_INT = 2,   // stored; reported as SHORT or LONG
  JSONTYPE_UINT = 3,  // stored; reported as USHORT or ULONG
  JSONTYPE_DOUBLE = 4,
  JSONTYPE_STRING = 5,
  JSONTYPE_CSTRING = 6,  // SetType turns it into STRING
  JSONTYPE_BOOL = 7,
  JSONTYPE_ARRAY = 8,
  JSONTYPE_OBJECT = 9,
  JSONTYPE_LONG = 10,    // reported for a signed integer outside -32768..32767
  JSONTYPE_INT64 = 11,   // never reported
  JSONTYPE_ULONG = 12,   // reported for an unsigned integer above 65535
  JSONTYPE_UINT64 = 13,  // never reported
  JSONTYPE_SHORT = 14,   // reported for a signed integer in -32768..32767
  JSONTYPE_USHORT = 15,  // reported for an unsigned integer 0..65535
  JSONTYPE_MEMORYBUFF = 16,
};

// The enumerator's own spelling ("JSONTYPE_NULL"); empty above 16.
const char* JsonTypeName(int type);

enum JsonCommentPosition {
  JSONCOMMENT_DEFAULT = 0,  // leave the recorded position unchanged
  JSONCOMMENT_BEFORE = 1,
  JSONCOMMENT_AFTER = 2,
  JSONCOMMENT_INLINE = 3,
};

class JsonValue;

// Array content: the element handles in order, owned. They live in chunks
// of 4, 8, 16, ... handles, so an element keeps its address while the array
// grows, and a short array costs two small blocks.
class JsonItemArray {
 public:
  JsonItemArray() = default;
  JsonItemArray(const JsonItemArray& other);  // new handles sharing the payloads
  JsonItemArray& operator=(const JsonItemArray&) = delete;
  ~JsonItemArray();

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  JsonValue& operator[](size_t i) { return *Slot(i); }
  const JsonValue& operator[](size_t i) const { return *Slot(i); }
  JsonValue& back() { return *Slot(m_size - 1); }
  void push_back(JsonValue&& value);
  void push_back(const JsonValue& value);

 private:
  JsonValue* Slot(size_t i) const;
  JsonValue* NewSlot();

  std::vector<JsonValue*> m_chunks;  // chunk k has room for 4 << k handles
  size_t m_size = 0;
};

struct JsonKeyHash {
  size_t operator()(const wxString& key) const;
};
// Object content. Node-based, so a member keeps its address through rehashing.
using JsonMemberMap = std::unordered_map<wxString, JsonValue, JsonKeyHash>;

// The shared payload. Only JsonValue makes and changes it.
class JsonRefData {
 public:
  JsonRefData() = default;
  JsonRefData(const JsonRefData&) = delete;
  JsonRefData& operator=(const JsonRefData&) = delete;
  virtual ~JsonRefData();

  int GetRefCount() const { return m_refCount; }

 private:
  friend class JsonValue;

  int32_t m_refCount = 1;
  JsonValueKind m_type = JSONTYPE_INVALID;
  // The scalar slot: INT, UINT, DOUBLE, BOOL (its first byte) or a CSTRING
  // pointer, by bits. Zero when made, so reading it under another type (a
  // bool read from an integer's bits) is always defined.
  uint64_t m_scalar = 0;
  wxString m_text;
  std::unique_ptr<JsonItemArray> m_items;    // made on first use
  std::unique_ptr<JsonMemberMap> m_members;  // made on first use
  int32_t m_commentWhere = JSONCOMMENT_BEFORE;
  wxArrayString m_commentLines;
  int32_t m_sourceLine = -1;
  std::unique_ptr<wxMemoryBuffer> m_bytes;  // only for MEMORYBUFF
};

class JsonValue {
 public:
  JsonValue();                             // JSONTYPE_NULL
  explicit JsonValue(JsonValueKind type);  // stored as given, unmapped
  explicit JsonValue(bool b);
  JsonValue(const JsonValue& other);
  // Takes the other's payload; the other is left without one, which every
  // operation treats as JSONTYPE_INVALID until it is written to again.
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  virtual ~JsonValue();

  void UnRef();
  JsonRefData* ResetAs(JsonValueKind type);
  JsonRefData* COW();
  virtual JsonRefData* CloneRefData(const JsonRefData* otherData) const;
  virtual JsonRefData* MakeEmptyRefData() const;

  // Types. GetType reports SHORT/LONG and USHORT/ULONG for the integers.
  JsonValueKind GetType() const;
  // The type as stored in the payload (INVALID without one).
  JsonValueKind GetStoredType() const;
  bool IsValid() const;
  bool IsString() const;
  bool IsArray() const;
  bool IsObject() const;
  bool IsMemoryBuff() const;
  JsonRefData* SetType(JsonValueKind type);

  // Scalar assignments.
  JsonValue& operator=(bool b);
  JsonValue& operator=(double d);
  JsonValue& operator=(const wxString& s);
  JsonValue& operator=(int64_t i);
  JsonValue& operator=(uint64_t u);
  JsonValue& operator=(const wxMemoryBuffer& buffer);
  // Takes the string's characters without copying them (s is left empty).
  JsonValue& AssignString(wxString& s);

  bool Cat(const wxString& s);
  bool Cat(const wxMemoryBuffer& buffer);
  bool Cat(const void* bytes, size_t size);

  // Comments: -1 when s is no comment, else the new number of lines.
  int AddComment(const wxString& s, int position = JSONCOMMENT_DEFAULT);
  void ClearComments();
  const wxArrayString& GetComments() const;
  int GetCommentPos() const;
  void SetLineNo(int line);
  int GetLineNo() const;

  // Arrays and objects.
  int Size() const;
  const JsonItemArray* AsArray() const;  // null unless an array
  const JsonMemberMap* AsMap() const;    // null unless a non-empty object
  JsonValue& Append(const JsonValue& value);
  JsonValue& Append(JsonValue&& value);
  JsonValue& Item(unsigned index);
  JsonValue& Item(const wxString& key);
  JsonValue& operator[](unsigned index) { return Item(index); }
  JsonValue& operator[](const wxString& key) { return Item(key); }
  // Makes the value an object (if it is not) and the member key the value,
  // replacing a member of that key; returns the member.
  JsonValue& Insert(const wxString& key, JsonValue&& value);
  JsonValue Get(const wxString& key, const JsonValue& defaultValue) const;

  // Contents by stored type; 0, false or an empty buffer for another type.
  int64_t AsInt64() const;
  uint64_t AsUInt64() const;
  double AsDouble() const;
  bool AsBool() const;
  // A copy of the bytes (wxMemoryBuffer copies share theirs, so this is a new one).
  wxMemoryBuffer AsMemoryBuff() const;
  // One-line text form: "null", "%lli", "%llu", "%.10g" ("C" locale), "[3]"...
  wxString AsString() const;

  // Decimal digits with an optional sign, at most 18446744073709551615.
  static bool Strtoull(const wxString& text, uint64_t* magnitude, wxChar* sign);
  static bool Strtoull(const char* text, size_t length, uint64_t* magnitude, char* sign);

  // The payload's address, for tests of sharing (null without one).
  const JsonRefData* RefData() const { return m_refData; }

 private:
  void DiscardContent(JsonRefData* data, JsonValueKind oldType);
  JsonItemArray& Items(JsonRefData* data);

  JsonRefData* m_refData = nullptr;
};
