// JsonValue: types, sharing and copy-on-write, comments, containers and the
// text form, including assignments and appends whose argument lives inside
// the value itself.
#include <gtest/gtest.h>

#include "json/json_value.h"

#include "tests/json/quiet_toolkit.h"

namespace {

int Count(const JsonValue& v) { return v.RefData() ? v.RefData()->GetRefCount() : 0; }

wxMemoryBuffer Bytes(std::initializer_list<unsigned char> bytes) {
  wxMemoryBuffer b;
  for (unsigned char c : bytes) b.AppendByte(static_cast<char>(c));
  return b;
}

TEST(JsonValueTypes, ReportedAndStoredTypes) {
  EXPECT_EQ(JsonValue().GetType(), JSONTYPE_NULL);
  EXPECT_TRUE(JsonValue().IsValid());
  EXPECT_FALSE(JsonValue(JSONTYPE_INVALID).IsValid());

  struct Case {
    JsonValue value;
    JsonValueKind reported;
  };
  const Case cases[] = {
      {JsonValue() = int64_t{32767}, JSONTYPE_SHORT},
      {JsonValue() = int64_t{-32768}, JSONTYPE_SHORT},
      {JsonValue() = int64_t{32768}, JSONTYPE_LONG},
      {JsonValue() = int64_t{-32769}, JSONTYPE_LONG},
      {JsonValue() = uint64_t{65535}, JSONTYPE_USHORT},
      {JsonValue() = uint64_t{65536}, JSONTYPE_ULONG},
      {JsonValue() = 1.5, JSONTYPE_DOUBLE},
      {JsonValue(true), JSONTYPE_BOOL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.GetType(), c.reported) << c.value.AsString();
    EXPECT_TRUE(c.value.IsValid());
    EXPECT_FALSE(c.value.IsString() || c.value.IsArray() || c.value.IsObject() || c.value.IsMemoryBuff());
  }

  JsonValue v;
  v.SetType(JSONTYPE_INT64);
  EXPECT_EQ(v.GetStoredType(), JSONTYPE_INT);
  v.SetType(JSONTYPE_CSTRING);
  EXPECT_TRUE(v.IsString());
  EXPECT_EQ(v.GetStoredType(), JSONTYPE_STRING);
  v.SetType(static_cast<JsonValueKind>(17));
  EXPECT_FALSE(v.IsValid());
}

TEST(JsonValueTypes, ABoolReadFromAnIntegersBitsIsDefined) {
  // The slot keeps an integer's bits through the type change; a bool is its first byte.
  JsonValue five;
  five = int64_t{5};
  five.SetType(JSONTYPE_BOOL);
  EXPECT_TRUE(five.AsBool());
  EXPECT_EQ(five.AsString(), "true");
  JsonValue v256;
  v256 = int64_t{256};
  v256.SetType(JSONTYPE_BOOL);
  EXPECT_EQ(v256.AsString(), "false");
  // A value made as a bool, or as a C string, starts from a zero slot.
  EXPECT_EQ(JsonValue(JSONTYPE_BOOL).AsString(), "false");
  EXPECT_EQ(JsonValue(JSONTYPE_CSTRING).AsString(), "");
}

TEST(JsonValueSharing, CopiesShareUntilOneIsWritten) {
  JsonValue a;
  a = wxString("x");
  JsonValue b(a);
  EXPECT_EQ(a.RefData(), b.RefData());
  EXPECT_EQ(Count(a), 2);
  b = wxString("y");
  EXPECT_EQ(a.AsString(), "x");
  EXPECT_EQ(b.AsString(), "y");
  EXPECT_EQ(Count(a), 1);
  EXPECT_EQ(Count(b), 1);

  // One level deep: the clone's elements still share the nested payloads.
  JsonValue outer;
  outer.Append(JsonValue(JSONTYPE_ARRAY)).Append(JsonValue());
  JsonValue copy(outer);
  copy.Item(1u);
  EXPECT_EQ(outer.Size(), 1);
  EXPECT_EQ(copy.Size(), 2);
  EXPECT_EQ(outer[0u].RefData(), copy[0u].RefData());
}

TEST(JsonValueSharing, TypeChangeDiscardsContentButKeepsCommentsAndLine) {
  JsonValue v;
  v.Append(JsonValue());
  v.Append(JsonValue());
  v.AddComment("// note", JSONCOMMENT_AFTER);
  v.SetLineNo(7);
  v.SetType(JSONTYPE_OBJECT);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.GetComments().GetCount(), 1u);
  EXPECT_EQ(v.GetLineNo(), 7);
  EXPECT_EQ(v.GetCommentPos(), JSONCOMMENT_AFTER);
}

