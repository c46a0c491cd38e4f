#pragma once
// StringMap: a hash map from byte string to byte string with a fixed,
// reproducible iteration order.
//
// Rules the order depends on (preferences.cfg and the client's command line
// are written in this order, so they must not change):
// - hash: 32-bit FNV-1 (multiply, then xor) of the key bytes;
//   bucket = hash % bucket count;
// - a new key goes to the head of its bucket's chain;
// - the map starts with one empty bucket, replaced by 2 buckets on the first
//   insertion; after that, just before an insertion that would
//   make the number of entries exceed the bucket count, it grows to the
//   smallest entry of HashPrimes not below twice the count (2, 5, 11, 23, 47,
//   97, 199, 409, ...). Growing empties the old buckets from bucket 0 upward,
//   moving each entry from the head of its old chain to the head of its new
//   bucket's chain;
// - removal unlinks and never shrinks; Clear() keeps the bucket array;
// - iteration runs from bucket 0 upward, each chain from its head.
//
// The chains only keep that order. Keys are found through a separate ordered
// index, so keys that share one hash (FNV-1 has no seed; a server can send
// thousands of them) cost a logarithmic look-up instead of a walk along one
// long chain for every insertion.
//
// Thread rule: one thread at a time (callers lock around it); concurrent
// const access is safe while nobody writes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/string.h"

class StringMap {
 public:
  StringMap();
  ~StringMap();
  StringMap(const StringMap& other);  // same buckets, same order
  StringMap& operator=(const StringMap& other);
  StringMap(StringMap&& other) noexcept;
  StringMap& operator=(StringMap&& other) noexcept;

  static uint32_t Hash(std::string_view key);  // FNV-1, 32 bit

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  uint32_t BucketCount() const { return static_cast<uint32_t>(buckets_.size()); }

  // The value stored under key, or null. Valid until the entry changes.
  const String* Find(std::string_view key) const;
  String* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }

  // The entry for key, inserted with an empty value when absent.
  String& Insert(std::string_view key);
  // Insert(key) = value.
  void Set(std::string_view key, std::string_view value);
  // Removes key; false when it was absent.
  bool Remove(std::string_view key);
  // Removes every entry; the bucket array stays.
  void Clear();

  // Calls f(const String& key, const String& value) in iteration order.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& head : buckets_)
      for (const Node* n = head.get(); n; n = n->next.get()) f(n->key, n->value);
  }
  // A copy of the entries in iteration order.
  std::vector<std::pair<String, String>> Entries() const;

 private:
  struct Node {
    String key;
    String value;
    uint32_t hash = 0;
    std::unique_ptr<Node> next;
  };
  Node* FindNode(std::string_view key) const;
  void Grow();
  void RebuildIndex();

  std::vector<std::unique_ptr<Node>> buckets_;
  // Every node by its key; the views point into the nodes' own keys, which
  // never move (nodes are only relinked, never copied).
  std::map<std::string_view, Node*, std::less<>> index_;
  size_t size_ = 0;
};
