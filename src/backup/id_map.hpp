#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The ids an import keeps while it runs: tens of thousands of words, notes and their links, each
// looked up again by every membership and review entry that names it.
namespace pavendor::backup {

// Texts to texts. Each text is copied once into blocks that never move, and the pairs sit in one
// open-addressing table with their keys' hashes, so that a new id costs no allocation of its own
// and a lookup compares hashes before texts.
class IdMap {
 public:
  IdMap() = default;
  IdMap(IdMap&&) = default;
  IdMap& operator=(IdMap&&) = default;
  IdMap(const IdMap&) = delete;
  IdMap& operator=(const IdMap&) = delete;

  // Room for `count` keys in all without the table growing.
  void reserve(std::size_t count);

  // Adds `key` with `value` unless the key is there already (its value then stays); answers
  // whether it was added.
  bool insert(std::string_view key, std::string_view value);
  // Adds `key`, or gives it `value` in place of the one it had.
  void assign(std::string_view key, std::string_view value);

  // The value of `key`; valid as long as the map.
  std::optional<std::string_view> find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key).has_value(); }
  std::size_t size() const { return m_size; }

 private:
  struct Slot {
    std::string_view key;
    std::string_view value;
    std::uint64_t hash = 0;
    bool used = false;
  };

  // The slot that holds `key`, or the free one where it would go.
  std::size_t position(std::string_view key, std::uint64_t hash) const;
  // Puts a new pair in the free slot `at`, growing the table first when it would be more than
  // three quarters full.
  void add(std::size_t at, std::string_view key, std::string_view value, std::uint64_t hash);
  // A copy of `text` in the blocks.
  std::string_view keep(std::string_view text);
  void grow(std::size_t slots);

  std::vector<Slot> m_slots;
  std::size_t m_size = 0;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  // Room left in the last block.
  char* m_free = nullptr;
  std::size_t m_left = 0;
};

// Texts alone: a key's value is the key itself.
class IdSet {
 public:
  void reserve(std::size_t count) { m_map.reserve(count); }
  // Answers whether `key` was new.
  bool insert(std::string_view key);
  bool contains(std::string_view key) const { return m_map.contains(key); }
  // Adds `key` when new; answers the set's own copy, valid as long as the set.
  std::string_view keep(std::string_view key);
  std::size_t size() const { return m_map.size(); }

 private:
  IdMap m_map;
};

}  // namespace pavendor::backup