TEST(JsonValueSharing, MemoryBufferClonesOwnTheirBytes) {
  wxMemoryBuffer source = Bytes({1, 2, 3});
  JsonValue a;
  a = source;
  source.AppendByte(4);  // the value took a copy, not the shared block
  JsonValue b(a);
  ASSERT_TRUE(b.Cat(Bytes({9})));
  const wxMemoryBuffer aBytes = a.AsMemoryBuff();
  const wxMemoryBuffer bBytes = b.AsMemoryBuff();
  ASSERT_EQ(aBytes.GetDataLen(), 3u);
  ASSERT_EQ(bBytes.GetDataLen(), 4u);
  EXPECT_EQ(static_cast<const unsigned char*>(bBytes.GetData())[3], 9);
  // Appending a value's own bytes to itself.
  ASSERT_TRUE(a.Cat(a.AsMemoryBuff()));
  EXPECT_EQ(a.AsMemoryBuff().GetDataLen(), 6u);
  // Only a string takes a string, only a buffer takes bytes.
  JsonValue n;
  n = int64_t{4};
  EXPECT_FALSE(n.Cat(wxString("x")));
  EXPECT_FALSE(n.Cat(Bytes({1})));
  EXPECT_EQ(n.AsString(), "4");
}

TEST(JsonValueComments, WhatCountsAsAComment) {
  const struct {
    const char* text;
    int result;
    const char* stored;
  } cases[] = {
      {"// line", 1, "// line\n"},
      {"// line\n", 1, "// line\n"},
      {"/* block */  \t\n", 1, "/* block */  \t\n"},
      {"/*/", 1, "/*/"},
      {"/", -1, nullptr},
      {"/* open", -1, nullptr},
      {"/*", -1, nullptr},
      {"# hash", -1, nullptr},
      {"/x", -1, nullptr},
  };
  for (const auto& c : cases) {
    JsonValue v;
    EXPECT_EQ(v.AddComment(c.text, JSONCOMMENT_INLINE), c.result) << c.text;
    if (c.stored) {
      EXPECT_EQ(v.GetComments()[0], c.stored);
      EXPECT_EQ(v.GetCommentPos(), JSONCOMMENT_INLINE);
    } else {
      EXPECT_TRUE(v.GetComments().IsEmpty()) << c.text;
      EXPECT_EQ(v.GetCommentPos(), JSONCOMMENT_BEFORE);
    }
  }
  JsonValue v;
  v.AddComment("// a");
  EXPECT_EQ(v.AddComment("// b", JSONCOMMENT_DEFAULT), 2);
  v.ClearComments();
  EXPECT_TRUE(v.GetComments().IsEmpty());
}

