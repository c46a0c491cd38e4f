/*
 * Implements JsonValue as a reference-counted handle to a JsonRefData payload, with JsonItemArray
 * as chunked element storage and helpers for type names, key hashing and unsigned number parsing.
 * Scalars sit in one 64-bit slot as copied bytes, while text, elements, members and bytes have
 * their own fields, and the type tag decides which is live. The writing methods here call COW,
 * directly or through SetType, before they change anything, so other handles that share the
 * payload keep their value. Copying a container is one level deep: the new handles share nested
 * payloads until one of them is written. Sized integer kinds are folded into INT or UINT when
 * stored, and GetType derives them again from the value.
 */
#include "json/json_value.h"

#include <bit>
#include <charconv>
#include <cstring>

#include <wx/debug.h>

namespace {

// JsonTypeName reads this table by kind number, so entry n names kind n.
const char* const kTypeNames[] = {
    "JSONTYPE_INVALID", "JSONTYPE_NULL",       "JSONTYPE_INT",   "JSONTYPE_UINT",   "JSONTYPE_DOUBLE",
    "JSONTYPE_STRING",  "JSONTYPE_CSTRING",    "JSONTYPE_BOOL",  "JSONTYPE_ARRAY",  "JSONTYPE_OBJECT",
    "JSONTYPE_LONG",    "JSONTYPE_INT64",      "JSONTYPE_ULONG", "JSONTYPE_UINT64", "JSONTYPE_SHORT",
    "JSONTYPE_USHORT",  "JSONTYPE_MEMORYBUFF",
};

// The starting capacity of each buffer that CopyBuffer makes; the data is appended after it, so a
// longer copy grows the buffer past it.
constexpr size_t kBufferRoom = 1024;

// Reads T from the first sizeof(T) bytes of the slot with memcpy; the static_assert rejects any
// type wider than the slot.
template <class T>
T SlotAs(uint64_t slot) {
  T v;
  static_assert(sizeof(T) <= sizeof slot);
  std::memcpy(&v, &slot, sizeof v);
  return v;
}

// The reverse of SlotAs: the slot is zeroed first, so a narrower T leaves the remaining bytes
// zero.
template <class T>
uint64_t SlotOf(T v) {
  uint64_t slot = 0;
  std::memcpy(&slot, &v, sizeof v);
  return slot;
}

// A bool is read as its first byte, whatever was stored in the slot before.
bool SlotBool(uint64_t slot) { return SlotAs<unsigned char>(slot) != 0; }

// A buffer is returned even for size 0, so a caller can append to it later, as Cat does.
std::unique_ptr<wxMemoryBuffer> CopyBuffer(const void* data, size_t size) {
  // wxMemoryBuffer copies share their bytes, so a copy is made byte by byte.
  auto b = std::make_unique<wxMemoryBuffer>(kBufferRoom);
  if (size) b->AppendData(data, size);
  return b;
}

}  // namespace

// A kind outside the table's range gives an empty string.
const char* JsonTypeName(int type) { return type >= 0 && type <= JSONTYPE_MEMORYBUFF ? kTypeNames[type] : ""; }

size_t JsonKeyHash::operator()(const wxString& key) const {
  // FNV-1a over the wide characters.
  uint64_t h = 14695981039346656037ull;
  const wxStringCharType* p = key.wx_str();
  for (size_t i = 0, n = key.length(); i < n; ++i) {
    // Each code unit is folded in as a whole 32-bit value, not byte by byte.
    h ^= static_cast<uint32_t>(p[i]);
    h *= 1099511628211ull;
  }
  // Where size_t has 32 bits, only the low half of the 64-bit hash is kept.
  return static_cast<size_t>(h);
}

JsonRefData::~JsonRefData() = default;

// ---- array content ----

