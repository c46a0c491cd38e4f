/*
 * Implements StringMap with two structures kept in step. The bucket chains own the nodes and alone
 * fix the iteration order. index_, an ordered map from key views to those nodes, serves every
 * look-up. Insert, Remove, Clear and the copy and move operations each update both structures.
 * Grow only relinks nodes, so index_ entries stay valid across it. A moved-from map is reset to
 * one empty bucket, the state a new map has, so its next insertion grows it to 2 buckets.
 */
#include "foundation/string_map.h"

#include "foundation/primes.h"

namespace {

// Unlinks a chain iteratively: a long chain must not recurse in the
// destructors of the nested unique_ptrs.
template <class NodePtr>
void FreeChain(NodePtr& head) {
  while (head) head = std::move(head->next);
}

}  // namespace

// One bucket rather than none: Insert and Remove take hash % buckets_.size(), which needs a
// nonzero count.
StringMap::StringMap() : buckets_(1) {}

StringMap::~StringMap() {
  // The index goes first, while the keys its views point into still exist.
  index_.clear();
  for (auto& head : buckets_) FreeChain(head);
}

// Copies chain by chain, appending each node at the tail so the copy keeps the source's bucket
// count and order. The stored hash is copied, not recomputed.
StringMap::StringMap(const StringMap& other) : buckets_(other.buckets_.size()), size_(other.size_) {
  for (size_t b = 0; b < other.buckets_.size(); ++b) {
    std::unique_ptr<Node>* tail = &buckets_[b];
    for (const Node* n = other.buckets_[b].get(); n; n = n->next.get()) {
      *tail = std::make_unique<Node>();
      (*tail)->key = n->key;
      (*tail)->value = n->value;
      (*tail)->hash = n->hash;
      tail = &(*tail)->next;
    }
  }
  // The source's index points at the source's own nodes, so a fresh index is built over the copied
  // keys.
  RebuildIndex();
}

void StringMap::RebuildIndex() {
  index_.clear();
  for (const auto& head : buckets_)
    for (Node* n = head.get(); n; n = n->next.get()) index_.emplace(n->key, n);
}

// Builds the full copy first, so a copy that throws leaves this map unchanged. The copy is then
// handed over by move assignment.
StringMap& StringMap::operator=(const StringMap& other) {
  if (this != &other) {
    StringMap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StringMap::StringMap(StringMap&& other) noexcept
    : buckets_(std::move(other.buckets_)), index_(std::move(other.index_)), size_(other.size_) {
  // The source is reset to the state of a new map, one empty bucket, so it stays usable: Insert
  // and Remove divide by the bucket count.
  other.index_.clear();
  other.buckets_.clear();
  other.buckets_.resize(1);
  other.size_ = 0;
}

StringMap& StringMap::operator=(StringMap&& other) noexcept {
  if (this != &other) {
    index_.clear();
    for (auto& head : buckets_) FreeChain(head);
    buckets_ = std::move(other.buckets_);
    index_ = std::move(other.index_);
    size_ = other.size_;
    other.index_.clear();
    other.buckets_.clear();
    other.buckets_.resize(1);
    other.size_ = 0;
  }
  return *this;
}

// The empty key returns the offset basis unchanged. For each byte the hash is multiplied first and
// xored second; the documented order depends on exactly this.
uint32_t StringMap::Hash(std::string_view key) {
  uint32_t h = 2166136261u;
  for (unsigned char c : key) {
    h *= 16777619u;
    h ^= c;
  }
  return h;
}

// Look-ups use index_ alone; the chains are never searched, however many keys share a bucket.
StringMap::Node* StringMap::FindNode(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

const String* StringMap::Find(std::string_view key) const {
  const Node* n = FindNode(key);
  return n ? &n->value : nullptr;
}

String* StringMap::Find(std::string_view key) {
  Node* n = FindNode(key);
  return n ? &n->value : nullptr;
}

void StringMap::Grow() {
  // Example: 2 buckets give NextHashPrime(4) = 5, and 5 give 11. Nodes keep their hash, so
  // relinking hashes no key again.
  std::vector<std::unique_ptr<Node>> fresh(NextHashPrime(uint64_t{2} * buckets_.size()));
  for (auto& head : buckets_) {
    while (head) {
      // Each node leaves the head of its old chain and becomes the head of its new chain. This
      // reverses nodes that land in the same bucket, and the documented order relies on exactly
      // this pass.
      std::unique_ptr<Node> n = std::move(head);
      head = std::move(n->next);
      std::unique_ptr<Node>& dst = fresh[n->hash % fresh.size()];
      n->next = std::move(dst);
      dst = std::move(n);
    }
  }
  buckets_ = std::move(fresh);
}

String& StringMap::Insert(std::string_view key) {
  // An existing key keeps its value and its place, and nothing grows.
  if (Node* n = FindNode(key)) return n->value;
  const uint32_t hash = Hash(key);
  // The initial single bucket is replaced on the first insertion; after that
  // the map grows only when the new entry would exceed the bucket count.
  if (buckets_.size() == 1 || size_ + 1 > buckets_.size()) Grow();
  // Example: with 5 buckets and 5 entries, a sixth key first grows the map to 11 buckets and is
  // then placed by hash % 11.
  auto n = std::make_unique<Node>();
  n->key.assign(key);
  n->hash = hash;
  std::unique_ptr<Node>& head = buckets_[hash % buckets_.size()];
  n->next = std::move(head);
  head = std::move(n);
  // The index view is taken from the node's own key, never from the caller's key, whose storage
  // the map does not own.
  index_.emplace(head->key, head.get());
  ++size_;
  return head->value;
}

void StringMap::Set(std::string_view key, std::string_view value) { Insert(key).assign(value); }

bool StringMap::Remove(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  // The node stays alive after its index entry is erased, until it is unlinked below.
  const Node* target = it->second;
  index_.erase(it);
  // The chain is walked by node identity only: no key is compared again.
  for (std::unique_ptr<Node>* link = &buckets_[target->hash % buckets_.size()]; *link; link = &(*link)->next) {
    if (link->get() == target) {
      // Only this node is freed; its successor is relinked in its place, so the rest of the chain
      // stays attached.
      std::unique_ptr<Node> gone = std::move(*link);
      *link = std::move(gone->next);
      --size_;
      return true;
    }
  }
  return false;  // not reached: every indexed node is in its bucket's chain
}

// Later insertions keep the current bucket count; a map still at one bucket grows on its next
// insertion.
void StringMap::Clear() {
  index_.clear();
  for (auto& head : buckets_) FreeChain(head);
  size_ = 0;
}

std::vector<std::pair<String, String>> StringMap::Entries() const {
  std::vector<std::pair<String, String>> out;
  // One allocation for all entries; ForEach supplies the iteration order.
  out.reserve(size_);
  ForEach([&](const String& k, const String& v) { out.emplace_back(k, v); });
  return out;
}
