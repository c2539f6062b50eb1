#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "backup/id_map.hpp"

namespace pavendor::backup {
namespace {

// The import's remapping, step by step: a backup id that names a word already stored, one that
// repeats a stored spelling, and the first of two ids for one spelling, which keeps its word.
TEST(BackupIdMap, InsertKeepsTheFirstValueAndAssignReplacesIt) {
  IdMap map;
  const struct {
    const char* step;
    bool assign;
    std::string key;
    std::string value;
    bool added;  // what insert answers
  } steps[] = {
      {"a new id", false, "b-1", "db-1", true},
      {"the same id again", false, "b-1", "db-2", false},
      {"reassigned", true, "b-1", "db-3", true},
      {"its own value", true, "b-2", "b-2", true},
      {"an empty key", false, "", "db-empty", true},
      {"an empty value", false, "b-3", "", true},
      {"ids that differ in case", false, "B-1", "db-upper", true},
      {"back to the key itself", true, "b-1", "b-1", true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.assign) {
      map.assign(s.key, s.value);
    } else {
      EXPECT_EQ(map.insert(s.key, s.value), s.added);
    }
  }
  const struct {
    std::string key;
    std::optional<std::string_view> value;
  } expected[] = {
      {"b-1", "b-1"},      {"b-2", "b-2"},        {"", "db-empty"},       {"b-3", ""},
      {"B-1", "db-upper"}, {"b-4", std::nullopt}, {"b-1 ", std::nullopt},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    EXPECT_EQ(map.find(e.key), e.value);
    EXPECT_EQ(map.contains(e.key), e.value.has_value());
  }
  EXPECT_EQ(map.size(), 5u);
}

// Views handed out stay valid while the table grows far past its reservation, texts fill many
// blocks, and one text is larger than a block.
TEST(BackupIdMap, EveryPairSurvivesGrowthAndTextsLargerThanABlock) {
  IdMap map;
  map.reserve(4);
  const std::string large(200'000, 'x');
  ASSERT_TRUE(map.insert(large, "large"));
  std::vector<std::string_view> first_values;
  constexpr int kIds = 50'000;
  for (int i = 0; i < kIds; ++i) {
    const std::string key = fmt::format("{:08x}-5d1c-4b6e-9a0f-{:012}", i, i);
    ASSERT_TRUE(map.insert(key, fmt::format("db-{}", i)));
    if (i < 10) first_values.push_back(*map.find(key));
  }
  EXPECT_EQ(map.size(), static_cast<std::size_t>(kIds) + 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(first_values[i], fmt::format("db-{}", i));
  for (int i = 0; i < kIds; i += 997) {
    EXPECT_EQ(map.find(fmt::format("{:08x}-5d1c-4b6e-9a0f-{:012}", i, i)), fmt::format("db-{}", i));
  }
  EXPECT_EQ(map.find(large), "large");
  EXPECT_FALSE(map.contains(std::string(200'000, 'y')));

  IdSet set;
  EXPECT_TRUE(set.insert("n-1"));
  EXPECT_FALSE(set.insert("n-1"));
  EXPECT_TRUE(set.contains("n-1"));
  EXPECT_FALSE(set.contains("n-2"));
}

}  // namespace
}  // namespace pavendor::backup