namespace {

// Chunk k starts at element 4 * (2^k - 1).
size_t ChunkOf(size_t i) { return static_cast<size_t>(std::bit_width((i >> 2) + 1)) - 1; }
// Chunk k holds 4 << k elements: chunk 0 holds indices 0 to 3, chunk 1 holds 4 to 11, chunk 2
// holds 12 to 27. For i = 12, ChunkOf gives bit_width(3 + 1) - 1 = 2 and ChunkStart(2) = 12, so
// the offset is 0.
size_t ChunkStart(size_t k) { return 4 * ((size_t{1} << k) - 1); }

}  // namespace

// Only the element handles are copied, so the new array shares each element's payload with other
// until one side writes to it.
JsonItemArray::JsonItemArray(const JsonItemArray& other) {
  for (size_t i = 0; i < other.m_size; ++i) push_back(other[i]);
}

// Chunks are raw memory, so only the first m_size slots hold live values; each one is destroyed by
// hand before its chunk is freed with the matching ::operator delete.
JsonItemArray::~JsonItemArray() {
  for (size_t i = 0; i < m_size; ++i) Slot(i)->~JsonValue();
  for (JsonValue* chunk : m_chunks) ::operator delete(static_cast<void*>(chunk));
}

// Only slots below m_size are constructed; the index is not checked here.
JsonValue* JsonItemArray::Slot(size_t i) const {
  const size_t k = ChunkOf(i);
  return m_chunks[k] + (i - ChunkStart(k));
}

// Returns raw storage for element m_size without constructing or counting it. The size grows by
// one at a time, so the needed chunk is at most one past the last, and equality is the only case
// that allocates. Chunks never move, so references to earlier elements stay valid while the array
// grows.
JsonValue* JsonItemArray::NewSlot() {
  const size_t k = ChunkOf(m_size);
  if (k == m_chunks.size()) {
    if (m_chunks.empty()) m_chunks.reserve(4);
    m_chunks.push_back(static_cast<JsonValue*>(::operator new(sizeof(JsonValue) * (size_t{4} << k))));
  }
  return m_chunks[k] + (m_size - ChunkStart(k));
}

void JsonItemArray::push_back(JsonValue&& value) {
  // The destructor trusts m_size to count only constructed slots, so the count goes up after the
  // handle is placed.
  new (NewSlot()) JsonValue(std::move(value));
  ++m_size;
}

void JsonItemArray::push_back(const JsonValue& value) {
  new (NewSlot()) JsonValue(value);
  ++m_size;
}

// ---- handle, sharing, copy-on-write ----

JsonValue::JsonValue() { ResetAs(JSONTYPE_NULL); }

JsonValue::JsonValue(JsonValueKind type) { ResetAs(type); }

JsonValue::JsonValue(bool b) { ResetAs(JSONTYPE_BOOL)->m_scalar = b ? 1 : 0; }

JsonValue::JsonValue(const JsonValue& other) : m_refData(other.m_refData) {
  if (m_refData) ++m_refData->m_refCount;
}

// The moved-from handle has no payload afterwards, which GetType reports as JSONTYPE_INVALID.
JsonValue::JsonValue(JsonValue&& other) noexcept : m_refData(other.m_refData) { other.m_refData = nullptr; }

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (m_refData == other.m_refData) return *this;
  // The other may live inside this payload (v = v[0]): share it before
  // releasing ours.
  JsonRefData* data = other.m_refData;
  if (data) ++data->m_refCount;
  UnRef();
  m_refData = data;
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other) return *this;
  // The payload is taken from other before ours is released, so destroying our payload, which may
  // hold other, does not release the taken one as well.
  JsonRefData* data = other.m_refData;
  other.m_refData = nullptr;
  UnRef();
  m_refData = data;
  return *this;
}

JsonValue::~JsonValue() { UnRef(); }

// Dropping the last reference deletes the payload with its elements, members and buffer; the
// handle is left empty in every case.
void JsonValue::UnRef() {
  if (!m_refData) return;
  wxASSERT_MSG(m_refData->m_refCount > 0, "invalid ref data count");
  if (--m_refData->m_refCount == 0) delete m_refData;
  m_refData = nullptr;
}