TEST(JsonValueContainers, SizeItemGetAppend) {
  JsonValue arr(JSONTYPE_ARRAY);
  EXPECT_EQ(arr.Size(), 0);
  EXPECT_EQ(arr.Item(0u).GetType(), JSONTYPE_NULL);
  EXPECT_EQ(arr.Size(), 1);
  arr.Item(1u);
  // Growth by index: the new elements share one null payload.
  arr.Item(4u);
  EXPECT_EQ(arr.Size(), 5);
  EXPECT_EQ(arr[2u].RefData(), arr[4u].RefData());
  EXPECT_EQ(Count(arr[3u]), 3);
  arr[3u] = true;
  EXPECT_EQ(Count(arr[2u]), 2);

  JsonValue s;
  s = wxString("text");
  EXPECT_EQ(s.Size(), -1);
  s.Item(0u);
  EXPECT_EQ(s.AsString(), "[1]");

  JsonValue obj;
  obj["a"] = int64_t{1};
  obj["b"] = int64_t{2};
  EXPECT_EQ(obj.Size(), 2);
  const JsonValue fallback(true);
  const JsonValue got = obj.Get("missing", fallback);
  EXPECT_EQ(got.RefData(), fallback.RefData());
  EXPECT_EQ(obj.Size(), 2);
  EXPECT_EQ(obj.Get("a", fallback).RefData(), obj["a"].RefData());
  EXPECT_EQ(arr.Get("a", fallback).RefData(), fallback.RefData());
  obj.Item(0u);  // an index on an object makes it an array
  EXPECT_TRUE(obj.IsArray());
  EXPECT_EQ(obj.Size(), 1);

  JsonValue n;
  n.Append(JsonValue(true));
  EXPECT_TRUE(n.IsArray());
  EXPECT_EQ(n.Size(), 1);
}

TEST(JsonValueContainers, ArgumentsThatLiveInsideTheValue) {
  // Assigning an element to its own container: the element's payload is
  // taken before the container's is released.
  JsonValue v;
  v.Append(JsonValue()).Append(JsonValue(true));  // [[true]]
  v = v[0u];
  EXPECT_TRUE(v.IsArray());
  ASSERT_EQ(v.Size(), 1);
  EXPECT_EQ(v[0u].AsString(), "true");

  // Appending a member to the object it lives in: the object becomes an
  // array holding the member's value.
  JsonValue o;
  o["x"] = wxString("member");
  o.Append(o["x"]);
  ASSERT_TRUE(o.IsArray());
  ASSERT_EQ(o.Size(), 1);
  EXPECT_EQ(o[0u].AsString(), "member");

  // Appending a value to itself appends its old content, not a payload
  // that holds itself (which would never be freed).
  JsonValue a;
  a.Append(JsonValue(true));
  a.Append(a);
  ASSERT_EQ(a.Size(), 2);
  EXPECT_EQ(a[1u].Size(), 1);
  JsonValue b;
  b.Append(JsonValue(true));
  b.Append(std::move(b));
  EXPECT_EQ(b.Size(), 1);

  // Elements keep their addresses while the array grows.
  const JsonValue* first = &a[0u];
  for (int i = 0; i < 1000; ++i) a.Append(JsonValue());
  EXPECT_EQ(first, &a[0u]);
}

TEST(JsonValueText, AsString) {
  const struct {
    JsonValue value;
    const char* text;
  } cases[] = {
      {JsonValue() = int64_t{-5}, "-5"},
      {JsonValue() = uint64_t{18446744073709551615ull}, "18446744073709551615"},
      {JsonValue() = 0.1, "0.1"},
      {JsonValue() = 1e20, "1e+20"},
      {JsonValue() = 1.0 / 3.0, "0.3333333333"},
      {JsonValue(), "null"},
      {JsonValue(JSONTYPE_INVALID), "<invalid>"},
      {JsonValue(false), "false"},
      {JsonValue(JSONTYPE_OBJECT), "{0}"},
      {JsonValue(JSONTYPE_LONG), "JsonValue::AsString(): Unknown JSON type 'JSONTYPE_LONG'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsString(), c.text);
  JsonValue three;
  three.Item(2u);
  EXPECT_EQ(three.AsString(), "[3]");

  JsonValue buf;
  buf = Bytes({0x00, 0x1f, 0xab, 0xcd, 0xef, 0x12, 0x34});
  // The address, the byte count, then at most five bytes.
  const std::string text = buf.AsString().ToStdString();
  const std::string tail = " (7) 00 1F AB CD EF ";
  EXPECT_EQ(text.rfind("0x", 0), 0u) << text;
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
