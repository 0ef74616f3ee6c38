#pragma once
// Cryptokey routing table: a path-compressed binary trie per address family mapping networks
// to peers. Lookup gives the peer of the most specific network holding an address; it picks
// the peer for an outgoing packet and checks the source of an incoming one. Not synchronised:
// the device changes it only while no packet is being routed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/wg/IpPrefix.h"

namespace wg {

namespace trie {

using Key = std::array<std::uint8_t, 16>;

// Number of leading bits a and b share, at most maxBits.
inline unsigned CommonBits(const std::uint8_t* a, const std::uint8_t* b, unsigned maxBits) {
  for (unsigned i = 0; i * 8 < maxBits; ++i) {
    const unsigned diff = a[i] ^ b[i];
    if (diff != 0) {
      const unsigned bits = i * 8 + static_cast<unsigned>(__builtin_clz(diff)) - 24;
      return bits < maxBits ? bits : maxBits;
    }
  }
  return maxBits;
}

inline unsigned BitAt(const std::uint8_t* key, unsigned index) { return (key[index / 8] >> (7 - index % 8)) & 1; }

inline Key Masked(const Key& key, unsigned bits) {
  Key out{};
  for (unsigned i = 0; i < 16 && i * 8 < bits; ++i) {
    out[i] = bits - i * 8 >= 8 ? key[i] : static_cast<std::uint8_t>(key[i] & (0xff << (8 - (bits - i * 8))));
  }
  return out;
}

}  // namespace trie

template <typename T>
class AllowedIps {
 public:
  // Routes prefix to value, taking it from any value that held it before.
  void Insert(const IpPrefix& prefix, T* value) {
    InsertAt(Root(prefix.isV4), prefix.address, prefix.bits, value);
  }

  // Drops every network of value.
  void RemoveValue(const T* value) {
    Compact(v4_, value);
    Compact(v6_, value);
  }

  // The value of the most specific network holding address (4 or 16 bytes), or null.
  T* Lookup(std::span<const std::uint8_t> address) const {
    const bool v4 = address.size() == 4;
    const unsigned maxBits = v4 ? 32 : 128;
    const Node* node = v4 ? v4_.get() : v6_.get();
    T* found = nullptr;
    while (node != nullptr && trie::CommonBits(node->key.data(), address.data(), node->bits) >= node->bits) {
      if (node->value != nullptr) found = node->value;
      if (node->bits == maxBits) break;
      node = node->child[trie::BitAt(address.data(), node->bits)].get();
    }
    return found;
  }

  std::vector<IpPrefix> PrefixesOf(const T* value) const {
    std::vector<IpPrefix> out;
    Collect(v4_.get(), value, true, out);
    Collect(v6_.get(), value, false, out);
    return out;
  }

 private:
  struct Node {
    trie::Key key{};
    unsigned bits = 0;
    T* value = nullptr;
    std::unique_ptr<Node> child[2];
  };

  std::unique_ptr<Node>& Root(bool v4) { return v4 ? v4_ : v6_; }

  static std::unique_ptr<Node> MakeNode(const trie::Key& key, unsigned bits, T* value) {
    auto node = std::make_unique<Node>();
    node->key = trie::Masked(key, bits);
    node->bits = bits;
    node->value = value;
    return node;
  }

  static void InsertAt(std::unique_ptr<Node>& slot, const trie::Key& key, unsigned bits, T* value) {
    if (!slot) {
      slot = MakeNode(key, bits, value);
      return;
    }
    Node* node = slot.get();
    const unsigned common = trie::CommonBits(node->key.data(), key.data(), std::min(node->bits, bits));
    if (common == node->bits) {
      if (node->bits == bits) {
        node->value = value;
      } else {  // the new network lies inside this one
        InsertAt(node->child[trie::BitAt(key.data(), node->bits)], key, bits, value);
      }
      return;
    }
    auto fresh = MakeNode(key, bits, value);
    if (common == bits) {  // the new network holds this one
      fresh->child[trie::BitAt(node->key.data(), bits)] = std::move(slot);
      slot = std::move(fresh);
      return;
    }
    // Siblings: a valueless branch node at the bits they share.
    auto branch = MakeNode(key, common, nullptr);
    const unsigned oldSide = trie::BitAt(node->key.data(), common);
    branch->child[oldSide] = std::move(slot);
    branch->child[1 - oldSide] = std::move(fresh);
    slot = std::move(branch);
  }

  // Clears value from the subtree and removes nodes that no longer route or branch.
  static void Compact(std::unique_ptr<Node>& slot, const T* value) {
    if (!slot) return;
    if (slot->value == value) slot->value = nullptr;
    Compact(slot->child[0], value);
    Compact(slot->child[1], value);
    if (slot->value != nullptr) return;
    if (!slot->child[0] && !slot->child[1]) {
      slot.reset();
    } else if (!slot->child[0] || !slot->child[1]) {
      std::unique_ptr<Node> only = std::move(slot->child[0] ? slot->child[0] : slot->child[1]);
      slot = std::move(only);
    }
  }

  static void Collect(const Node* node, const T* value, bool v4, std::vector<IpPrefix>& out) {
    if (node == nullptr) return;
    if (node->value == value) {
      IpPrefix p;
      p.address = node->key;
      p.bits = static_cast<std::uint8_t>(node->bits);
      p.isV4 = v4;
      out.push_back(p);
    }
    Collect(node->child[0].get(), value, v4, out);
    Collect(node->child[1].get(), value, v4, out);
  }

  std::unique_ptr<Node> v4_;
  std::unique_ptr<Node> v6_;
};

}  // namespace wg