// A fresh payload is made instead of reusing the old one, so any other holders keep their value;
// comments start out placed before the value.
JsonRefData* JsonValue::ResetAs(JsonValueKind type) {
  UnRef();
  m_refData = new JsonRefData;
  m_refData->m_type = type;
  m_refData->m_commentWhere = JSONCOMMENT_BEFORE;
  return m_refData;
}

// Ensures this handle alone holds its payload before a write. A missing payload is created; a
// shared one is cloned and the original keeps serving its other holders with one reference fewer;
// an exclusive one is returned as it is.
JsonRefData* JsonValue::COW() {
  if (!m_refData) {
    m_refData = MakeEmptyRefData();
  } else if (m_refData->m_refCount > 1) {
    JsonRefData* old = m_refData;
    --old->m_refCount;
    m_refData = CloneRefData(old);
  }
  wxASSERT_MSG(m_refData && m_refData->GetRefCount() == 1, "wxObject::AllocExclusive() failed.");
  return m_refData;
}

// A null source yields an empty payload through the check. Empty arrays and maps are not allocated
// in the copy, and the bytes are duplicated rather than shared.
JsonRefData* JsonValue::CloneRefData(const JsonRefData* other) const {
  wxCHECK_MSG(other, MakeEmptyRefData(), "otherData");
  auto* data = new JsonRefData;
  data->m_type = other->m_type;
  data->m_scalar = other->m_scalar;
  data->m_commentWhere = other->m_commentWhere;
  data->m_commentLines = other->m_commentLines;
  data->m_sourceLine = other->m_sourceLine;
  data->m_text = other->m_text;
  // One level deep: the new handles share the elements' and members' payloads.
  if (other->m_items && !other->m_items->empty()) data->m_items = std::make_unique<JsonItemArray>(*other->m_items);
  if (other->m_members && !other->m_members->empty())
    data->m_members = std::make_unique<JsonMemberMap>(*other->m_members);
  if (other->m_bytes) data->m_bytes = CopyBuffer(other->m_bytes->GetData(), other->m_bytes->GetDataLen());
  return data;
}

JsonRefData* JsonValue::MakeEmptyRefData() const { return new JsonRefData; }

// ---- types ----

JsonValueKind JsonValue::GetStoredType() const { return m_refData ? m_refData->m_type : JSONTYPE_INVALID; }

// INT and UINT are reported by value: INT -5 is SHORT, INT 40000 is LONG, UINT 40000 is USHORT,
// UINT 70000 is ULONG. A payload stored as INT or UINT never reports those two kinds.
JsonValueKind JsonValue::GetType() const {
  if (!m_refData) return JSONTYPE_INVALID;
  switch (m_refData->m_type) {
    case JSONTYPE_INT: {
      const int64_t v = SlotAs<int64_t>(m_refData->m_scalar);
      return v >= -32768 && v <= 32767 ? JSONTYPE_SHORT : JSONTYPE_LONG;
    }
    case JSONTYPE_UINT: return m_refData->m_scalar <= 65535 ? JSONTYPE_USHORT : JSONTYPE_ULONG;
    default: return m_refData->m_type;
  }
}

// These compare the reported kind, so a handle without payload is not valid and a CSTRING payload
// is not IsString.
bool JsonValue::IsValid() const { return GetType() != JSONTYPE_INVALID; }
bool JsonValue::IsString() const { return GetType() == JSONTYPE_STRING; }
bool JsonValue::IsArray() const { return GetType() == JSONTYPE_ARRAY; }
bool JsonValue::IsObject() const { return GetType() == JSONTYPE_OBJECT; }
bool JsonValue::IsMemoryBuff() const { return GetType() == JSONTYPE_MEMORYBUFF; }

