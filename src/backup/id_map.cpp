/*
 * Keeps pairs of ids in an open-addressing hash table, with the texts copied into separate blocks.
 * Adding and looking up share one linear probe, and the table holds only views, so it can be
 * rebuilt without moving a text. Pairs are never removed one by one, which keeps probe runs
 * unbroken.
 */
#include "backup/id_map.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace pavendor::backup {

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kMinSlots = 16;

std::uint64_t hash_of(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

}  // namespace

// The slot count stays a power of two because probing masks with it: 12 keys ask for 12 + 4 + 1 =
// 17 slots and get 32.
void IdMap::reserve(std::size_t count) {
  // At most three quarters full.
  const std::size_t slots = std::bit_ceil(std::max(kMinSlots, count + count / 3 + 1));
  if (slots > m_slots.size()) grow(slots);
}

// Needs a table with at least one free slot, or the loop would not end for an absent key; `add`
// keeps a quarter free. With 16 slots, a run that reaches slot 15 goes on at 0.
std::size_t IdMap::position(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = m_slots[at];
    if (!slot.used || (slot.hash == hash && slot.key == key)) return at;
  }
}

bool IdMap::insert(std::string_view key, std::string_view value) {
  if (m_slots.empty()) grow(kMinSlots);
  const std::uint64_t hash = hash_of(key);
  const std::size_t at = position(key, hash);
  if (m_slots[at].used) return false;
  add(at, key, value, hash);
  return true;
}

void IdMap::assign(std::string_view key, std::string_view value) {
  if (m_slots.empty()) grow(kMinSlots);
  const std::uint64_t hash = hash_of(key);
  const std::size_t at = position(key, hash);
  Slot& slot = m_slots[at];
  if (!slot.used) {
    add(at, key, value, hash);
  } else if (slot.value != value) {
    slot.value = value == slot.key ? slot.key : keep(value);
  }
}

std::optional<std::string_view> IdMap::find(std::string_view key) const {
  if (m_slots.empty()) return std::nullopt;
  const Slot& slot = m_slots[position(key, hash_of(key))];
  if (!slot.used) return std::nullopt;
  return slot.value;
}

void IdMap::add(std::size_t at, std::string_view key, std::string_view value, std::uint64_t hash) {
  const std::string_view kept_key = keep(key);
  const std::string_view kept_value = value == key ? kept_key : keep(value);
  // With 16 slots the 13th pair gives 52 > 48 and doubles the table to 32. Growing moves the
  // pairs, so `at` must be found again.
  if (4 * (m_size + 1) > 3 * m_slots.size()) {
    grow(2 * m_slots.size());
    at = position(key, hash);
  }
  m_slots[at] = {kept_key, kept_value, hash, true};
  ++m_size;
}

std::string_view IdMap::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > m_left) {
    // A text larger than a block gets one of its own; the last block keeps its room.
    const std::size_t bytes = std::max(kBlockBytes, text.size());
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    if (bytes > kBlockBytes) {
      std::memcpy(m_blocks.back().get(), text.data(), text.size());
      return {m_blocks.back().get(), text.size()};
    }
    m_free = m_blocks.back().get();
    m_left = bytes;
  }
  std::memcpy(m_free, text.data(), text.size());
  const std::string_view kept(m_free, text.size());
  m_free += text.size();
  m_left -= text.size();
  return kept;
}

// The stored hashes place the pairs anew without hashing the texts again, and views handed out
// earlier stay valid.
void IdMap::grow(std::size_t slots) {
  std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(slots));
  for (const Slot& slot : old) {
    if (slot.used) m_slots[position(slot.key, slot.hash)] = slot;
  }
}

bool IdSet::insert(std::string_view key) {
  return m_map.insert(key, key);
}

// After the insert the key is present, old or new, so `find` has a value.
std::string_view IdSet::keep(std::string_view key) {
  m_map.insert(key, key);
  return *m_map.find(key);
}

}  // namespace pavendor::backup
