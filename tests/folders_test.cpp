#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

using Strings = std::vector<std::string>;

class Folders : public testing::VocabularyCommands {
 protected:
  std::string folder(std::string_view name) {
    return ok("folders_create", {{"name", name}})["id"].get<std::string>();
  }
  Json set_folder(const std::string& group_id, Json folder_id) {
    return ok("groups_set_folder", {{"id", group_id}, {"folderId", std::move(folder_id)}});
  }
  std::int64_t folder_updated(const std::string& id) {
    return count("SELECT updated_at FROM vocabulary_folders WHERE id = ?1", id);
  }
  std::int64_t group_updated(const std::string& id) {
    return count("SELECT updated_at FROM vocabulary_groups WHERE id = ?1", id);
  }
  // Sets every folder's and group's change time to 1, so that a touch shows.
  void age_everything() {
    sql("UPDATE vocabulary_folders SET updated_at = 1");
    sql("UPDATE vocabulary_groups SET updated_at = 1");
  }
};

TEST_F(Folders, CreateCleansTheNameAndRefusesTakenNames) {
  const Json exams = ok("folders_create", {{"name", "  Exam \t  prep "}});
  EXPECT_EQ(exams.dump(), Json({{"id", exams["id"]},
                                {"name", "Exam prep"},
                                {"createdAt", exams["createdAt"]},
                                {"updatedAt", exams["createdAt"]},
                                {"groupCount", 0},
                                {"wordCount", 0}})
                              .dump());
  folder("Exams");
  // Groups and folders keep separate names.
  group("Exams");
  const struct {
    std::string name;
    Json error;  // null: created
  } cases[] = {
      {std::string(60, 'f'), nullptr},
      {std::string(61, 'f'), error("VALIDATION", "That folder name is too long.")},
      {" \n ", error("VALIDATION", "A folder needs a name.")},
      {"exams", error("DUPLICATE", "The folder name \"exams\" is already in use")},
      {" EXAM   PREP", error("DUPLICATE", "The folder name \"EXAM PREP\" is already in use")},
      {"Ёлка", nullptr},
      {"ёлка", nullptr},
  };
  for (const auto& c : cases) {
    if (c.error.is_null()) {
      EXPECT_EQ(ok("folders_create", {{"name", c.name}})["name"], c.name);
    } else {
      EXPECT_EQ(rejected("folders_create", {{"name", c.name}}), c.error) << c.name;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_folders"), 5);
}

TEST_F(Folders, UpdateLooksForTheFolderFirstAndAlwaysMovesTheChangeTime) {
  const std::string exams = folder("Exams");
  folder("Travel");
  age_everything();
  const Json renamed = ok("folders_update", {{"id", exams}, {"name", "EXAMS"}});
  EXPECT_EQ(renamed["name"], "EXAMS");
  EXPECT_GT(renamed["updatedAt"].get<std::int64_t>(), 1);
  age_everything();
  ok("folders_update", {{"id", exams}, {"name", "EXAMS"}});
  EXPECT_GT(folder_updated(exams), 1);

  const struct {
    Json args;
    Json error;
  } failures[] = {
      {{{"id", "missing"}, {"name", ""}},
       error("NOT_FOUND", "That vocabulary folder could not be found")},
      {{{"id", " " + exams}, {"name", "Fine"}},
       error("NOT_FOUND", "That vocabulary folder could not be found")},
      {{{"id", exams}, {"name", " travel "}},
       error("DUPLICATE", "The folder name \"travel\" is already in use")},
      {{{"id", exams}, {"name", std::string(61, 'x')}},
       error("VALIDATION", "That folder name is too long.")},
  };
  for (const auto& f : failures) EXPECT_EQ(rejected("folders_update", f.args), f.error);
  EXPECT_EQ(text("SELECT name FROM vocabulary_folders WHERE id = ?1", exams), "EXAMS");
}

TEST_F(Folders, CountsHoldDistinctWordsOfTheFoldersGroups) {
  const std::string shelf = folder("Shelf");
  const std::string empty_groups = folder("Empty groups");
  const std::string bare = folder("Bare");
  const std::string first = group("First");
  const std::string second = group("Second");
  const std::string hollow = group("Hollow");
  const std::string outside = group("Outside");
  const std::string shared = save("shared", {{"groupIds", {first, second, outside}}});
  save("only first", {{"groupIds", {first}}});
  save("only second", {{"groupIds", {second}}});
  save("elsewhere", {{"groupIds", {outside}}});
  set_folder(first, shelf);
  set_folder(second, shelf);
  set_folder(hollow, empty_groups);

  sql("UPDATE vocabulary_folders SET updated_at = CASE id WHEN ?1 THEN 3 WHEN ?2 THEN 2 ELSE 1 END",
      shelf, empty_groups);
  const Json list = ok("folders_list");
  ASSERT_EQ(list.size(), 3u);
  const struct {
    std::string id;
    int groups;
    int words;
  } expected[] = {{shelf, 2, 3}, {empty_groups, 1, 0}, {bare, 0, 0}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["id"], expected[i].id);
    EXPECT_EQ(list[i]["groupCount"], expected[i].groups) << list[i]["name"];
    EXPECT_EQ(list[i]["wordCount"], expected[i].words) << list[i]["name"];
  }
  // Counts follow the words: deleting the shared word leaves two.
  ok("vocabulary_delete", {{"id", shared}});
  EXPECT_EQ(ok("folders_update", {{"id", shelf}, {"name", "Shelf"}})["wordCount"], 2);
}

TEST_F(Folders, ListIsNewestChangeFirstThenByNameIgnoringAsciiCase) {
  const std::string beta = folder("beta");
  const std::string alpha = folder("Alpha");
  const std::string gamma = folder("gamma");
  sql("UPDATE vocabulary_folders SET updated_at = 5");
  sql("UPDATE vocabulary_folders SET updated_at = 9 WHERE id = ?1", gamma);
  Strings ids;
  for (const auto& f : ok("folders_list")) ids.push_back(f["id"].get<std::string>());
  EXPECT_EQ(ids, (Strings{gamma, alpha, beta}));
  ok("folders_delete", {{"id", gamma}});
  ok("folders_delete", {{"id", alpha}});
  ok("folders_delete", {{"id", beta}});
  EXPECT_EQ(ok("folders_list"), Json::array());
}

TEST_F(Folders, DeletingAFolderLeavesItsGroupsUntouched) {
  const std::string shelf = folder("Shelf");
  const std::string deck = group("Deck");
  const std::string word = save("kept", {{"groupIds", {deck}}});
  set_folder(deck, shelf);
  age_everything();
  EXPECT_EQ(ok("folders_delete", {{"id", shelf}}), nullptr);
  const Json left = ok("groups_list")[0];
  EXPECT_EQ(left["folderId"], nullptr);
  EXPECT_EQ(left["updatedAt"], 1);
  EXPECT_EQ(left["stats"]["wordCount"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE id = ?1", word), 1);
  EXPECT_EQ(rejected("folders_delete", {{"id", shelf}}),
            error("NOT_FOUND", "That vocabulary folder could not be found"));
}

TEST_F(Folders, SettingAGroupsFolderTouchesTheFoldersItLeavesAndEnters) {
  const std::string a = folder("A");
  const std::string b = folder("B");
  const std::string c = folder("C");
  const std::string deck = group("Deck");
  const auto touched = [&] {
    Strings out;
    const std::vector<std::pair<std::string, std::string>> folders = {{"A", a}, {"B", b}, {"C", c}};
    for (const auto& [name, id] : folders) {
      if (folder_updated(id) > 1) out.emplace_back(name);
    }
    return out;
  };
  const struct {
    Json folder_id;
    Json expected_folder;
    Strings touched;
  } steps[] = {
      {a, a, {"A"}},           {" " + b + "\t", b, {"A", "B"}}, {b, b, {"B"}},
      {"   ", nullptr, {"B"}}, {nullptr, nullptr, {}},          {c, c, {"C"}},
      {"", nullptr, {"C"}},
  };
  for (const auto& step : steps) {
    age_everything();
    const Json answer = set_folder(deck, step.folder_id);
    EXPECT_EQ(answer["folderId"], step.expected_folder) << step.folder_id.dump();
    EXPECT_GT(answer["updatedAt"].get<std::int64_t>(), 1) << step.folder_id.dump();
    EXPECT_EQ(touched(), step.touched) << step.folder_id.dump();
  }
  // An absent folder id takes the group out as well; the answer is the group with statistics.
  set_folder(deck, a);
  const Json out = ok("groups_set_folder", {{"id", deck}});
  EXPECT_EQ(out["folderId"], nullptr);
  EXPECT_EQ(out["stats"]["wordCount"], 0);
}

TEST_F(Folders, SettingAFolderChecksTheGroupThenTheFolderAndChangesNothingOnFailure) {
  const std::string shelf = folder("Shelf");
  const std::string other = folder("Other");
  const std::string deck = group("Deck");
  set_folder(deck, shelf);
  age_everything();
  const struct {
    Json args;
    Json error;
  } failures[] = {
      {{{"id", deck}, {"folderId", "missing"}},
       error("NOT_FOUND", "That vocabulary folder could not be found")},
      {{{"id", "missing"}, {"folderId", "missing"}},
       error("NOT_FOUND", "That vocabulary group could not be found")},
      {{{"id", " " + deck}, {"folderId", other}},
       error("NOT_FOUND", "That vocabulary group could not be found")},
  };
  for (const auto& f : failures) EXPECT_EQ(rejected("groups_set_folder", f.args), f.error);
  EXPECT_TRUE(rejected("groups_set_folder", {{"id", deck}, {"folderId", 5}}).is_string());

  // A failing touch rolls the move back with it.
  sql("CREATE TRIGGER refuse_touch BEFORE UPDATE ON vocabulary_folders "
      "BEGIN SELECT RAISE(ABORT, 'folders locked'); END");
  EXPECT_EQ(rejected("groups_set_folder", {{"id", deck}, {"folderId", other}}),
            error("DATABASE", "Could not read or write local data: folders locked"));
  EXPECT_EQ(text("SELECT folder_id FROM vocabulary_groups WHERE id = ?1", deck), shelf);
  EXPECT_EQ(group_updated(deck), 1);
  EXPECT_EQ(folder_updated(shelf), 1);
  EXPECT_EQ(folder_updated(other), 1);
}

}  // namespace
}  // namespace pavendor