// Only the text or container of the old kind is dropped; the scalar slot keeps its bits, so an INT
// 1 retyped to DOUBLE holds the same 64 bits read as a double.
void JsonValue::DiscardContent(JsonRefData* data, JsonValueKind oldType) {
  switch (oldType) {
    case JSONTYPE_STRING: data->m_text.clear(); break;
    case JSONTYPE_ARRAY: data->m_items.reset(); break;
    case JSONTYPE_OBJECT: data->m_members.reset(); break;
    case JSONTYPE_MEMORYBUFF: data->m_bytes.reset(); break;
    default: break;  // the scalar slot keeps its bits
  }
}

// The old kind comes from GetType, so an INT payload compares as SHORT or LONG:
// SetType(JSONTYPE_SHORT) on INT 5 returns at once, while SetType(JSONTYPE_INT) rewrites the tag
// and discards nothing. COW runs even when the kind stays the same, so the caller can write to the
// returned payload.
JsonRefData* JsonValue::SetType(JsonValueKind type) {
  const JsonValueKind old = GetType();
  if (type < JSONTYPE_INVALID || type > JSONTYPE_MEMORYBUFF) {
    wxFAIL_MSG("(type >= JSONTYPE_INVALID) && (type <= JSONTYPE_MEMORYBUFF)");
    type = JSONTYPE_INVALID;
  }
  JsonRefData* data = COW();
  if (type == old) return data;
  JsonValueKind stored = type;
  switch (type) {
    case JSONTYPE_LONG:
    case JSONTYPE_INT64:
    case JSONTYPE_SHORT: stored = JSONTYPE_INT; break;
    case JSONTYPE_ULONG:
    case JSONTYPE_UINT64:
    case JSONTYPE_USHORT: stored = JSONTYPE_UINT; break;
    case JSONTYPE_CSTRING: stored = JSONTYPE_STRING; break;
    default: break;
  }
  data->m_type = stored;
  DiscardContent(data, old);
  return data;
}

// ---- scalars ----

JsonValue& JsonValue::operator=(bool b) {
  SetType(JSONTYPE_BOOL)->m_scalar = b ? 1 : 0;
  return *this;
}

JsonValue& JsonValue::operator=(double d) {
  SetType(JSONTYPE_DOUBLE)->m_scalar = SlotOf(d);
  return *this;
}

JsonValue& JsonValue::operator=(const wxString& s) {
  wxString copy(s);  // s may be this value's own text
  return AssignString(copy);
}

// The text is taken by swap, so nothing is copied; s ends up empty and the value's previous text
// is thrown away.
JsonValue& JsonValue::AssignString(wxString& s) {
  SetType(JSONTYPE_STRING)->m_text.swap(s);
  s.clear();
  return *this;
}

JsonValue& JsonValue::operator=(int64_t i) {
  SetType(JSONTYPE_INT)->m_scalar = SlotOf(i);
  return *this;
}

JsonValue& JsonValue::operator=(uint64_t u) {
  SetType(JSONTYPE_UINT)->m_scalar = u;
  return *this;
}

JsonValue& JsonValue::operator=(const wxMemoryBuffer& buffer) {
  // Copied before the type change: buffer may be this value's own.
  auto copy = CopyBuffer(buffer.GetData(), buffer.GetDataLen());
  SetType(JSONTYPE_MEMORYBUFF)->m_bytes = std::move(copy);
  return *this;
}

// Only a stored STRING is extended; a CSTRING or any other kind returns false and stays as it was.
bool JsonValue::Cat(const wxString& s) {
  if (GetStoredType() != JSONTYPE_STRING) return false;
  const wxString tail(s);  // s may be this value's own text
  COW()->m_text += tail;
  return true;
}

bool JsonValue::Cat(const wxMemoryBuffer& buffer) { return Cat(buffer.GetData(), buffer.GetDataLen()); }

// Only a stored MEMORYBUFF takes bytes; one whose buffer was never made gets an empty one first,
// and a size of 0 still detaches the payload through COW.
bool JsonValue::Cat(const void* bytes, size_t size) {
  if (GetStoredType() != JSONTYPE_MEMORYBUFF) return false;
  const std::string copy(static_cast<const char*>(bytes), size);  // may point into our own buffer
  JsonRefData* data = COW();
  if (!data->m_bytes) data->m_bytes = CopyBuffer(nullptr, 0);
  if (size) data->m_bytes->AppendData(copy.data(), size);
  return true;
}

// No conversion between kinds: each getter returns 0, 0.0 or false unless the stored kind matches,
// so UINT 5 gives AsInt64() == 0.
int64_t JsonValue::AsInt64() const {
  return GetStoredType() == JSONTYPE_INT ? SlotAs<int64_t>(m_refData->m_scalar) : 0;
}
uint64_t JsonValue::AsUInt64() const { return GetStoredType() == JSONTYPE_UINT ? m_refData->m_scalar : 0; }
double JsonValue::AsDouble() const {
  return GetStoredType() == JSONTYPE_DOUBLE ? SlotAs<double>(m_refData->m_scalar) : 0.0;
}
bool JsonValue::AsBool() const { return GetStoredType() == JSONTYPE_BOOL && SlotBool(m_refData->m_scalar); }

// The result holds its own copy of the bytes, so changes to it do not reach this value.
wxMemoryBuffer JsonValue::AsMemoryBuff() const {
  wxMemoryBuffer out;
  if (GetStoredType() == JSONTYPE_MEMORYBUFF && m_refData->m_bytes)
    out.AppendData(m_refData->m_bytes->GetData(), m_refData->m_bytes->GetDataLen());
  return out;
}

// ---- comments and lines ----

int JsonValue::AddComment(const wxString& s, int position) {
  JsonRefData* data = COW();
  const size_t len = s.length();
  if (len < 2 || s[0] != '/') return -1;
  if (s[1] == '/') {
    data->m_commentLines.Add(s.Last() == '\n' ? s : s + '\n');
  } else if (s[1] == '*') {
    size_t i = len - 1;
    while (i > 0 && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) --i;
    // The opening asterisk may close the comment too: "/*/".
    if (i < 2 || s[i] != '/' || s[i - 1] != '*') return -1;
    data->m_commentLines.Add(s);
  } else {
    return -1;
  }
  if (position != JSONCOMMENT_DEFAULT) data->m_commentWhere = position;
  return static_cast<int>(data->m_commentLines.GetCount());
}

void JsonValue::ClearComments() { COW()->m_commentLines.Clear(); }

const wxArrayString& JsonValue::GetComments() const {
  // A handle without payload gets a shared static empty list, so the returned reference stays
  // valid.
  static const wxArrayString none;
  return m_refData ? m_refData->m_commentLines : none;
}

int JsonValue::GetCommentPos() const { return m_refData ? m_refData->m_commentWhere : JSONCOMMENT_DEFAULT; }

void JsonValue::SetLineNo(int line) { COW()->m_sourceLine = line; }

int JsonValue::GetLineNo() const { return m_refData ? m_refData->m_sourceLine : 0; }

// ---- arrays and objects ----

int JsonValue::Size() const {
  // The stored kind decides the count: 0 for an array or object whose container was never made, -1
  // for any other kind, and -1 with an assertion for a handle without payload.
  wxCHECK_MSG(m_refData, -1, "data");
  if (m_refData->m_type == JSONTYPE_OBJECT)
    return m_refData->m_members ? static_cast<int>(m_refData->m_members->size()) : 0;
  if (m_refData->m_type == JSONTYPE_ARRAY) return m_refData->m_items ? static_cast<int>(m_refData->m_items->size()) : 0;
  return -1;
}

const JsonItemArray* JsonValue::AsArray() const {
  static const JsonItemArray empty;
  wxCHECK_MSG(m_refData, nullptr, "data");
  if (m_refData->m_type != JSONTYPE_ARRAY) return nullptr;
  // A stored array with no container yields a static empty array, so null means only that the
  // value is not an array.
  return m_refData->m_items ? m_refData->m_items.get() : &empty;
}

const JsonMemberMap* JsonValue::AsMap() const {
  // Unlike AsArray, this can return null for an object too, when its map was never made or was
  // left out by CloneRefData because it was empty.
  return GetStoredType() == JSONTYPE_OBJECT ? m_refData->m_members.get() : nullptr;
}

JsonItemArray& JsonValue::Items(JsonRefData* data) {
  // A value that is not an array loses its old content through SetType; callers pass COW's
  // payload, so the writes land on one that no other handle holds.
  if (data->m_type != JSONTYPE_ARRAY) data = SetType(JSONTYPE_ARRAY);
  if (!data->m_items) data->m_items = std::make_unique<JsonItemArray>();
  return *data->m_items;
}

JsonValue& JsonValue::Append(const JsonValue& value) {
  // Shared first: the value may live in this payload (o.Append(o["x"])), and
  // a.Append(a) must append the old payload, not one that holds itself.
  JsonValue item(value);
  return Append(std::move(item));
}

JsonValue& JsonValue::Append(JsonValue&& value) {
  // The value is moved out first, because turning this value into an array can discard the
  // container it lives in. The returned reference stays valid as more elements are appended, since
  // chunks never move.
  JsonValue item(std::move(value));
  JsonItemArray& items = Items(COW());
  items.push_back(std::move(item));
  return items.back();
}

JsonValue& JsonValue::Item(unsigned index) {
  // The array is padded with nulls up to index: Item(2) on an empty array adds three elements that
  // share one null payload, and a later write to one of them detaches it because the count is
  // above one.
  JsonItemArray& items = Items(COW());
  if (index >= items.size()) {
    const JsonValue null;  // the new elements share one null payload
    while (items.size() <= index) items.push_back(null);
  }
  return items[index];
}

// A missing key is added as null, and a value that is not an object is first made one, which drops
// its content.
JsonValue& JsonValue::Item(const wxString& key) {
  JsonRefData* data = COW();
  if (data->m_type != JSONTYPE_OBJECT) data = SetType(JSONTYPE_OBJECT);
  if (!data->m_members) data->m_members = std::make_unique<JsonMemberMap>();
  auto it = data->m_members->find(key);
  if (it == data->m_members->end()) it = data->m_members->emplace(key, JsonValue()).first;
  return it->second;
}

// Unlike Item(key), an existing member is replaced. The key and value are copied out first,
// because the change to an object or the insertion can destroy their sources.
JsonValue& JsonValue::Insert(const wxString& key, JsonValue&& value) {
  JsonValue member(std::move(value));
  const wxString name(key);  // key may be a member's text of this value
  JsonRefData* data = COW();
  if (data->m_type != JSONTYPE_OBJECT) data = SetType(JSONTYPE_OBJECT);
  if (!data->m_members) data->m_members = std::make_unique<JsonMemberMap>();
  return data->m_members->insert_or_assign(name, std::move(member)).first->second;
}

// A found member comes back as a handle that shares its payload; for a value that is not an
// object, defaultValue is returned.
JsonValue JsonValue::Get(const wxString& key, const JsonValue& defaultValue) const {
  if (const JsonMemberMap* members = AsMap()) {
    auto it = members->find(key);
    if (it != members->end()) return it->second;
  }
  return defaultValue;
}

// ---- text form ----

wxString JsonValue::AsString() const {
  // Arrays and objects print only their size, as "[3]" or "{2}". A buffer prints its address, its
  // length and at most its first five bytes in hex; three bytes 01 02 FF give "(3) 01 02 FF "
  // after the address.
  if (!m_refData) return "<invalid>";
  const JsonRefData* d = m_refData;
  switch (d->m_type) {
    case JSONTYPE_INVALID: return "<invalid>";
    case JSONTYPE_NULL: return "null";
    case JSONTYPE_INT: return wxString::Format("%lli", static_cast<long long>(SlotAs<int64_t>(d->m_scalar)));
    case JSONTYPE_UINT: return wxString::Format("%llu", static_cast<unsigned long long>(d->m_scalar));
    case JSONTYPE_DOUBLE: {
      // "%.10g" without the locale's decimal separator.
      char buf[64];
      // General format with 10 significant digits: 0.1 gives "0.1", 1e20 gives "1e+20", and 1.0/3
      // gives "0.3333333333".
      auto r = std::to_chars(buf, buf + sizeof buf, SlotAs<double>(d->m_scalar), std::chars_format::general, 10);
      return wxString(buf, r.ptr - buf);
    }
    case JSONTYPE_STRING: return d->m_text;
    case JSONTYPE_CSTRING: {
      // For CSTRING the slot holds a wide-character pointer, read at each call; a null pointer
      // gives an empty string.
      const wchar_t* p = SlotAs<const wchar_t*>(d->m_scalar);
      return p ? wxString(p) : wxString();
    }
    case JSONTYPE_BOOL: return SlotBool(d->m_scalar) ? "true" : "false";
    case JSONTYPE_ARRAY: return wxString::Format("[%d]", Size());
    case JSONTYPE_OBJECT: return wxString::Format("{%d}", Size());
    case JSONTYPE_MEMORYBUFF: {
      const void* p = d->m_bytes ? d->m_bytes->GetData() : nullptr;
      const size_t n = d->m_bytes ? d->m_bytes->GetDataLen() : 0;
      wxString s = wxString::Format("%p (%u) ", p, static_cast<unsigned>(n));
      const auto* bytes = static_cast<const unsigned char*>(p);
      for (size_t i = 0; i < n && i < 5; ++i) s += wxString::Format("%02X ", bytes[i]);
      return s;
    }
    // A kind with no case here, which ResetAs can store unchanged, triggers an assertion and
    // returns the message text itself.
    default: {
      const wxString s = wxString("JsonValue::AsString(): Unknown JSON type '") + JsonTypeName(d->m_type) + "'";
      wxFAIL_MSG(s);
      return s;
    }
  }
}

// ---- numbers ----

bool JsonValue::Strtoull(const char* text, size_t length, uint64_t* magnitude, char* sign) {
  // The magnitude and the sign come back separately, and the caller applies the sign. Empty text
  // and a lone sign both succeed with 0.
  static const char kMax[] = "18446744073709551615";
  *magnitude = 0;
  *sign = 0;
  if (length == 0) return true;
  size_t start = 0;
  size_t maxLength = 20;
  if (text[0] == '+' || text[0] == '-') {
    *sign = text[0];
    start = 1;
    maxLength = 21;
  }
  if (length > maxLength) return false;
  // Overflow is checked by length. Over 20 digits fails; exactly 20 are compared digit by digit
  // with the largest value, so "18446744073709551616" matches up to its last digit, where 6 > 5
  // rejects it, and the first smaller digit ends the check.
  if (length == maxLength) {
    for (size_t i = 0; i < 20; ++i) {
      const char c = text[start + i];
      if (c < '0' || c > '9' || c > kMax[i]) return false;
      if (c < kMax[i]) break;
    }
  }
  uint64_t v = 0;
  for (size_t i = start; i < length; ++i) {
    const char c = text[i];
    // On a non-digit the call fails with *magnitude still 0, though *sign has already been set.
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *magnitude = v;
  return true;
}

bool JsonValue::Strtoull(const wxString& text, uint64_t* magnitude, wxChar* sign) {
  // Non-ASCII characters are no digits; they map to a byte that fails too.
  std::string bytes;
  bytes.reserve(text.length());
  for (wxUniChar c : text) bytes += c.GetValue() < 128 ? static_cast<char>(c.GetValue()) : '\x7f';
  char s = 0;
  const bool ok = Strtoull(bytes.data(), bytes.size(), magnitude, &s);
  *sign = static_cast<wxChar>(s);
  return ok;
}
